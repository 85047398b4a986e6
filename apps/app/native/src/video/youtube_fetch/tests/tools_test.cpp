// Tool lookup, yt-dlp's shared arguments, error classification, the failure line.
#include "video/youtube_fetch/tools.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tool_box.hpp"

namespace fs = std::filesystem;
using keyloft::testing::ToolBox;
using namespace keyloft::youtube_fetch;

namespace {

// The saved folder is read in the member initialiser, before the constructor changes folder, so
// the destructor can restore it.
struct ScopedCwd {
  fs::path saved = fs::current_path();
  explicit ScopedCwd(const fs::path& to) { fs::current_path(to); }
  ~ScopedCwd() { fs::current_path(saved); }
};

}  // namespace

TEST(FindTool, UserFolderFirstThenPath) {
  ToolBox box;
  ToolBox::write(box.root() / "p1" / "qjs", "");
  ToolBox::write(box.root() / "p2" / "quickjs", "");
  ToolBox::write(box.bin() / "quickjs", "");  // only the exact name counts in the user folder
  // PATH lists p2 before p1, while only p1 holds the exact name qjs.
  box.env().set("PATH", (box.root() / "p2").string() + ":" + (box.root() / "p1").string());
  // Every PATH entry is tried for "qjs" before any for "quickjs".
  EXPECT_EQ(*find_tool_binary("qjs"), box.root() / "p1" / "qjs");
  fs::remove(box.root() / "p1" / "qjs");
  // With no qjs anywhere on PATH, the fallback name quickjs is found in p2.
  EXPECT_EQ(*find_tool_binary("qjs"), box.root() / "p2" / "quickjs");

  ToolBox::write(box.bin() / "qjs", "");
  // Once the user folder holds the exact name, it wins over every PATH entry.
  EXPECT_EQ(*find_tool_binary("qjs"), box.bin() / "qjs");
}

TEST(FindTool, BinariesBesideTheProgramAfterTheUserFolder) {
  ToolBox box;
  // A name of this run only: the folder beside the test program is shared with other tests.
  const std::string name = "kl-tool-" + std::to_string(::getpid());
  // The same folder find_tool_binary derives from /proc/self/exe.
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "binaries" / name;
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      fs::remove(path, ec);
      fs::remove(path.parent_path(), ec);  // only when no other test left a file there
    }
  } cleanup{beside};
  // The user folder is empty and PATH points at a missing folder, so nothing is found yet.
  EXPECT_EQ(find_tool_binary(name).error(), "youtube:tools");
  ToolBox::write(beside, "");
  EXPECT_EQ(*find_tool_binary(name), beside);
  ToolBox::write(box.bin() / name, "");
  // The user folder is checked before the folder beside the program.
  EXPECT_EQ(*find_tool_binary(name), box.bin() / name);
}

TEST(FindTool, RelativeXdgBinHomeFallsBackToLocalBin) {
  ToolBox box;
  ToolBox::write(box.root() / ".local" / "bin" / "ffmpeg", "");
  // A relative XDG_BIN_HOME is ignored, so the lookup uses HOME, the box's root, plus .local/bin.
  box.env().set("XDG_BIN_HOME", "relative/bin");
  EXPECT_EQ(*find_tool_binary("ffmpeg"), box.root() / ".local" / "bin" / "ffmpeg");
}

TEST(FindTool, DirectoriesAndRelativePathEntriesDoNotCount) {
  ToolBox box;
  // A directory named yt-dlp in p1 is skipped, so p2's file is found.
  fs::create_directories(box.root() / "p1" / "yt-dlp");
  ToolBox::write(box.root() / "p2" / "yt-dlp", "");
  box.env().set("PATH", (box.root() / "p1").string() + ":" + (box.root() / "p2").string());
  EXPECT_EQ(*find_tool_binary("yt-dlp"), box.root() / "p2" / "yt-dlp");

  // An empty or relative entry would run a tool from the current folder.
  ToolBox::write(box.root() / "work" / "yt-dlp", "");
  ToolBox::write(box.root() / "work" / "sub" / "yt-dlp", "");
  ScopedCwd cwd(box.root() / "work");
  // An empty PATH, a lone colon, a relative entry and a mix with a dot and a trailing colon are
  // all refused, although the current folder and sub each hold a yt-dlp.
  for (const char* path : {"", ":", "sub", ".:sub:"}) {
    box.env().set("PATH", path);
    auto found = find_tool_binary("yt-dlp");
    ASSERT_FALSE(found.ok()) << "PATH=" << path << " found " << *found;
    EXPECT_EQ(found.error(), "youtube:tools");
  }
  box.env().unset("PATH");
  // With PATH unset, getenv gives null and the PATH step finds nothing.
  EXPECT_EQ(find_tool_binary("yt-dlp").error(), "youtube:tools");
}

