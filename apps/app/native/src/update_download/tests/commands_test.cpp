// The update commands through their rows, as the dispatcher runs them.
#include "update_download/download.hpp"

#include <gtest/gtest.h>

#include "test-support/commands.hpp"

using nlohmann::json;
namespace shell = keyloft::shell;

namespace {

// The rows come from kCommands itself, so these calls use the same names, permission and dispatch
// kinds that the app registers.
constexpr keyloft::CommandTable kRows{keyloft::update::kCommands};

shell::Answer call_app(std::string_view command, json args = json::object(), bool raw = false) {
  return keyloft::testing::call_in_place(kRows, command, std::move(args), raw);
}

}  // namespace

TEST(UpdateCommands, CancelDownloadSetsTheFlag) {
  keyloft::update_download_cancel_flag = false;
  auto a = call_app("cancel_download_pending_update");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_TRUE(keyloft::update_download_cancel_flag);
  // Sending an unexpected key in the body still answers null and leaves the flag set.
  auto b = call_app("cancel_download_pending_update", {{"junk", true}}, true);
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(b.value, nullptr);
  EXPECT_TRUE(keyloft::update_download_cancel_flag);
  // The flag is process-wide, so it is reset here to let later tests start from false.
  keyloft::update_download_cancel_flag = false;
}
