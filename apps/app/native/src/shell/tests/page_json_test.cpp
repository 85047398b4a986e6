/*
 * Tests read_page_json, which parses text with a nesting limit, kMaxPageJsonDepth. It reports
 * fault none, too_deep or invalid, and the value is discarded whenever there is a fault. Tests
 * read_call_body, which fills an Invocation from a call body by content type and returns an error
 * text naming the command. A final test drives a bridge emit to show a too-deep payload is refused
 * before any listener sees it, while a shallower one is still delivered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/call_body.hpp"
#include "shell/page_json.hpp"
#include "shell/tests/test_loop.hpp"

namespace {

using keyloft::shell::PageJsonFault;
using keyloft::shell::read_page_json;

// Wraps inner in depth bracket pairs, so nested_arrays(3) gives "[[[1]]]" and three levels.
std::string nested_arrays(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(PageJson, NestingIsBoundedAndEverythingElseReadsAsJson) {
  const std::size_t limit = keyloft::shell::kMaxPageJsonDepth;
  struct Case {
    std::string text;
    PageJsonFault fault;
  };
  const std::vector<Case> cases = {
      {nested_arrays(limit), PageJsonFault::none},
      {nested_arrays(limit + 1), PageJsonFault::too_deep},
      {nested_arrays(200'000), PageJsonFault::too_deep},
      {std::string(limit + 1, '['), PageJsonFault::too_deep},  // unclosed, but too deep first
      {R"({"a":{"b":[{"c":null}]}})", PageJsonFault::none},
      {"{\"a\":", PageJsonFault::invalid},
      {"{} x", PageJsonFault::invalid},
      {"\"\xff\xfe\"", PageJsonFault::invalid},
      {"", PageJsonFault::invalid},
  };
  for (const auto& c : cases) {
    const auto read = read_page_json(c.text);
    EXPECT_EQ(read.fault, c.fault) << c.text.substr(0, 40);
    EXPECT_EQ(read.value.is_discarded(), c.fault != PageJsonFault::none);
  }
  const auto read = read_page_json(R"({"a":{"b":[{"c":null}]}})");
  EXPECT_EQ(read.value, nlohmann::json::parse(R"({"a":{"b":[{"c":null}]}})"));
}

TEST(PageJson, CallBodyTakesBytesJsonOrNothingAndNamesTheCommandInItsErrors) {
  keyloft::shell::Invocation raw;
  // An octet-stream body is kept raw and unparsed, even when it is broken JSON. A nullopt return
  // means no error.
  EXPECT_EQ(read_call_body("c", "application/octet-stream", bytes("{]"), raw), std::nullopt);
  EXPECT_TRUE(raw.raw_payload);
  EXPECT_EQ(raw.raw, bytes("{]"));

  keyloft::shell::Invocation empty;
  // An empty JSON body reads as an empty object, not as an error.
  EXPECT_EQ(read_call_body("c", "application/json", {}, empty), std::nullopt);
  EXPECT_EQ(empty.args, nlohmann::json::object());

  keyloft::shell::Invocation call;
  EXPECT_EQ(read_call_body("c", "application/json", bytes(R"({"k":[1]})"), call), std::nullopt);
  EXPECT_EQ(call.args, nlohmann::json({{"k", {1}}}));
  EXPECT_EQ(read_call_body("c", "application/json", bytes("{"), call), "command c arguments are not valid JSON");
  // The error names the command and states the limit as 256 levels.
  EXPECT_EQ(read_call_body("plugin:event|emit", "application/json", bytes(nested_arrays(300)), call),
            "command plugin:event|emit arguments are nested deeper than 256 levels");
}

// An emitted payload is copied and converted once per listener; a deep one
// used to take the process down with the stack.
TEST(PageJson, DeepEmitIsAnsweredAndTheBridgeStillDelivers) {
  TestLoop loop;
  std::size_t delivered = 0;
  // Only the number of deliveries matters here.
  keyloft::shell::Bridge bridge("0123456789abcdefghij", loop.queue,
                                [&](std::uint64_t, std::uint32_t, const nlohmann::ordered_json&) { ++delivered; });
  bridge.set_acl([](std::string_view, std::string_view) { return std::optional<std::string>(); });
  const keyloft::shell::CallOrigin origin{"main", true, "0123456789abcdefghij", 1};
  auto call = [&](const std::string& body) {
    keyloft::shell::Answer answer;
    keyloft::shell::Responder responder([&](keyloft::shell::Answer a) { answer = std::move(a); });
    keyloft::shell::Invocation inv;
    // The body is read first and rejected without reaching the bridge. Only a body that parsed is
    // handed to handle.
    if (auto error = read_call_body("plugin:event|emit", "application/json", bytes(body), inv)) {
      responder.reject(*error);
    } else {
      bridge.handle("plugin:event|emit", origin, std::move(inv), std::move(responder));
    }
    return answer;
  };
  // Page 1 listens to "deep" with callback 7, so one accepted emit gives one delivery.
  bridge.events().listen(1, "deep", 7);
  const auto deep = call(R"({"event":"deep","payload":)" + nested_arrays(200'000) + "}");
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.error, "command plugin:event|emit arguments are nested deeper than 256 levels");
  EXPECT_EQ(delivered, 0u);
  // 200 arrays inside the outer object make 201 levels, under the limit. That emit is delivered,
  // without running the loop.
  EXPECT_TRUE(call(R"({"event":"deep","payload":)" + nested_arrays(200) + "}").ok);
  EXPECT_EQ(delivered, 1u);
}

}  // namespace
