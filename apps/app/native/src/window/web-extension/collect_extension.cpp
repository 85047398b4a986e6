// Web-process extension of the window-test variant (never built into the
// product): gives the top frame's page world `__keyloftCollectGarbage()`, a
// synchronous full collection of the page's JavaScript heap, answering the
// heap's size and object count after it. The memory benchmark calls it to read
// what a page keeps once its garbage is gone, and to tell the JavaScript heap
// from WebKit's native memory; WebKitGTK offers the UI process no call for a
// collection. No page code uses it.

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

// Exported by JavaScriptCore but missing from its installed headers. Unlike
// JSGarbageCollect, which only hints, it collects the whole heap before returning.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context);
// Also exported without a header: an object whose `heapSize` and `objectCount`
// describe the JavaScript heap.
extern "C" JSObjectRef JSGetMemoryUsageStatistics(JSContextRef context);

namespace {

constexpr const char* kCollectName = "__keyloftCollectGarbage";

JSValueRef collect(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  JSSynchronousGarbageCollectForDebugging(context);
  return JSGetMemoryUsageStatistics(context);
}

// Each new document of the top frame gets the function again.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // The JavaScriptCore C API is what can reach the collector; the GLib context has no call for it.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!context) return;
  JSStringRef name = JSStringCreateWithUTF8CString(kCollectName);
  JSObjectRef function = JSObjectMakeFunctionWithCallback(context, name, collect);
  JSObjectSetProperty(context, JSContextGetGlobalObject(context), name, function,
                      kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum | kJSPropertyAttributeDontDelete,
                      nullptr);
  JSStringRelease(name);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
