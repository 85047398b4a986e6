/*
 * Tests the listener layer that with_app_listeners wraps around an "app" plugin. The wrapper
 * answers register_listener and remove_listener itself and passes every other command to the
 * wrapped router. The fixture builds a bridge over a TestLoop and records each delivery in got. It
 * wraps a plain router that notes whether it ran and runs setup against the bridge's app handle.
 * call() builds an Invocation and returns the answer, or nullopt when no router claimed the
 * command. notify only queues messages, so got fills once the loop drains.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/app_listeners.hpp"
#include "shell/bridge.hpp"
#include "shell/tests/test_loop.hpp"

namespace {

using keyloft::shell::Answer;
using keyloft::shell::AppListeners;
using keyloft::shell::Invocation;
using keyloft::shell::Responder;

// One record of what the bridge's delivery callback received: target page, callback id and
// argument.
struct Delivery {
  std::uint64_t page;
  std::uint32_t callback;
  nlohmann::json argument;
};

struct Fixture {
  TestLoop loop;
  std::vector<Delivery> got;
  // Deliveries go through the loop's queue, so got stays empty until the test runs the loop.
  keyloft::shell::Bridge bridge{"k", loop.queue, [this](std::uint64_t p, std::uint32_t c, const nlohmann::json& a) {
                                  got.push_back({p, c, a});
                                }};
  keyloft::shell::Plugin app;
  bool inner_called = false;

  Fixture() {
    keyloft::shell::Plugin plain;
    plain.name = "app";
    // Returning false means "not handled". inner_called lets the tests prove that listener
    // commands never reach this router.
    plain.router = [this](Invocation& call, Responder& r, keyloft::shell::AppHandle&) {
      inner_called = true;
      if (call.command != "version") return false;
      r.resolve("0.8.42");
      return true;
    };
    // Setup runs against the same app handle the first test later reads AppListeners state from.
    app = keyloft::shell::with_app_listeners(std::move(plain));
    app.setup(bridge.app());
  }

  std::optional<Answer> call(const std::string& command, nlohmann::json args, std::uint64_t page = 1) {
    Invocation inv;
    inv.plugin = "app";
    inv.command = command;
    inv.args = std::move(args);
    inv.page_id = page;
    std::optional<Answer> answer;
    Responder r([&](Answer a) { answer = std::move(a); });
    // A false router return becomes nullopt, which is not the same as an answer with ok false.
    // This lets tests tell "not handled" from "refused".
    if (!app.router(inv, r, bridge.app())) return std::nullopt;
    return answer;
  }
};

TEST(AppListeners, RegisteredChannelsGetTheEventUntilRemovedOrTheirPageGoes) {
  Fixture f;
  // Two channels for one event: 5 on page 1 here, and 6 on page 2 on the next line.
  auto a = f.call("register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:5"}});
  ASSERT_TRUE(a && a->ok) << (a ? a->error : "not handled");
  ASSERT_TRUE(f.call("register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:6"}}, 2)->ok);
  auto listeners = f.bridge.app().state<AppListeners>();
  ASSERT_NE(listeners, nullptr);

  // notify returns how many channels it reached: 2 for back-button and 0 for an event nobody
  // registered.
  EXPECT_EQ(listeners->notify("back-button", nullptr), 2u);
  EXPECT_EQ(listeners->notify("other", nullptr), 0u);
  f.loop.drain();
  ASSERT_EQ(f.got.size(), 2u);
  EXPECT_EQ(f.got[0].callback, 5u);
  // Each channel message wraps the payload with a per-channel index that starts at 0. The nullptr
  // payload arrives as a null message.
  EXPECT_EQ(f.got[0].argument, nlohmann::json({{"index", 0}, {"message", nullptr}}));

  // Channel 5 is removed by its id and page 2's channel goes with its page, so nothing is left to
  // notify.
  ASSERT_TRUE(f.call("remove_listener", {{"event", "back-button"}, {"channelId", 5}})->ok);
  f.bridge.page_gone(2);
  EXPECT_EQ(listeners->notify("back-button", nullptr), 0u);
  // Neither listener command fell through to the wrapped router.
  EXPECT_FALSE(f.inner_called);
}

TEST(AppListeners, OtherCommandsGoToThePluginAndBadArgumentsAreRefused) {
  Fixture f;
  auto v = f.call("version", nlohmann::json::object());
  ASSERT_TRUE(v && v->ok);
  EXPECT_EQ(v->value, "0.8.42");
  EXPECT_FALSE(f.call("exit", nlohmann::json::object()).has_value());

  const std::vector<std::tuple<const char*, nlohmann::json, const char*>> cases = {
      {"register_listener",
       {{"handler", "__CHANNEL__:1"}},
       "command plugin:app|register_listener missing required key event"},
      {"register_listener",
       {{"event", "back-button"}},
       "command plugin:app|register_listener missing required key handler"},
      {"register_listener",
       {{"event", "back-button"}, {"handler", 3}},
       "invalid args `handler` for command `plugin:app|register_listener`: expected a channel"},
      {"register_listener",
       {{"event", 3}, {"handler", "__CHANNEL__:1"}},
       "invalid args `event` for command `plugin:app|register_listener`: expected a string"},
      {"remove_listener",
       {{"event", "back-button"}},
       "command plugin:app|remove_listener missing required key channelId"},
      {"remove_listener",
       {{"event", "back-button"}, {"channelId", -1}},
       "invalid args `channelId` for command `plugin:app|remove_listener`: expected u32"},
  };
  for (const auto& [command, args, error] : cases) {
    auto a = f.call(command, args);
    ASSERT_TRUE(a.has_value()) << args;
    EXPECT_FALSE(a->ok) << args;
    EXPECT_EQ(a->error, error) << args;
  }
}

}  // namespace
