/*
 * Tests the choice between GPU and CPU painting for the web view. has_render_node looks for a
 * render node in a given folder. cpu_painting_value gives "1" only when there is no GPU and the
 * user has set nothing, and choose_web_painting applies that choice to kCpuPaintingVariable in the
 * process environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "window/painting.hpp"

namespace fs = std::filesystem;
using keyloft::shell::choose_web_painting;
using keyloft::shell::cpu_painting_value;
using keyloft::shell::has_render_node;
using keyloft::shell::kCpuPaintingVariable;

namespace {

struct DriDir {
  fs::path path = fs::temp_directory_path() / ("keyloft-dri-" + std::to_string(::getpid()));
  explicit DriDir(std::initializer_list<const char*> entries) {
    fs::remove_all(path);
    fs::create_directories(path);
    for (const char* name : entries) std::ofstream(path / name).put('\0');
  }
  ~DriDir() { fs::remove_all(path); }
};

// renderD followed by digits counts as a GPU. card0 alone, a bare "renderD", an empty folder, and
// a missing folder do not.
TEST(WebPainting, RenderNodesAreTheGpuSign) {
  const struct {
    std::initializer_list<const char*> entries;
    bool gpu;
  } cases[] = {
      {{"card0", "renderD128"}, true},
      {{"renderD129"}, true},
      {{"card0"}, false},  // display only: no render node to paint with
      {{"renderD"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    DriDir dir(c.entries);
    EXPECT_EQ(has_render_node(dir.path), c.gpu) << c.entries.size() << " entries";
  }
  EXPECT_FALSE(has_render_node("/nonexistent/keyloft/dri"));
}

TEST(WebPainting, CpuPaintingOnlyWithoutGpuAndWithoutTheUsersOwnChoice) {
  // With a user value present, even "0", nothing is chosen for them; nullopt means the variable is
  // left as it is.
  EXPECT_EQ(cpu_painting_value(false, nullptr), "1");
  EXPECT_EQ(cpu_painting_value(true, nullptr), std::nullopt);
  EXPECT_EQ(cpu_painting_value(false, "0"), std::nullopt);
  EXPECT_EQ(cpu_painting_value(true, "1"), std::nullopt);

  ::unsetenv(kCpuPaintingVariable);
  // No folder means no GPU, so the unset variable becomes "1".
  choose_web_painting("/nonexistent/keyloft/dri");
  ASSERT_NE(std::getenv(kCpuPaintingVariable), nullptr);
  EXPECT_STREQ(std::getenv(kCpuPaintingVariable), "1");

  ::setenv(kCpuPaintingVariable, "0", 1);
  choose_web_painting("/nonexistent/keyloft/dri");
  EXPECT_STREQ(std::getenv(kCpuPaintingVariable), "0");

  ::unsetenv(kCpuPaintingVariable);
  DriDir gpu({"renderD128"});
  // With a render node present, the variable stays unset.
  choose_web_painting(gpu.path);
  EXPECT_EQ(std::getenv(kCpuPaintingVariable), nullptr);
}

}  // namespace
