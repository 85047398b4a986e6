#pragma once
// Opening a file as a GInputStream for a scheme answer: the bytes are read by
// the web engine as it needs them, never held whole in the program. The web
// engine asks for the next chunk as soon as one arrives and queues what it
// pulled for the page, so the reads of all file streams together are paced
// (kFileStreamBytesPerSecond): what the program and the page hold stays
// bounded and the window keeps answering, however many streams run. A file
// that ends before its opened size fails the stream (never a short
// successful body); one that grew is read up to that size. Opened on any
// thread; an asynchronous read completes on the caller's main context.

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "window/glib_ptr.hpp"

namespace keyloft::shell {

// Shared by every open file stream; a short burst goes at once.
inline constexpr std::uint64_t kFileStreamBytesPerSecond = 64ull << 20;
inline constexpr std::uint64_t kFileStreamBurstBytes = 4ull << 20;

struct OpenedFile {
  GObjectPtr<GInputStream> stream;
  std::int64_t size = 0;
};

// nullopt when the path is not a readable regular file.
std::optional<OpenedFile> open_file_stream(const std::filesystem::path& path);

}  // namespace keyloft::shell
