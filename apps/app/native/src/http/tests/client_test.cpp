// The curl client against loopback servers of our own: what goes on the
// wire, redirects, the failure classes, streaming, stopping and cancelling.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/client.hpp"
#include "http/tests/loopback_server.hpp"
#include "lib/runtime.hpp"
#include "test-support/await_sync.hpp"
#include "test-support/scoped_env.hpp"

namespace keyloft::http {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// Fills Request in aggregate order: url, user agent, total timeout, no cancel flag and no body
// limit.
Request get(std::string url, std::chrono::milliseconds timeout = 10s) {
  return Request{std::move(url), "keyloft/0.1 (test)", timeout, nullptr, std::nullopt};
}

// Runs fetch_all to completion on the calling thread; a setup Err fails the test and yields an
// empty Collected.
Collected fetch_sync(Request request) {
  auto got = keyloft::testing::await_sync([&] { return fetch_all(default_client(), std::move(request)); });
  EXPECT_TRUE(got.ok()) << got.error();
  return got ? std::move(*got) : Collected{};
}

// Like fetch_sync, but calls fetch directly with the caller's head and body sinks.
Outcome fetch_with(Request request, HeadSink on_head, BodySink on_body) {
  auto got = keyloft::testing::await_sync(
      [&] { return default_client().fetch(std::move(request), std::move(on_head), std::move(on_body)); });
  EXPECT_TRUE(got.ok()) << got.error();
  return got ? std::move(*got) : Outcome{};
}

// Route table written to the fake server's config. As the tests use it, /cut declares 5000 bytes
// but ends after 100, /stall-body sends one 10-byte chunk and then stalls, /slow sends 400000
// bytes in paced chunks, and /to-file redirects to a file URL.
const char* kRoutes = R"({"routes": {
  "/hello": {"body": "hello world", "headers": {"Content-Type": "text/plain"}},
  "/missing": {"status": 404, "body": "<!doctype html>"},
  "/odd": {"status": 599, "body": ""},
  "/nolength": {"body": "streamed until close", "length": false},
  "/gzip": {"body": "compressed text compressed text", "gzip": true},
  "/cut": {"body_size": 5000, "cut_after": 100},
  "/slow": {"body_size": 400000, "chunk": 1000, "delay_ms": 5},
  "/stall-body": {"body_size": 100, "chunk": 10, "delay_ms": 5000},
  "/to-file": {"status": 302, "headers": {"Location": "file:///etc/hostname"}}
}})";

// The query string reaches the server byte for byte, and no Accept-Encoding header is sent because
// configure never asks for one.
TEST(HttpClient, SendsTheUserAgentAndAsksForNoEncoding) {
  LoopbackServer server(kRoutes);
  Collected got = fetch_sync(get(server.url("/hello?q=a+b&page=1")));
  ASSERT_TRUE(got.outcome.complete());
  EXPECT_EQ(got.outcome.head->status, 200);
  EXPECT_EQ(got.outcome.head->content_length, 11u);
  EXPECT_EQ(got.body, "hello world");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/hello?q=a+b&page=1");
  EXPECT_EQ(requests[0].headers.value("user-agent", ""), "keyloft/0.1 (test)");
  EXPECT_FALSE(requests[0].headers.contains("accept-encoding"));
}

