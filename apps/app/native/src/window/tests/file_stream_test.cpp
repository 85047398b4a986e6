/*
 * Tests file streaming. open_file_stream turns a read-only, non-blocking, close-on-exec FileHandle
 * into an OpenedFile: a GInputStream, the size seen at opening, and a tag that tells one file's
 * state from another. answer_range turns a Range header value and a file size into a status, a
 * Content-Range and a ByteRange, and limit_file_stream narrows an opened stream to such a range.
 * Streams are read both synchronously through read_all and asynchronously on a main loop through
 * AsyncRead. Test files live in a TempDir made by mkdtemp and removed with it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "window/file_stream.hpp"

namespace {

namespace fs = std::filesystem;
using keyloft::shell::answer_range;
using keyloft::shell::ByteRange;
using keyloft::shell::kFileSliceBytes;
using keyloft::shell::limit_file_stream;

// A file opened as a route's resolver opens it, then its stream.
std::optional<keyloft::shell::OpenedFile> open_file_stream(const fs::path& path) {
  // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of waiting, which
  // the FIFO case below relies on.
  return keyloft::shell::open_file_stream(
      keyloft::shell::FileHandle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)));
}

// Reads 4 KB at a time until a read returns 0 (end) or -1 (failure). The failure's GError is not
// asked for, so an error just ends the text returned.
std::string read_all(GInputStream* stream) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// A fresh folder per test: mkdtemp replaces the XXXXXX in place, hence the mutable pattern string,
// and the destructor removes the folder with all it holds.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kl-file-stream-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(FileStream, StreamsTheWholeFileWithItsSize) {
  TempDir dir;
  // Larger than one read, with every byte value, so a short or text-mode read shows.
  std::string bytes;
  // 7 is odd, so (i * 7) & 0xff runs through all 256 byte values. 70000 bytes spans many 4 KB
  // reads.
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 7) & 0xff));
  std::ofstream(dir.path / "a.bin", std::ios::binary) << bytes;
  std::ofstream(dir.path / "empty.bin", std::ios::binary).close();

  auto opened = open_file_stream(dir.path / "a.bin");
  ASSERT_TRUE(opened.has_value());
  // size is the byte count seen when the file was opened, here 70000; the empty file below gives
  // 0.
  EXPECT_EQ(opened->size, 70000);
  EXPECT_EQ(read_all(opened->stream.get()), bytes);

  auto empty = open_file_stream(dir.path / "empty.bin");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size, 0);
}

// A missing path, a folder and a FIFO must each give nullopt.
TEST(FileStream, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  fs::create_directory(dir.path / "folder");
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(open_file_stream(dir.path / "missing.bin").has_value());
  EXPECT_FALSE(open_file_stream(dir.path / "folder").has_value());
  EXPECT_FALSE(open_file_stream(dir.path / "fifo").has_value()) << "and the open does not wait for a writer";
}

// Reads the stream as the web engine does: asynchronous 8 KB reads on the
// main context, the next one asked for as soon as one arrives.
struct AsyncRead {
  // buffer is reused for every read, bytes collects what arrived, and error keeps the message of a
  // failed read.
  GInputStream* stream = nullptr;
  GMainLoop* loop = nullptr;
  char buffer[8192];
  std::string bytes;
  std::string error;
};

// A result of 0 means end and -1 failure; either stops the loop. Otherwise the bytes are kept and
// the next read is queued into the same buffer, so only one read is ever in flight.
void on_read(GObject*, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<AsyncRead*>(data);
  GError* error = nullptr;
  const gssize n = g_input_stream_read_finish(read->stream, result, &error);
  if (error) {
    read->error = error->message;
    g_error_free(error);
  }
  if (n <= 0) {
    g_main_loop_quit(read->loop);
    return;
  }
  read->bytes.append(read->buffer, static_cast<std::size_t>(n));
  g_input_stream_read_async(read->stream, read->buffer, sizeof read->buffer, G_PRIORITY_DEFAULT, nullptr, on_read,
                            read);
}

// Runs a new loop on the default main context until on_read quits it. &read is the callbacks' user
// data and stays valid because this frame waits for the loop to end.
AsyncRead read_async_all(GInputStream* stream) {
  AsyncRead read;
  read.stream = stream;
  read.loop = g_main_loop_new(nullptr, FALSE);
  g_input_stream_read_async(stream, read.buffer, sizeof read.buffer, G_PRIORITY_DEFAULT, nullptr, on_read, &read);
  g_main_loop_run(read.loop);
  g_main_loop_unref(read.loop);
  return read;
}

// All three files are opened before any is changed, so each stream holds the 100000-byte size seen
// at opening. The cut file yields its 6000 bytes and then an error naming both sizes; the grown
// file yields only its first 100000 bytes, without error.
TEST(FileStream, AFileCutShortFailsTheStreamAndAGrownOneStopsAtItsSize) {
  TempDir dir;
  const std::string bytes(100'000, 'x');
  for (const char* name : {"cut.bin", "grown.bin", "whole.bin"}) std::ofstream(dir.path / name) << bytes;
  auto whole = open_file_stream(dir.path / "whole.bin");
  auto cut = open_file_stream(dir.path / "cut.bin");
  auto grown = open_file_stream(dir.path / "grown.bin");
  ASSERT_TRUE(whole && cut && grown);
  fs::resize_file(dir.path / "cut.bin", 6000);
  std::ofstream(dir.path / "grown.bin", std::ios::app) << "more bytes";

  AsyncRead read_whole = read_async_all(whole->stream.get());
  EXPECT_EQ(read_whole.bytes, bytes);
  EXPECT_EQ(read_whole.error, "");
  AsyncRead read_cut = read_async_all(cut->stream.get());
  EXPECT_EQ(read_cut.bytes.size(), 6000u);
  EXPECT_EQ(read_cut.error, "file cut short: 6000 of 100000 bytes");
  AsyncRead read_grown = read_async_all(grown->stream.get());
  EXPECT_EQ(read_grown.bytes, bytes);
  EXPECT_EQ(read_grown.error, "");

  // The synchronous path behaves the same: after a cut to 10 bytes, read_all gets those 10, then
  // the failing read ends its loop.
  auto cut_sync = open_file_stream(dir.path / "cut.bin");
  ASSERT_TRUE(cut_sync);
  fs::resize_file(dir.path / "cut.bin", 10);
  EXPECT_EQ(read_all(cut_sync->stream.get()).size(), 10u) << "then the error ends the read";
}

TEST(FileStream, ARangeGetsOneSliceInsideTheFileOrIsRefused) {
  // 2^40 = 1099511627776, the total that appears in the Content-Range strings of the large cases.
  constexpr std::int64_t kBig = 1ll << 40;
  // The last offset of the first slice, kFileSliceBytes − 1, as it appears in Content-Range.
  const std::string slice_end = std::to_string(kFileSliceBytes - 1);
  struct Case {
    std::optional<std::string_view> value;
    std::int64_t size;
    unsigned status;
    std::string content_range;
    std::int64_t length;
  };
  const Case cases[] = {
      {std::nullopt, 1000, 200, "", 1000},  // no Range: the whole file
      {std::nullopt, kBig, 200, "", kBig},
      {"bytes=0-99", 1000, 206, "bytes 0-99/1000", 100},
      {"bytes=10-10", 1000, 206, "bytes 10-10/1000", 1},
      {"bytes=990-5000", 1000, 206, "bytes 990-999/1000", 10},  // the end clipped to the file
      {"bytes=999-", 1000, 206, "bytes 999-999/1000", 1},
      {"bytes=0-", 1000, 206, "bytes 0-999/1000", 1000},
      {"bytes=-100", 1000, 206, "bytes 900-999/1000", 100},
      {"bytes=-5000", 1000, 206, "bytes 0-999/1000", 1000},
      // At most one slice, however much is asked.
      {"bytes=0-", kBig, 206, "bytes 0-" + slice_end + "/1099511627776", kFileSliceBytes},
      {"bytes=0-999999999999999999", kBig, 206, "bytes 0-" + slice_end + "/1099511627776", kFileSliceBytes},
      {"bytes=-999999999999999999", kBig, 206, "bytes 0-" + slice_end + "/1099511627776", kFileSliceBytes},
      {"bytes=1000-", 1000, 416, "bytes */1000", 0},  // past the end
      {"bytes=5000-6000", 1000, 416, "bytes */1000", 0},
      {"bytes=0-", 0, 416, "bytes */0", 0},  // nothing in an empty file
      {"bytes=-0", 1000, 416, "bytes */1000", 0},
      {"bytes=20-10", 1000, 416, "bytes */1000", 0},
      {"bytes=--1", 1000, 416, "bytes */1000", 0},  // no negative counts
      {"bytes=0--1", 1000, 416, "bytes */1000", 0},
      {"bytes=-5-10", 1000, 416, "bytes */1000", 0},
      {"bytes=+5-10", 1000, 416, "bytes */1000", 0},
      {"bytes=-", 1000, 416, "bytes */1000", 0},
      {"bytes=", 1000, 416, "bytes */1000", 0},
      {"bytes=5", 1000, 416, "bytes */1000", 0},
      {"bytes= 5-10", 1000, 416, "bytes */1000", 0},
      {"bytes=5-10 ", 1000, 416, "bytes */1000", 0},
      {"bytes=0x10-20", 1000, 416, "bytes */1000", 0},
      {"bytes=0-1,5-6", 1000, 416, "bytes */1000", 0},                        // several ranges
      {"bytes=1000000000000000000-", kBig, 416, "bytes */1099511627776", 0},  // more digits than fit
      {"bytes=99999999999999999999999-", kBig, 416, "bytes */1099511627776", 0},
      {"items=0-10", 1000, 416, "bytes */1000", 0},
      {"0-10", 1000, 416, "bytes */1000", 0},
      {"", 1000, 416, "bytes */1000", 0},
  };
  for (const auto& c : cases) {
    // Labels each failure, e.g. "bytes=0-99 of 1000" or "(none) of 1000".
    const std::string label = std::string(c.value.value_or("(none)")) + " of " + std::to_string(c.size);
    const auto answer = answer_range(c.value, c.size);
    EXPECT_EQ(answer.status, c.status) << label;
    EXPECT_EQ(answer.content_range, c.content_range) << label;
    EXPECT_EQ(answer.range.length, c.length) << label;
  }
}

