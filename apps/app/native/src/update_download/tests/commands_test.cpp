// The update commands through their rows, as the dispatcher runs them.
#include "update_download/download.hpp"

#include <gtest/gtest.h>

#include "test-support/commands.hpp"

using nlohmann::json;
namespace shell = keyloft::shell;

namespace {

constexpr keyloft::CommandTable kRows{keyloft::update::kCommands};

// Calls an update row that answers before the call returns.
shell::Answer call_app(std::string_view command, json args = json::object(), bool raw = false) {
  shell::AppHandle app;
  keyloft::testing::CallExtras extras;
  extras.raw_payload = raw;
  if (raw) extras.raw = {1, 2, 3};
  extras.wait = std::chrono::milliseconds(0);
  auto r = keyloft::testing::call_row(kRows, app, std::string(command), std::move(args), std::move(extras));
  EXPECT_TRUE(r.routed) << command;
  EXPECT_TRUE(r.answer.has_value()) << command << " is answered before the dispatcher returns";
  return r.answer.value_or(shell::Answer::failure("no answer"));
}

}  // namespace

TEST(UpdateCommands, CancelDownloadSetsTheFlag) {
  keyloft::update_download_cancel_flag = false;
  auto a = call_app("cancel_download_pending_update");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_TRUE(keyloft::update_download_cancel_flag);
  auto b = call_app("cancel_download_pending_update", {{"junk", true}}, true);
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(b.value, nullptr);
  EXPECT_TRUE(keyloft::update_download_cancel_flag);
  keyloft::update_download_cancel_flag = false;
}
