// A bounded fuzz run of the bridge's JSON reading: mutated call bodies go
// through the body reader, the argument reader and the event payload path
// (copied, converted and written out per listener). Every body must be
// answered exactly once, with a value or one of the reader's texts, and
// nothing may throw past the reader or exhaust the stack. The run lasts
// KEYLOFT_FUZZ_SECONDS (default 3) and prints its seed so a failure can be
// replayed with KEYLOFT_FUZZ_SEED.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lib/args.hpp"
#include "shell/bridge.hpp"
#include "shell/call_body.hpp"
#include "shell/tests/test_loop.hpp"

namespace {

using keyloft::CommandArgs;
using keyloft::CommandError;
namespace shell = keyloft::shell;

// The same key text is given both to the bridge and to the origin of every call below.
constexpr const char* kKey = "0123456789abcdefghij";

// Starting bodies shaped like real command arguments. They include the u32 and u64 maximums,
// nested event payloads, and two bodies that are not objects.
const std::vector<std::string> kSeeds = {
    R"({"note":60,"velocity":100})",
    R"({"status":144,"data1":60,"data2":null})",
    R"({"volume":2.5,"muted":true,"deviceId":"hw:0"})",
    R"({"event":"x","payload":{"a":[1,"é",{"b":null}],"c":-1}})",
    R"({"event":"x","payload":[[[[["deep"]]]]]})",
    R"({"q":"piano","page":4294967295,"pageSize":18446744073709551615,"bytesHint":0})",
    R"({"path":"/tmp/x","options":{"baseDir":"home","recursive":false},"contents":[1,2,255]})",
    R"({"event":"back-button","handler":"__CHANNEL__:7","channelId":7})",
    R"([1,2,3])",
    R"("text")",
};

// Fragments a page could put anywhere.
const std::vector<std::string> kFragments = {"[",
                                             "]",
                                             "{",
                                             "}",
                                             ",",
                                             ":",
                                             "\"",
                                             "\\",
                                             "null",
                                             "true",
                                             "1e400",
                                             "-0",
                                             "-1",
                                             "2.5",
                                             "18446744073709551616",
                                             "-9223372036854775809",
                                             "\"\\ud800\"",
                                             "\"\\u0000\"",
                                             "\xff",
                                             "\xc3",
                                             "\xed\xa0\x80",
                                             "\"note\":",
                                             "\"event\":\"x\",",
                                             "\"payload\":",
                                             "{\"a\":"};

// mutate applies 1 to 4 random edits. pick(n) returns a value in [0, n), and returns 0 when n is 0
// so that an empty text never causes a modulo by zero.
std::string mutate(std::string text, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  for (int steps = 1 + static_cast<int>(pick(4)); steps > 0; --steps) {
    // `at` may equal the size, so an insert can append at the very end.
    const std::size_t at = pick(text.size() + 1);
    switch (pick(6)) {
      case 0:  // flip a byte
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(rng());
        break;
      case 1:  // insert a fragment
        text.insert(at, kFragments[pick(kFragments.size())]);
        break;
      case 2:  // cut
        // erase clamps the count to the rest of the string, so a cut that runs past the end is
        // fine.
        text.erase(at, pick(8));
        break;
      case 3: {  // a run of openings, sometimes closed, sometimes very deep
        // One time in four the depth is 200 to 200,199 levels, far beyond the reader's 256-level
        // limit. Otherwise it is 0 to 299, so values on either side of the limit are tried.
        const std::size_t depth = pick(4) == 0 ? 200 + pick(200'000) : pick(300);
        const char open = pick(2) ? '[' : '{';
        std::string run(depth, open);
        // Each object level needs a key, so the run repeats {"k": rather than bare braces. This
        // keeps the nesting valid JSON when it is closed.
        if (open == '{') {
          run.clear();
          for (std::size_t i = 0; i < depth; ++i) run += "{\"k\":";
        }
        run += "0";
        // The run is closed two times in three and otherwise left unbalanced.
        if (pick(3)) run.append(depth, open == '[' ? ']' : '}');
        text.insert(at, run);
        break;
      }
      case 4:  // duplicate a slice
        if (!text.empty()) {
          const std::size_t from = pick(text.size());
          // substr clamps its length, and `at` is still within the text because nothing has been
          // edited earlier in this step.
          text.insert(at, text.substr(from, pick(64)));
        }
        break;
      default: {  // a long string
        // The string is 2 to 100,001 bytes long; its first and last x are replaced by quotes.
        std::string quoted(pick(100'000) + 2, 'x');
        quoted.front() = quoted.back() = '"';
        text.insert(at, quoted);
        break;
      }
    }
  }
  return text;
}

// These two rejection texts are the only failures read_call_body may return. Any other text fails
// the assertion.
bool is_reader_text(const std::string& error, const std::string& cmd) {
  return error == "command " + cmd + " arguments are not valid JSON" ||
         error == "command " + cmd + " arguments are nested deeper than 256 levels";
}

// Reads every key with every reader; only CommandError may come out.
void read_all_keys(const shell::Invocation& call) {
  const CommandArgs args(call);
  for (const char* key : {"note", "velocity", "status", "data2", "volume", "muted", "deviceId", "q", "page", "pageSize",
                          "bytesHint", "path", "event", "payload", "missing"}) {
    // Only CommandError is swallowed. Any other exception escapes and fails the test.
    auto attempt = [&](auto&& read) {
      try {
        read();
      } catch (const CommandError&) {
      }
    };
    attempt([&] { (void)args.text(key); });
    attempt([&] { (void)args.text_or_null(key); });
    attempt([&] { (void)args.boolean(key); });
    attempt([&] { (void)args.u8(key); });
    attempt([&] { (void)args.u8_or_null(key); });
    attempt([&] { (void)args.number(key); });
    attempt([&] { (void)args.u32_or_null(key); });
    attempt([&] { (void)args.u64_or_null(key); });
  }
}

TEST(BridgeJsonFuzz, MutatedBodiesAreAnsweredOnceAndNeverEndTheProgram) {
  const char* seconds_env = std::getenv("KEYLOFT_FUZZ_SECONDS");
  const char* seed_env = std::getenv("KEYLOFT_FUZZ_SEED");
  // atof yields 0 for text it cannot read. That gives an empty run, which then fails the runs >
  // 100 check.
  const double seconds = seconds_env ? std::atof(seconds_env) : 3.0;
  // The seed is printed so that a failing run can be repeated exactly.
  const std::uint64_t seed = seed_env ? std::strtoull(seed_env, nullptr, 10) : std::random_device{}();
  std::printf("fuzz seed %llu (KEYLOFT_FUZZ_SEED), %.1f s\n", static_cast<unsigned long long>(seed), seconds);
  std::mt19937_64 rng(seed);

  TestLoop loop;
  std::size_t written = 0;
  // The output callback serialises each argument with the replace error handler, so invalid UTF-8
  // in payload strings becomes a replacement character rather than an exception. `written` totals
  // the bytes produced.
  shell::Bridge bridge(kKey, loop.queue, [&](std::uint64_t, std::uint32_t, const nlohmann::ordered_json& argument) {
    // As the window does: the argument is written out as page script.
    written += argument.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size();
  });
  // The access check returns an empty optional for every command and origin pair.
  bridge.set_acl([](std::string_view, std::string_view) { return std::optional<std::string>(); });
  // Event "x" is listened to twice, so an emitted payload is copied and written out once per
  // listener.
  bridge.events().listen(1, "x", 1);
  bridge.events().listen(1, "x", 2);
  const shell::CallOrigin origin{"main", true, kKey, 1};

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::size_t runs = 0, accepted = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string body = mutate(kSeeds[rng() % kSeeds.size()], rng);
    // The command name only changes how read_call_body reports errors. Accepted calls are always
    // handled as "plugin:event|emit".
    const std::string cmd = rng() % 2 ? "plugin:event|emit" : "audio_note_on";
    shell::Invocation call;
    call.command = cmd;
    // On a reader error the body is counted and skipped, and nothing reaches the bridge.
    auto error = shell::read_call_body(cmd, "application/json", {body.begin(), body.end()}, call);
    ++runs;
    if (error) {
      ASSERT_TRUE(is_reader_text(*error, cmd)) << *error;
      continue;
    }
    ++accepted;
    read_all_keys(call);
    int answers = 0;
    // The responder counts answers; each handled call must get exactly one. On failure, the first
    // 200 bytes of the body are printed.
    bridge.handle("plugin:event|emit", origin, std::move(call), shell::Responder([&](shell::Answer) { ++answers; }));
    ASSERT_EQ(answers, 1) << body.substr(0, 200);
  }
  std::printf("fuzz: %zu bodies, %zu read as JSON, %zu bytes delivered\n", runs, accepted, written);
  // These lower bounds catch a run that did almost nothing, or one whose mutations broke every
  // body.
  EXPECT_GT(runs, 100u);
  EXPECT_GT(accepted, 10u);
}

}  // namespace