// 0x1f 0x8b opens every gzip stream; the body length matching the declared length shows the bytes
// arrived as sent, not decoded.
TEST(HttpClient, GzipAnswersArriveUndecoded) {
  LoopbackServer server(kRoutes);
  Collected got = fetch_sync(get(server.url("/gzip")));
  ASSERT_TRUE(got.outcome.complete());
  ASSERT_GE(got.body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(got.body[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(got.body[1]), 0x8b);
  EXPECT_EQ(got.outcome.head->content_length, got.body.size());
}

// A 404 or an unlisted code such as 599 still comes back as a head; a status never turns into a
// failure.
TEST(HttpClient, StatusOutsideSuccessIsAnAnswerNotAFailure) {
  LoopbackServer server(kRoutes);
  Collected missing = fetch_sync(get(server.url("/missing")));
  ASSERT_TRUE(missing.outcome.complete());
  EXPECT_EQ(missing.outcome.head->status, 404);
  EXPECT_EQ(missing.body, "<!doctype html>");
  Collected odd = fetch_sync(get(server.url("/odd")));
  ASSERT_TRUE(odd.outcome.head);
  EXPECT_EQ(odd.outcome.head->status, 599);
}

TEST(HttpClient, StatusTexts) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"},    {404, "404 Not Found"},    {503, "503 Service Unavailable"},
      {302, "302 Found"}, {418, "418 I'm a teapot"}, {599, "599 <unknown status code>"}};
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

// /redirect/10 costs eleven requests, ten hops plus the final answer; /redirect/11 goes past
// kMaxRedirects, so curl fails before any final head and classify gives Other.
TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
  LoopbackServer server(kRoutes);
  Collected ten = fetch_sync(get(server.url("/redirect/10")));
  ASSERT_TRUE(ten.outcome.complete());
  EXPECT_EQ(ten.outcome.head->status, 200);
  EXPECT_EQ(ten.body, "arrived");
  EXPECT_EQ(server.requests().size(), 11u);

  Collected eleven = fetch_sync(get(server.url("/redirect/11")));
  EXPECT_FALSE(eleven.outcome.head);
  ASSERT_TRUE(eleven.outcome.failure);
  EXPECT_EQ(eleven.outcome.failure->kind, FailureKind::Other);
  EXPECT_NE(eleven.outcome.failure->text.find("redirect"), std::string::npos) << eleven.outcome.failure->text;
}

// A file URL given directly and one reached by redirect are both refused by the protocol limits,
// with no body delivered.
TEST(HttpClient, OnlyHttpAndHttpsAreFetchedOrFollowed) {
  LoopbackServer server(kRoutes);
  for (const std::string& url : {std::string("file:///etc/hostname"), server.url("/to-file")}) {
    Collected got = fetch_sync(get(url));
    EXPECT_FALSE(got.outcome.complete()) << url;
    ASSERT_TRUE(got.outcome.failure) << url;
    EXPECT_EQ(got.outcome.failure->kind, FailureKind::Other) << url;
    EXPECT_TRUE(got.body.empty());
  }
}

