#pragma once
// Small owning wrappers for GLib and GObject values, so each is released by
// its owner's scope instead of a hand-paired free on every path.
//
//   GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
//   GCharPtr dir(g_build_filename(...));
//   GErrorPtr error;  if (!call(..., error.out())) use(error->message);

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace keyloft::shell {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Owns a GError filled in through out().
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() { g_clear_error(&error_); }
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* operator->() const { return error_; }
  const char* message() const { return error_ ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

}  // namespace keyloft::shell
