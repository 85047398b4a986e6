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
//
// A reader asks for a large file one slice at a time (a Range header, read
// by answer_range): the web engine pulls a whole answer as fast as it
// can, so only a bounded answer bounds what the program and the page hold.

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/file_routes.hpp"
#include "window/glib_ptr.hpp"

namespace keyloft::shell {

// Shared by every open file stream; a short burst goes at once.
inline constexpr std::uint64_t kFileStreamBytesPerSecond = 64ull << 20;
inline constexpr std::uint64_t kFileStreamBurstBytes = 4ull << 20;

// The most one ranged answer carries; a reader asks again from where it ended.
inline constexpr std::int64_t kFileSliceBytes = 8ll << 20;
// The most the slices of one page have in flight at once (the bridge script
// holds back the rest): what the program and the web process hold of them
// stays bounded however many reads a page starts.
inline constexpr std::int64_t kPageSliceBytesInFlight = 4 * kFileSliceBytes;

struct ByteRange {
  std::int64_t first = 0;
  std::int64_t length = 0;
};

// What a file route answers a GET of a file of `size` bytes, given its Range
// header value if any. One range of the bytes unit is served ("bytes=a-b",
// "bytes=a-" or the last n, "bytes=-n"), its end clipped to the file and its
// length to kFileSliceBytes: 206 with "bytes a-b/size". A malformed value,
// several ranges or one starting past the end: 416 with "bytes */size".
// No header: 200 with the whole file.
struct RangeAnswer {
  unsigned status = 200;
  ByteRange range;
  std::string content_range;
};
RangeAnswer answer_range(std::optional<std::string_view> value, std::int64_t size);

struct OpenedFile {
  GObjectPtr<GInputStream> stream;
  std::int64_t size = 0;
  // Changes when the file is replaced or written: a reader's slices are of one file.
  std::string tag;
};

// The stream of a file a route's resolver opened (the stream owns it from
// here); nullopt when it is not a regular file.
std::optional<OpenedFile> open_file_stream(FileHandle file);

// Narrows an opened stream, before its first read, to `range` of the file;
// an end before the range's end fails it as for the whole file.
void limit_file_stream(const OpenedFile& opened, ByteRange range);

}  // namespace keyloft::shell