// SilentPort listens but never answers, so the 300 ms total timeout gives TimedOut well inside the
// 5 s bound; a closed port refuses the connection and an .invalid host never resolves, and both
// give Connect.
TEST(HttpClient, ClassifiesTimeOutsAndFailedConnections) {
  testing::SilentPort silent;
  auto start = std::chrono::steady_clock::now();
  Collected timed_out = fetch_sync(get("http://127.0.0.1:" + std::to_string(silent.port()) + "/", 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(timed_out.outcome.failure);
  EXPECT_EQ(timed_out.outcome.failure->kind, FailureKind::TimedOut);
  EXPECT_FALSE(timed_out.outcome.head);

  Collected refused = fetch_sync(get("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/"));
  ASSERT_TRUE(refused.outcome.failure);
  EXPECT_EQ(refused.outcome.failure->kind, FailureKind::Connect);
  EXPECT_NE(refused.outcome.failure->text.find("onnect"), std::string::npos) << refused.outcome.failure->text;

  Collected unresolved = fetch_sync(get("http://no-such-host.invalid/"));
  ASSERT_TRUE(unresolved.outcome.failure);
  EXPECT_EQ(unresolved.outcome.failure->kind, FailureKind::Connect);
}

// The server's self-signed certificate is trusted by nothing curl checks, so peer verification
// fails and classify gives Connect.
TEST(HttpClient, RefusesAServerWithAnUntrustedCertificate) {
  LoopbackServer server(kRoutes, {.tls = true});
  Collected got = fetch_sync(get(server.url("/hello")));
  ASSERT_TRUE(got.outcome.failure);
  EXPECT_EQ(got.outcome.failure->kind, FailureKind::Connect) << got.outcome.failure->text;
  EXPECT_TRUE(got.body.empty());
}

// Both cases get a head first: /cut keeps its declared 5000 bytes with only 100 delivered, and
// /stall-body hits the 500 ms total timeout after its first 10-byte chunk, giving TimedOut with a
// head.
TEST(HttpClient, BodyFailuresComeAfterTheHead) {
  LoopbackServer server(kRoutes);
  Collected cut = fetch_sync(get(server.url("/cut")));
  ASSERT_TRUE(cut.outcome.head);
  EXPECT_EQ(cut.outcome.head->content_length, 5000u);
  ASSERT_TRUE(cut.outcome.failure);
  EXPECT_EQ(cut.body.size(), 100u);

  Collected stalled = fetch_sync(get(server.url("/stall-body"), 500ms));
  ASSERT_TRUE(stalled.outcome.head);
  ASSERT_TRUE(stalled.outcome.failure);
  EXPECT_EQ(stalled.outcome.failure->kind, FailureKind::TimedOut);
  EXPECT_EQ(stalled.body.size(), 10u);
}

// With no Content-Length, the head's content_length is empty, and the chunk sizes still add up to
// the whole body.
TEST(HttpClient, StreamsABodyWithoutDeclaredLength) {
  LoopbackServer server(kRoutes);
  std::vector<std::size_t> chunks;
  std::optional<Head> seen;
  Outcome out = fetch_with(
      get(server.url("/nolength")),
      [&](const Head& h) {
        seen = h;
        return true;
      },
      [&](std::span<const std::uint8_t> c) {
        EXPECT_TRUE(seen) << "the head comes before the body";
        chunks.push_back(c.size());
        return true;
      });
  ASSERT_TRUE(out.complete());
  EXPECT_FALSE(seen->content_length);
  std::size_t total = 0;
  for (auto n : chunks) total += n;
  EXPECT_EQ(total, std::string("streamed until close").size());
}

// Three ways to stop: the head sink refusing a 404 (no body calls, no failure), the body sink
// returning false after about 3000 bytes, and the cancel flag set after 200 ms, which on_progress
// notices. Each yields stopped without a failure.
TEST(HttpClient, SinksAndTheCancelFlagStopTheTransfer) {
  LoopbackServer server(kRoutes);
  int body_calls = 0;
  Outcome by_head = fetch_with(
      get(server.url("/missing")), [](const Head& h) { return h.status / 100 == 2; },
      [&](std::span<const std::uint8_t>) { return ++body_calls, true; });
  EXPECT_TRUE(by_head.stopped);
  EXPECT_EQ(by_head.head->status, 404);
  EXPECT_EQ(body_calls, 0);
  EXPECT_FALSE(by_head.failure);

  std::size_t received = 0;
  Outcome by_body = fetch_with(get(server.url("/slow")), nullptr, [&](std::span<const std::uint8_t> c) {
    received += c.size();
    // Keeps accepting until 3000 bytes have arrived, then refuses, which aborts the 400000-byte
    // transfer.
    return received < 3000;
  });
  EXPECT_TRUE(by_body.stopped);
  EXPECT_LT(received, 400000u);

  std::atomic<bool> cancel{false};
  Request request = get(server.url("/slow"));
  request.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  std::size_t before_cancel = 0;
  Outcome by_flag = fetch_with(request, nullptr, [&](std::span<const std::uint8_t> c) {
    before_cancel += c.size();
    return true;
  });
  canceller.join();
  EXPECT_TRUE(by_flag.stopped);
  EXPECT_LT(before_cancel, 400000u);
}

// curl reads http_proxy from the environment; no_proxy is cleared so no host is exempted, and the
// proxy sees the absolute URL as its request target.
TEST(HttpClient, HonoursTheProxyVariables) {
  LoopbackServer proxy(kRoutes);
  keyloft::testing::ScopedEnv env;
  env.set("http_proxy", proxy.base());
  env.unset("no_proxy");
  env.unset("NO_PROXY");
  Collected got = fetch_sync(get("http://catalogue.invalid/hello?x=1"));
  ASSERT_TRUE(got.outcome.complete()) << (got.outcome.failure ? got.outcome.failure->text : "");
  EXPECT_EQ(got.body, "hello world");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://catalogue.invalid/hello?x=1");
}

// Sixteen /slow downloads share the single driver thread; each future must report the full 400000
// bytes.
TEST(HttpClient, RunsManyTransfersAtOnce) {
  LoopbackServer server(kRoutes);
  constexpr int kCount = 16;
  std::vector<std::future<std::size_t>> pending;
  for (int i = 0; i < kCount; ++i) {
    pending.push_back(asio::co_spawn(
        runtime().context(),
        [&server]() -> asio::awaitable<std::size_t> {
          auto got = co_await fetch_all(default_client(), get(server.url("/slow")));
          co_return got && got->outcome.complete() ? got->body.size() : 0;
        },
        asio::use_future));
  }
  for (auto& f : pending) EXPECT_EQ(f.get(), 400000u);
}

}  // namespace
}  // namespace keyloft::http
