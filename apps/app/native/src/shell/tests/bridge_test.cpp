/*
 * Tests Bridge::handle and the checks it applies to each call. The invoke key is checked first,
 * then the origin and ACL, and only then is a bare name routed to the app handler or a
 * "plugin:name|command" key to that plugin. Unknown commands and throwing routers still get
 * exactly one answer. The file also covers event listening and emitting across threads and pages,
 * and argument checks for the built-in event and resources commands. It checks how plugin setup
 * reports failure, and that file routes reuse the command checks before asking their resolver.
 * Each test builds a fresh Fixture, so recorded calls never leak between tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/tests/test_loop.hpp"

namespace {

using keyloft::shell::Answer;
using keyloft::shell::AppHandle;
using keyloft::shell::Bridge;
using keyloft::shell::CallOrigin;
using keyloft::shell::Invocation;
using keyloft::shell::Responder;

// A 20-character key, the same length make_invoke_key produces.
constexpr const char* kKey = "0123456789abcdefghij";

struct Delivery {
  std::uint64_t page;
  std::uint32_t callback;
  nlohmann::json argument;
};

struct Fixture {
  TestLoop loop;
  std::vector<Delivery> delivered;
  // Every delivery the bridge hands out is recorded here with its page, callback id and argument.
  Bridge bridge{kKey, loop.queue, [this](std::uint64_t page, std::uint32_t cb, const nlohmann::json& arg) {
                  delivered.push_back({page, cb, arg});
                }};
  std::vector<Invocation> app_calls;
  std::vector<Invocation> plugin_calls;

  Fixture() {
    // The fixture's ACL grants exactly these keys. unknown_to_handler, plugin:demo|nope,
    // plugin:ghost|x and bare plugin:demo are granted, so their refusals come from routing, not
    // from the ACL.
    const std::set<std::string> granted = {
        "platform_capabilities", "unknown_to_handler",     "plugin:demo|ping",    "plugin:demo|boom",
        "plugin:demo|nope",      "plugin:ghost|x",         "plugin:event|listen", "plugin:event|unlisten",
        "plugin:event|emit",     "plugin:resources|close", "plugin:demo"};
    // Returns nullopt to allow a command and a message to refuse it. This ACL ignores its first
    // argument and judges only the command key.
    bridge.set_acl([granted](std::string_view, std::string_view key) -> std::optional<std::string> {
      if (granted.count(std::string(key))) return std::nullopt;
      return "Command " + std::string(key) + " not allowed by ACL";
    });
    // Records every call that gets past the checks, so tests can prove that refused calls never
    // got this far. It knows only platform_capabilities and returns false for the rest.
    bridge.set_app_handler([this](Invocation& call, Responder& responder, AppHandle&) {
      app_calls.push_back(call);
      if (call.command != "platform_capabilities") return false;
      responder.resolve({{"os", "linux"}});
      return true;
    });
    keyloft::shell::Plugin demo;
    demo.name = "demo";
    demo.router = [this](Invocation& call, Responder& responder, AppHandle&) {
      plugin_calls.push_back(call);
      // The bridge turns this exception into a rejected answer whose error is the exception's
      // message.
      if (call.command == "boom") throw std::runtime_error("router failed");
      if (call.command != "ping") return false;
      // Answer later from another thread, as asynchronous commands do.
      std::thread([r = std::move(responder)]() mutable { r.resolve("pong"); }).join();
      return true;
    };
    bridge.add_plugin(std::move(demo));
  }

  Answer call(const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
              CallOrigin origin = good_origin()) {
    Answer result;
    int answers = 0;
    Invocation inv;
    inv.args = std::move(args);
    // The callback captures locals by reference. That is only valid because every command these
    // tests send is answered before handle returns.
    bridge.handle(cmd, origin, std::move(inv), Responder([&](Answer a) {
                    result = std::move(a);
                    ++answers;
                  }));
    // Each command must be answered exactly once: a missing answer or a second one fails here.
    EXPECT_EQ(answers, 1) << cmd;
    return result;
  }

  // Fields are the window label, a flag that the "foreign document" cases set to false, the key,
  // and page id 1.
  static CallOrigin good_origin() { return CallOrigin{"main", true, kKey, 1}; }
};

TEST(Bridge, RefusesCallsWithoutTheKeyOrFromElsewhere) {
  Fixture f;
  struct Case {
    const char* name;
    CallOrigin origin;
    std::string error;
  };
  // The key must match exactly: one changed letter, another key, an empty key, or one extra
  // character all fail. The fixture's ACL ignores the origin, so the ACL-worded refusals for a
  // foreign document or another window come from the bridge itself.
  const std::vector<Case> cases = {
      {"wrong key", {"main", true, "0123456789abcdefghiJ", 1}, "invalid invoke key"},
      {"key of an earlier run", {"main", true, "zzzzzzzzzzzzzzzzzzzz", 1}, "invalid invoke key"},
      {"no key", {"main", true, "", 1}, "invalid invoke key"},
      {"longer key", {"main", true, std::string(kKey) + "x", 1}, "invalid invoke key"},
      {"foreign document", {"main", false, kKey, 1}, "Command platform_capabilities not allowed by ACL"},
      {"other window", {"second", true, kKey, 1}, "Command platform_capabilities not allowed by ACL"},
  };
  for (const auto& c : cases) {
    const Answer a = f.call("platform_capabilities", nlohmann::json::object(), c.origin);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.error, c.error) << c.name;
  }
  // None of the refused calls reached the app handler.
  EXPECT_TRUE(f.app_calls.empty());
}

TEST(Bridge, PermissionCheckComesBeforeAnyRouter) {
  Fixture f;
  // Near-miss names, an ungranted plugin command and a changed letter case are all refused by the
  // ACL. Nothing reaches a router.
  for (const char* cmd : {"audio_ensur", "plugin:demo|secret", "plugin:app|exit", "Platform_capabilities"}) {
    const Answer a = f.call(cmd);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, std::string("Command ") + cmd + " not allowed by ACL");
  }
  EXPECT_TRUE(f.app_calls.empty());
  EXPECT_TRUE(f.plugin_calls.empty());
}

TEST(Bridge, RoutesBareNamesToTheAppAndPluginKeysToThePlugin) {
  Fixture f;
  // A bare name goes to the app handler with an empty plugin field. The window label comes from
  // the origin and the args pass through unchanged.
  Answer a = f.call("platform_capabilities", {{"x", 1}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nlohmann::json({{"os", "linux"}}));
  ASSERT_EQ(f.app_calls.size(), 1u);
  EXPECT_EQ(f.app_calls[0].command, "platform_capabilities");
  EXPECT_EQ(f.app_calls[0].plugin, "");
  EXPECT_EQ(f.app_calls[0].window_label, "main");
  EXPECT_EQ(f.app_calls[0].args, nlohmann::json({{"x", 1}}));

  // The key is split at "plugin:" and "|" into plugin demo and command ping. The pong comes from
  // the thread the router started.
  a = f.call("plugin:demo|ping");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "pong");
  ASSERT_EQ(f.plugin_calls.size(), 1u);
  EXPECT_EQ(f.plugin_calls[0].plugin, "demo");
  EXPECT_EQ(f.plugin_calls[0].command, "ping");
}

TEST(Bridge, UnknownCommandsAndFailingRoutersAreAnswered) {
  Fixture f;
  // Not found covers these cases: a router returning false, a plugin never added, and a plugin key
  // with no "|" part. A throwing router is answered with its exception text.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"unknown_to_handler", "Command unknown_to_handler not found"},
      {"plugin:demo|nope", "Command plugin:demo|nope not found"},
      {"plugin:ghost|x", "Command plugin:ghost|x not found"},
      {"plugin:demo", "Command plugin:demo not found"},
      {"plugin:demo|boom", "router failed"},
  };
  for (const auto& [cmd, error] : cases) {
    const Answer a = f.call(cmd);
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.error, error) << cmd;
  }
}

TEST(Bridge, NoHandlerInstalledAnswersNotFound) {
  TestLoop loop;
  // This bridge has an allow-all ACL but no app handler. A bare command therefore falls through to
  // "not found" instead of hanging unanswered.
  Bridge bridge(kKey, loop.queue, [](std::uint64_t, std::uint32_t, const nlohmann::json&) {});
  bridge.set_acl([](std::string_view, std::string_view) { return std::optional<std::string>(); });
  Answer result;
  bridge.handle("platform_capabilities", Fixture::good_origin(), Invocation{},
                Responder([&](Answer a) { result = a; }));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Command platform_capabilities not found");
}

TEST(Bridge, EventsReachListeningPagesUntilTheyStop) {
  Fixture f;
  // The listen answer's value is the event id. It appears later in each delivered argument and is
  // what unlisten takes.
  const Answer listen =
      f.call("plugin:event|listen", {{"event", "midi-message"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  ASSERT_TRUE(listen.ok) << listen.error;
  CallOrigin other_page = Fixture::good_origin();
  other_page.page_id = 2;
  // Page 2 listens to a different event with callback 9, so the emit below must not reach it.
  ASSERT_TRUE(f.call("plugin:event|listen", {{"event", "other"}, {"handler", 9}}, other_page).ok);

  // The emit comes from another thread, so its delivery only happens once the loop runs. run_until
  // keeps running the loop until one delivery is recorded.
  std::thread([&] { f.bridge.app().emit("midi-message", {{"note", 60}}); }).join();
  ASSERT_TRUE(f.loop.run_until([&] { return f.delivered.size() == 1; }));
  EXPECT_EQ(f.delivered[0].page, 1u);
  EXPECT_EQ(f.delivered[0].callback, 7u);
  // A delivered event argument has the form {event, id, payload}.
  EXPECT_EQ(f.delivered[0].argument,
            nlohmann::json({{"event", "midi-message"}, {"id", listen.value}, {"payload", {{"note", 60}}}}));

  // A page's own emit reaches every listener too.
  ASSERT_TRUE(f.call("plugin:event|emit", {{"event", "other"}, {"payload", "x"}}).ok);
  // This is checked without running the loop, so an emit made through a command hands over its
  // delivery before the call returns.
  ASSERT_EQ(f.delivered.size(), 2u);
  EXPECT_EQ(f.delivered[1].page, 2u);

  // After unlisten, and after page 2 goes away, neither later emit is delivered. The listener
  // count drops to zero, which shows page_gone removed page 2's listener too.
  ASSERT_TRUE(f.call("plugin:event|unlisten", {{"event", "midi-message"}, {"eventId", listen.value}}).ok);
  f.bridge.app().emit("midi-message", {{"note", 61}});
  f.bridge.page_gone(2);
  f.bridge.app().emit("other", nullptr);
  f.loop.drain();
  EXPECT_EQ(f.delivered.size(), 2u);
  EXPECT_EQ(f.bridge.events().listener_count(), 0u);
}

TEST(Bridge, EventCommandsCheckTheirArguments) {
  Fixture f;
  // listen needs both keys. handler must be a u32, so -1 and null fail, and event must be a
  // string. The empty name and a name with a space are refused as invalid.
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {{{"handler", 1}}, "command plugin:event|listen missing required key event"},
      {{{"event", "a"}}, "command plugin:event|listen missing required key handler"},
      {{{"event", "a"}, {"handler", -1}}, "invalid args `handler` for command `plugin:event|listen`: expected u32"},
      {{{"event", "a"}, {"handler", nullptr}},
       "invalid args `handler` for command `plugin:event|listen`: expected u32"},
      {{{"event", 5}, {"handler", 1}}, "invalid args `event` for command `plugin:event|listen`: expected a string"},
      {{{"event", "bad name"}, {"handler", 1}}, "invalid event name `bad name`"},
      {{{"event", ""}, {"handler", 1}}, "invalid event name ``"},
  };
  for (const auto& [args, error] : cases) {
    const Answer a = f.call("plugin:event|listen", args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_EQ(a.error, error) << args;
  }
  // resources close only checks that rid is a u32 and answers ok. The string "3" is refused.
  EXPECT_TRUE(f.call("plugin:resources|close", {{"rid", 3}}).ok);
  EXPECT_EQ(f.call("plugin:resources|close").error, "command plugin:resources|close missing required key rid");
  EXPECT_EQ(f.call("plugin:resources|close", {{"rid", "3"}}).error,
            "invalid args `rid` for command `plugin:resources|close`: expected u32");
  // A fraction is refused as well.
  EXPECT_EQ(f.call("plugin:event|unlisten", {{"event", "a"}, {"eventId", 2.5}}).error,
            "invalid args `eventId` for command `plugin:event|unlisten`: expected u32");
}

TEST(Bridge, PluginSetupFailureIsReported) {
  TestLoop loop;
  Bridge bridge(kKey, loop.queue, [](std::uint64_t, std::uint32_t, const nlohmann::json&) {});
  keyloft::shell::Plugin ok{"ok", nullptr, [](AppHandle&) {}, ""};
  keyloft::shell::Plugin bad{"bad", nullptr, [](AppHandle&) { throw std::runtime_error("no adapter"); }, ""};
  bridge.add_plugin(ok);
  // setup_plugins returns nullopt on success. On a setup that throws, it returns "failed to
  // initialize plugin <name>: <message>".
  EXPECT_FALSE(bridge.setup_plugins().has_value());
  bridge.add_plugin(bad);
  EXPECT_EQ(bridge.setup_plugins().value_or(""), "failed to initialize plugin bad: no adapter");
}

TEST(Bridge, FileRoutesShareTheCommandChecksAndAskTheResolver) {
  Fixture f;
  std::vector<std::string> asked;
  // A route names a prefix, a command key that faces the same key, origin and ACL checks as a
  // call, and a resolver. The resolver receives the path after the prefix.
  f.bridge.add_file_route(
      {"/__keyloft__/file/demo/", "platform_capabilities", [&](std::string_view name) {
         asked.emplace_back(name);
         if (name == "boom") throw std::runtime_error("resolver failed");
         // A target with no file handle and an error text is answered 404 with that text. A target
         // holding an open handle is answered 200.
         if (name != "a.bin") return keyloft::shell::FileTarget{{}, "youtube:amt_engine"};
         return keyloft::shell::FileTarget{keyloft::shell::FileHandle(::open("/dev/null", O_RDONLY)), {}};
       }});
  f.bridge.add_file_route(
      {"/__keyloft__/file/locked/", "not_granted", [&](std::string_view) {
         return keyloft::shell::FileTarget{keyloft::shell::FileHandle(::open("/dev/null", O_RDONLY)), {}};
       }});
  // The file the resolver opened, told by its identity.
  const auto file_of = [](const keyloft::shell::FileAnswer& answer) {
    struct stat got {};
    struct stat null {};
    const bool same = answer.file && ::fstat(answer.file.get(), &got) == 0 && ::stat("/dev/null", &null) == 0 &&
                      got.st_rdev == null.st_rdev;
    return std::string(same ? "/dev/null" : "another file");
  };
  struct Case {
    const char* name;
    std::string path;
    CallOrigin origin;
    unsigned status;
    std::string text;  // the file when 200
  };
  // The resolver gets "../a.bin" as it is, without normalising. An empty name is answered 404 "Not
  // Found" without asking the resolver. A bad key, origin or ungranted command is answered 403
  // with the same text a call would get.
  const std::vector<Case> cases = {
      {"served", "/__keyloft__/file/demo/a.bin", Fixture::good_origin(), 200, "/dev/null"},
      {"resolver error", "/__keyloft__/file/demo/../a.bin", Fixture::good_origin(), 404, "youtube:amt_engine"},
      {"resolver throws", "/__keyloft__/file/demo/boom", Fixture::good_origin(), 404, "resolver failed"},
      {"no name", "/__keyloft__/file/demo/", Fixture::good_origin(), 404, "Not Found"},
      {"wrong key", "/__keyloft__/file/demo/a.bin", {"main", true, "x", 1}, 403, "invalid invoke key"},
      {"foreign document",
       "/__keyloft__/file/demo/a.bin",
       {"main", false, kKey, 1},
       403,
       "Command platform_capabilities not allowed by ACL"},
      {"other window",
       "/__keyloft__/file/demo/a.bin",
       {"second", true, kKey, 1},
       403,
       "Command platform_capabilities not allowed by ACL"},
      {"command not granted", "/__keyloft__/file/locked/x", Fixture::good_origin(), 403,
       "Command not_granted not allowed by ACL"},
  };
  for (const auto& c : cases) {
    const auto answer = f.bridge.resolve_file(c.path, c.origin);
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->status == 200 ? file_of(*answer) : answer->text, c.text) << c.name;
  }
  // Refused callers never reach the resolver; unclaimed paths are left to the page files.
  EXPECT_EQ(asked, (std::vector<std::string>{"a.bin", "../a.bin", "boom"}));
  // A path equal to the prefix without its trailing slash, or outside every route, gets nullopt,
  // not an error answer.
  EXPECT_FALSE(f.bridge.resolve_file("/__keyloft__/file/demo", Fixture::good_origin()).has_value());
  EXPECT_FALSE(f.bridge.resolve_file("/index.html", Fixture::good_origin()).has_value());
  // Registering the prefixes "/assets/" or "/__keyloft__/", or one without a trailing slash,
  // throws invalid_argument.
  for (const char* prefix : {"/assets/", "/__keyloft__/", "/__keyloft__/file/x"})
    EXPECT_THROW(f.bridge.add_file_route(
                     {prefix, "platform_capabilities", [](std::string_view) { return keyloft::shell::FileTarget{}; }}),
                 std::invalid_argument)
        << prefix;
}

}  // namespace