TEST(ResolveTools, FirstMissingToolEndsTheLookup) {
  ToolBox box;
  EXPECT_EQ(resolve_youtube_tools().error(), "youtube:tools");
  box.install_ytdlp();
  ToolBox::write(box.bin() / "qjs", "");
  EXPECT_EQ(resolve_youtube_tools().error(), "youtube:tools");  // ffmpeg missing
  ToolBox::write(box.bin() / "ffmpeg", "");
  // Empty files are enough, since the lookup checks only that each path is a regular file.
  auto tools = resolve_youtube_tools();
  ASSERT_TRUE(tools.ok());
  EXPECT_EQ(tools->ytdlp, box.bin() / "yt-dlp");
  EXPECT_EQ(tools->ffmpeg, box.bin() / "ffmpeg");
  EXPECT_EQ(tools->qjs, box.bin() / "qjs");
}

TEST(YtdlpArgs, SharedOptionsThenTheCallsOwn) {
  ToolPaths tools{"/t/yt-dlp", "/t/ffmpeg", "/t/qjs"};
  // The shared options come first in a fixed order, and the call's own arguments follow unchanged.
  EXPECT_EQ(ytdlp_common_args(tools, {"--dump-json", "x"}),
            (std::vector<std::string>{"--force-ipv4", "--socket-timeout", "15", "--js-runtimes", "quickjs:/t/qjs",
                                      "--ffmpeg-location", "/t/ffmpeg", "--dump-json", "x"}));
  // A path with a byte that is not valid UTF-8 leaves index 6, the ffmpeg location, empty.
  tools.ffmpeg = "/t/\xFF/ffmpeg";
  EXPECT_EQ(ytdlp_common_args(tools, {})[6], "");
}

TEST(Classify, FirstMatchingGroupWins) {
  struct Case {
    const char* first;
    const char* second;
    const char* code;
  };
  // The first case shows rule order: a private phrase beats a timeout phrase even though both are
  // present; a 403 matches no phrase and gives failed.
  const Case cases[] = {
      {"ERROR: [youtube] x: PRIVATE VIDEO. Sign in", "Read timed out", "youtube:private"},
      {"", "{\"availability\": \"private\"}", "youtube:private"},
      {"ERROR: Sign in to confirm your age", "", "youtube:age_restricted"},
      {"This video is Age-Restricted", "timed out", "youtube:age_restricted"},
      {"ERROR: Premieres in 3 hours", "", "youtube:live"},
      {"ERROR: This live event will begin in a few moments", "", "youtube:live"},
      {"ERROR: Video unavailable", "", "youtube:unavailable"},
      {"", "This video has been removed by the uploader", "youtube:unavailable"},
      {"urlopen error [Errno -3] Temporary failure in name resolution", "", "youtube:network"},
      {"", "[SSL: CERTIFICATE_VERIFY_FAILED]", "youtube:network"},
      {"ERROR: Unable to download webpage", "", "youtube:network"},
      {"ERROR: HTTP Error 403: Forbidden", "", "youtube:failed"},
      {"", "", "youtube:failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_ytdlp_error(c.first, c.second), c.code) << c.first << c.second;
}

TEST(FailureLine, TrimmedAndCutAtACharacterBoundary) {
  // Surrounding spaces and line feeds are trimmed from the detail.
  EXPECT_EQ(ytdlp_failure_line("probe", 1, "  \nERROR: boom\n "), "youtube yt-dlp fail (probe) code=1: ERROR: boom");
  // A 5000-byte detail is cut to 1200 bytes.
  EXPECT_EQ(ytdlp_failure_line("download", -1, std::string(5000, 'e')),
            "youtube yt-dlp fail (download) code=-1: " + std::string(1200, 'e'));
  // "Ж" is two bytes; the 1,200th byte falls inside it.
  std::string detail = std::string(1199, 'a') + "\xD0\x96" + "tail";
  // The cut backs off to 1199 bytes so the two-byte character is not split.
  EXPECT_EQ(ytdlp_failure_line("search", 2, detail), "youtube yt-dlp fail (search) code=2: " + std::string(1199, 'a'));
}
