/*
 * Drives WebProcessRecovery with made-up time points, so nothing has to wait. Ends that follow
 * quickly escalate from reload_now to reload_after_pause to show_error. An end at least
 * kAgainAtOnce after the previous one starts the count over.
 */
#include <gtest/gtest.h>

#include "window/web_process_recovery.hpp"

namespace {

using keyloft::shell::WebProcessRecovery;
using Action = WebProcessRecovery::Action;
using std::chrono::seconds;

TEST(WebProcessRecovery, ReloadsThenPausesThenGivesUpWhenEndsComeAtOnce) {
  WebProcessRecovery recovery;
  // Only the gaps between time points matter, so any fixed base works.
  const auto t0 = WebProcessRecovery::Clock::time_point{} + seconds(100);
  EXPECT_EQ(recovery.on_terminated(t0), Action::reload_now);
  // 2 s after the first end is within kAgainAtOnce (10 s), so it counts as a quick repeat; 3 s
  // after that is the second.
  EXPECT_EQ(recovery.on_terminated(t0 + seconds(2)), Action::reload_after_pause);
  EXPECT_EQ(recovery.on_terminated(t0 + seconds(5)), Action::show_error);
}

TEST(WebProcessRecovery, AnEndLongAfterTheLastStartsAfresh) {
  WebProcessRecovery recovery;
  auto t = WebProcessRecovery::Clock::time_point{} + seconds(100);
  EXPECT_EQ(recovery.on_terminated(t), Action::reload_now);
  EXPECT_EQ(recovery.on_terminated(t += seconds(3)), Action::reload_after_pause);
  // The page then ran for a while: the next end is a fresh one.
  EXPECT_EQ(recovery.on_terminated(t += WebProcessRecovery::kAgainAtOnce), Action::reload_now);
  // 60 s is past kAgainAtOnce, so this is a fresh first end, and the next one a second later
  // counts as quick again.
  EXPECT_EQ(recovery.on_terminated(t += seconds(60)), Action::reload_now);
  EXPECT_EQ(recovery.on_terminated(t += seconds(1)), Action::reload_after_pause);
}

}  // namespace
