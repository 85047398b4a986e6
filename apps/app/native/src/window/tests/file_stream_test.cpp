#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "window/file_stream.hpp"

namespace {

namespace fs = std::filesystem;
using keyloft::shell::open_file_stream;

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
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 7) & 0xff));
  std::ofstream(dir.path / "a.bin", std::ios::binary) << bytes;
  std::ofstream(dir.path / "empty.bin", std::ios::binary).close();

  auto opened = open_file_stream(dir.path / "a.bin");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->size, 70000);
  EXPECT_EQ(read_all(opened->stream.get()), bytes);

  auto empty = open_file_stream(dir.path / "empty.bin");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size, 0);
}

TEST(FileStream, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  fs::create_directory(dir.path / "folder");
  EXPECT_FALSE(open_file_stream(dir.path / "missing.bin").has_value());
  EXPECT_FALSE(open_file_stream(dir.path / "folder").has_value());
}

}  // namespace