TEST(FileStream, ASliceStreamsItsBytesAndFailsWhenTheFileIsCutShortInsideIt) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 100'000; ++i) bytes.push_back(static_cast<char>((i * 13) & 0xff));
  for (const char* name : {"a.bin", "cut.bin", "tag.bin"}) std::ofstream(dir.path / name, std::ios::binary) << bytes;

  auto middle = open_file_stream(dir.path / "a.bin");
  ASSERT_TRUE(middle);
  // ByteRange holds a start and a length, as substr(30'000, 50'000) shows, so the stream must give
  // bytes 30000 through 79999.
  limit_file_stream(*middle, ByteRange{30'000, 50'000});
  AsyncRead read_middle = read_async_all(middle->stream.get());
  EXPECT_EQ(read_middle.bytes, bytes.substr(30'000, 50'000));
  EXPECT_EQ(read_middle.error, "");

  auto cut = open_file_stream(dir.path / "cut.bin");
  ASSERT_TRUE(cut);
  // The slice is 40000..89999, but the file is then cut to 60000, so 20000 bytes arrive before the
  // error; the error names the size seen at opening, not the slice's end.
  limit_file_stream(*cut, ByteRange{40'000, 50'000});
  fs::resize_file(dir.path / "cut.bin", 60'000);
  AsyncRead read_cut = read_async_all(cut->stream.get());
  EXPECT_EQ(read_cut.bytes, bytes.substr(40'000, 20'000));
  EXPECT_EQ(read_cut.error, "file cut short: 60000 of 100000 bytes");

  // The tag tells one file's state from another's, so a reader's slices are of one file.
  auto before = open_file_stream(dir.path / "tag.bin");
  // Opening the same unchanged file twice gives equal tags.
  auto same = open_file_stream(dir.path / "tag.bin");
  ASSERT_TRUE(before && same);
  EXPECT_EQ(before->tag, same->tag);
  // Replaced by a file of the same size (the old one stays open, so its inode is not reused).
  std::ofstream(dir.path / "new.bin", std::ios::binary) << bytes;
  // The new file has the same size and bytes but replaces the old name, so a differing tag shows
  // that the tag covers more than size and content.
  fs::rename(dir.path / "new.bin", dir.path / "tag.bin");
  auto replaced = open_file_stream(dir.path / "tag.bin");
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->tag, before->tag);
}

}  // namespace
