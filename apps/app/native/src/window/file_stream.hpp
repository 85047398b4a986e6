#pragma once
// Opening a file as a GInputStream for a scheme answer: the bytes are read by
// the web engine as it needs them, never held whole in the program. Any thread.

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "window/glib_ptr.hpp"

namespace keyloft::shell {

struct OpenedFile {
  GObjectPtr<GInputStream> stream;
  std::int64_t size = 0;
};

// nullopt when the path is not a readable regular file.
std::optional<OpenedFile> open_file_stream(const std::filesystem::path& path);

}  // namespace keyloft::shell
