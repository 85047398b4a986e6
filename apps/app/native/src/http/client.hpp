#pragma once
// The HTTP client layer that every native download and search goes through:
// HTTP/1.1 GET over TCP or TLS 1.2/1.3 (server certificates checked against
// the system's root list), the standard proxy variables honoured, at most 10
// redirects, http and https only (for the request and every redirect), a
// total time-out per request, the caller's User-Agent, no Accept-Encoding
// and no decompression, the body streamed to the caller, cancellable.
//
//   http::Client& client = http::default_client();
//   auto got = co_await client.fetch({url, "keyloft/0.1 (purpose)", 20s, nullptr, max_bytes}, on_head, on_body);
//   if (!got) ...                       // the client could not be built: got.error()
//   if (!got->head) ...                 // sending or the response head failed: got->failure
//   else if (got->failure) ...          // the body broke after the head
//
// Threads: fetch() is awaited from a task coroutine on the async run-time and
// holds no worker while the transfer runs. The head and body callbacks run on
// the client's own transfer thread, one call at a time per request; keep them
// short (append, write a chunk to a file). The awaiting coroutine resumes on
// its own executor.
//
// Failure texts are the client's own (curl's description, then its detail).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "lib/result.hpp"

namespace keyloft::http {

// How a failed request failed, tested in this order: the body passed the
// request's size limit; it ran out of time; a connection could not be set up
// (name resolution, refused or unreachable connection, proxy, TLS set-up or
// certificate check); anything else.
enum class FailureKind { TooLarge, TimedOut, Connect, Other };

struct Failure {
  FailureKind kind = FailureKind::Other;
  std::string text;
};

struct Request {
  std::string url;
  std::string user_agent;
  std::chrono::milliseconds total_timeout{30'000};
  // When set, the transfer stops soon after it becomes true (Outcome::stopped).
  const std::atomic<bool>* cancel = nullptr;
  // When set, a body declared or running longer fails (FailureKind::TooLarge)
  // as soon as the head or the running count shows it; nothing past the
  // limit reaches the body sink.
  std::optional<std::uint64_t> max_body_bytes;
};

// The final response head (after redirects).
struct Head {
  int status = 0;
  std::optional<std::uint64_t> content_length;  // only when the response declares it exactly
};

// Return false to stop the transfer.
using HeadSink = std::function<bool(const Head& head)>;
using BodySink = std::function<bool(std::span<const std::uint8_t> chunk)>;

struct Outcome {
  std::optional<Head> head;        // set once the final head arrived
  std::optional<Failure> failure;  // without head: sending or the head failed; with it: the body broke
  bool stopped = false;            // a sink answered false or the cancel flag was set
  bool complete() const { return head.has_value() && !failure && !stopped; }
};

class Client {
 public:
  virtual ~Client() = default;
  // An error text when the client cannot be set up for the request.
  virtual asio::awaitable<Result<Outcome>> fetch(Request request, HeadSink on_head, BodySink on_body) = 0;
};

// A whole response held in memory.
struct Collected {
  Outcome outcome;
  std::string body;
};
// fetch() with the body appended to a string, up to the request's
// max_body_bytes.
asio::awaitable<Result<Collected>> fetch_all(Client& client, Request request);

// A GET read whole into memory, its failures told in the texts every
// catalogue request uses, {service} being the service's name:
// "HTTP client error: {}" (no client), "{service} request timed out",
// "Network unavailable — cannot reach {service}", "{service} network
// error: {}" (sending or the head failed otherwise), "{service} read error:
// {}" (the body broke), "{service} answer too large (over {n} MB)" (the body
// passed the request's max_body_bytes). The status is the caller's to judge.
struct TextAnswer {
  int status = 0;
  std::string body;
};
asio::awaitable<Result<TextAnswer>> get_whole(Client& client, Request request, std::string service);

// A query string in application/x-www-form-urlencoded form: a blank as "+",
// every byte but ASCII letters, digits, "*", "-", "." and "_" as "%XX".
std::string form_urlencode(std::span<const std::pair<std::string_view, std::string_view>> pairs);

// The process-wide client on libcurl.
Client& default_client();

// "{what} too large (over {n} MB)", n the limit in whole megabytes (10^6
// bytes, rounded up): the text of a body over its limit.
std::string too_large_text(std::string_view what, std::uint64_t limit_bytes);

// "404 Not Found": the number, a blank and the standard reason phrase
// ("<unknown status code>" for an unregistered number).
std::string status_text(int status);

}  // namespace keyloft::http
