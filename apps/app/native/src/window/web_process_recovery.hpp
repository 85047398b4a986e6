#pragma once
// What the window does when its web process ends (killed, out of memory, a
// WebKit crash): reload at once; if it ends again at once, reload once more
// after a short pause; if it ends again, stop and show a plain error text
// instead of a blank window. Main thread only; free of widgets so the rule
// is tested on its own.

#include <chrono>
#include <optional>

namespace keyloft::shell {

class WebProcessRecovery {
 public:
  enum class Action { reload_now, reload_after_pause, show_error };
  using Clock = std::chrono::steady_clock;

  // An end within this long of the previous one counts as "again at once".
  static constexpr std::chrono::seconds kAgainAtOnce{10};
  static constexpr std::chrono::milliseconds kPause{1000};
  static constexpr const char* kErrorText =
      "Keyloft's page stopped working and could not be restarted. Close the window and start Keyloft again.";

  Action on_terminated(Clock::time_point now) {
    if (last_ && now - *last_ < kAgainAtOnce) {
      ++quick_;
    } else {
      quick_ = 0;
    }
    last_ = now;
    if (quick_ == 0) return Action::reload_now;
    if (quick_ == 1) return Action::reload_after_pause;
    return Action::show_error;
  }

 private:
  std::optional<Clock::time_point> last_;
  int quick_ = 0;
};

}  // namespace keyloft::shell
