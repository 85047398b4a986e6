// libcurl behind http::Client. One transfer thread ("keyloft-http") drives
// curl's multi interface for every request of the process: the awaiting task
// holds no run-time worker while its transfer runs, and curl's own
// level-triggered poll sees every readiness (the run-time's edge-triggered
// descriptor waits could miss data that curl leaves unread in one pass).

#include <curl/curl.h>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "http/client.hpp"
#include "lib/runtime.hpp"

namespace keyloft::http {

namespace {

// Passed to curl as CURLOPT_MAXREDIRS, so curl follows up to ten Location answers and fails on the
// eleventh with a redirect error, which classify reports as Other.
constexpr long kMaxRedirects = 10;
// How soon a set cancel flag is noticed while nothing else happens.
constexpr int kIdlePollMs = 100;
// Reported by failure_text when curl answers out of memory before any final head was recorded.
constexpr std::string_view kHeaderTooLong = "response header too long";

// Per-request state owned by the unique_ptr in fetch. Its address is the user data of every
// callback and curl's private pointer, so it must stay put until the driver calls finish. The
// callbacks write it on the driver thread, and fetch reads outcome only after done has resumed it.
struct Transfer {
  CURL* easy = nullptr;
  Request request;
  HeadSink on_head;
  BodySink on_body;
  Outcome outcome;
  // Reset by each status line and set by a Location header, so a 3xx answer without Location
  // counts as a final head.
  bool saw_location = false;  // in the response head being read
  // Set when a sink refuses data or the cancel flag is seen; the driver then ignores the curl
  // error this abort produces and reports Outcome::stopped instead.
  bool stopped = false;
  bool too_large = false;  // the body passed request.max_body_bytes
  // Running total of body bytes, checked after each chunk; with a limit of 1000 and chunks of 600
  // and 600, it reaches 1200 on the second chunk, which is never handed to on_body.
  std::uint64_t received = 0;
  // Filled by curl through CURLOPT_ERRORBUFFER; it starts zeroed, so failure_text appends nothing
  // when curl wrote no detail.
  char error_detail[CURL_ERROR_SIZE] = {};
  detail::Job done;  // resumes the awaiting coroutine

  // Frees the handle when fetch returns early after configure fails; finish nulls easy after its
  // own cleanup so the handle is not freed twice.
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

// Lowers only the text, so the prefix must already be lower case: "Location: /x" matches
// "location:", but a prefix of "Location:" could never match.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Reads the status and declared length of the response curl is reading now; curl gives -1 when no
// length is known, which leaves content_length empty, as for a body streamed until close.
Head current_head(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  Head head{static_cast<int>(code), std::nullopt};
  if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
  return head;
}

// Records the final head (answers false when the caller stops the transfer
// or the declared length passes the limit).
bool deliver_head(Transfer& t) {
  // Setting outcome.head marks the head as delivered; on_body_bytes and the driver test it so the
  // head goes out only once.
  t.outcome.head = current_head(t.easy);
  const auto& limit = t.request.max_body_bytes;
  // Tested before on_head, so a declared length over the limit ends the transfer without calling
  // the head sink, although outcome.head is set; a limit of 1000 and a Content-Length of 5000 sets
  // too_large.
  if (limit && t.outcome.head->content_length && *t.outcome.head->content_length > *limit) {
    t.too_large = true;
    return false;
  }
  if (t.on_head && !t.on_head(*t.outcome.head)) {
    t.stopped = true;
    return false;
  }
  return true;
}

// Called by curl for every header line, including status lines and the blank line that closes each
// head; returning anything but length aborts the transfer.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // A status line opens a new head (after a redirect or an interim answer), so a Location seen in
  // an earlier head must not count for this one.
  if (starts_with_nocase(line, "http/")) {
    t.saw_location = false;
    return length;
  }
  if (starts_with_nocase(line, "location:")) t.saw_location = true;
  // Ordinary header lines are only scanned; the head is judged once its closing blank line
  // arrives.
  if (line != "\r\n" && line != "\n") return length;
  // End of a head: interim answers and the redirects curl follows are not final.
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  // Interim answers such as 100 Continue are followed by the real head.
  if (code >= 100 && code < 200) return length;
  // A 3xx with Location is a redirect curl is about to follow, so its head is skipped; 304, or a
  // 3xx without Location, is the final answer and is delivered.
  if (code >= 300 && code < 400 && code != 304 && t.saw_location) return length;
  // Returning 0 aborts the transfer; deliver_head has already set stopped or too_large, so the
  // driver knows the reason.
  return deliver_head(t) ? length : 0;
}

// curl's write callback for body data; it also delivers the head if none has been recorded yet.
std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Delivers the head before the first chunk, so the head sink is called before the body sink.
  if (!t.outcome.head && !deliver_head(t)) return 0;
  // A zero-length call returns 0, which equals length, so curl goes on; neither the counter nor
  // the sink is touched.
  if (length == 0) return 0;
  t.received += length;
  // Counting comes before the sink, so the chunk that crosses the limit never reaches on_body.
  if (t.request.max_body_bytes && t.received > *t.request.max_body_bytes) {
    t.too_large = true;
    return 0;
  }
  if (t.on_body && !t.on_body({reinterpret_cast<const std::uint8_t*>(data), length})) {
    t.stopped = true;
    return 0;  // anything but `length` ends the transfer
  }
  return length;
}

// Transfer-info callback, enabled by CURLOPT_NOPROGRESS 0. curl also calls it while a transfer is
// idle, which makes it the place where the cancel flag is polled. A non-zero return aborts the
// transfer, and stopped keeps that abort from being reported as a failure.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request.cancel != nullptr && t.request.cancel->load()) {
    t.stopped = true;
    return 1;
  }
  return 0;
}

// Timeouts become TimedOut, and failures to resolve, connect, use a proxy or set up TLS become
// Connect; anything else, such as too many redirects, a refused protocol or a broken body, becomes
// Other.
FailureKind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::TimedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return FailureKind::Connect;
    default:
      return FailureKind::Other;
  }
}

// Joins curl's generic text for the code with the error-buffer detail, trimmed of trailing line
// breaks, as "generic text: detail"; an empty detail leaves the generic text alone.
std::string failure_text(CURLcode code, const char* detail, bool saw_head) {
  // curl refuses a response header line past its own limit as "out of memory".
  if (code == CURLE_OUT_OF_MEMORY && !saw_head) return std::string(kHeaderTooLong);
  std::string text = curl_easy_strerror(code);
  std::string_view more(detail);
  while (!more.empty() && (more.back() == '\n' || more.back() == '\r')) more.remove_suffix(1);
  if (!more.empty()) text.append(": ").append(more);
  return text;
}

// Runs curl's multi interface on its own thread for the life of the process.
class Driver {
 public:
  // Created on the first fetch and never deleted, so the detached thread never finds its multi
  // handle or mutex destroyed.
  static Driver& instance() {
    static Driver* driver = new Driver();  // never destroyed, like the run-time
    return *driver;
  }

  // May be called from any thread; only the driver thread touches the multi handle, and the wakeup
  // cuts short a curl_multi_poll wait so a new transfer starts at once.
  void submit(Transfer* t) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(t);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  // fetch asks for the instance before calling curl_easy_init, so the global init here runs before
  // the first easy handle is made; the thread starts only after multi_ is set.
  Driver() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    std::thread([this] { run(); }).detach();
  }

  // Each pass adds the submitted transfers, lets curl do any pending work, settles the finished
  // transfers and then waits; every curl callback therefore runs on this thread.
  void run() {
    pthread_setname_np(pthread_self(), "keyloft-http");
    for (;;) {
      std::vector<Transfer*> added;
      {
        std::lock_guard lock(mutex_);
        // Swapping under the lock keeps it held only briefly, so submit never waits on curl work.
        added.swap(incoming_);
      }
      for (Transfer* t : added) {
        CURLMcode rc = curl_multi_add_handle(multi_, t->easy);
        // A handle curl would not add finishes at once with an Other failure and no head.
        if (rc != CURLM_OK) {
          t->outcome.failure = Failure{FailureKind::Other, curl_multi_strerror(rc)};
          finish(t);
        }
      }
      int running = 0;
      // running is the count of live transfers, which picks the poll timeout below.
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        Transfer* t = nullptr;
        // The Transfer address stored as CURLOPT_PRIVATE in configure.
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
        // Removed from the multi handle before finish cleans up the easy handle.
        curl_multi_remove_handle(multi_, easy);
        // A successful transfer whose head never reached the header callback gets it here, so a
        // complete outcome always carries a head; a head sink refusal here sets stopped.
        if (code == CURLE_OK && !t->outcome.head) deliver_head(*t);
        // too_large wins over every curl code; otherwise a curl error counts only if the caller
        // did not stop the transfer, because a refused sink or the cancel flag also makes curl
        // report an error.
        if (t->too_large) {
          const std::uint64_t limit = *t->request.max_body_bytes;
          t->outcome.failure = Failure{FailureKind::TooLarge, too_large_text("response body", limit)};
        } else if (code != CURLE_OK && !t->stopped) {
          t->outcome.failure =
              Failure{classify(code), failure_text(code, t->error_detail, t->outcome.head.has_value())};
        }
        // Only a stop made by the caller is reported as stopped; a size stop is reported through
        // its failure.
        if (t->stopped && !t->too_large) t->outcome.stopped = true;
        finish(t);
      }
      // While transfers run, the wait is capped at kIdlePollMs so on_progress gets its turn; when
      // idle it waits up to a minute unless submit wakes it.
      curl_multi_poll(multi_, nullptr, 0, running > 0 ? kIdlePollMs : 60'000, nullptr);
    }
  }

  // Frees the handle here and resumes the awaiting coroutine; `t` belongs to
  // that coroutine from then on.
  static void finish(Transfer* t) {
    // Once done has run, the resumed coroutine may free t at any moment, so nothing touches t
    // after that call.
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
    // Moving the job into a local keeps the handler alive while it runs, even if the coroutine
    // resumes elsewhere and destroys t first.
    auto done = std::move(t->done);
    done();
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<Transfer*> incoming_;
};

// curl_easy_setopt is variadic, so each value must already have the type curl reads for its
// option; hence the long casts and the 1L constants.
template <class T>
CURLcode set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value);
}

// Every option is set even after a failure, but step keeps only the first non-OK code, which fetch
// turns into an Err.
CURLcode configure(Transfer& t) {
  CURL* e = t.easy;
  const Request& r = t.request;
  CURLcode rc = CURLE_OK;
  auto step = [&](CURLcode c) {
    if (rc == CURLE_OK) rc = c;
  };
  step(set(e, CURLOPT_URL, r.url.c_str()));
  step(set(e, CURLOPT_USERAGENT, r.user_agent.c_str()));
  // Covers the whole transfer, including redirects and the body; a slow body fails with a timeout
  // after its head.
  step(set(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count())));
  // Keeps curl from using signals for its timeouts, which it would otherwise do on this background
  // thread.
  step(set(e, CURLOPT_NOSIGNAL, 1L));
  step(set(e, CURLOPT_FOLLOWLOCATION, 1L));
  step(set(e, CURLOPT_MAXREDIRS, kMaxRedirects));
  // Both the first URL and any redirect are limited to http and https, so a file URL fails with an
  // Other failure either way.
  step(set(e, CURLOPT_PROTOCOLS_STR, "http,https"));
  step(set(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  step(set(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  step(set(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  step(set(e, CURLOPT_SSL_VERIFYPEER, 1L));
  step(set(e, CURLOPT_SSL_VERIFYHOST, 2L));
  // No CURLOPT_ACCEPT_ENCODING: nothing is asked for compressed, nothing is decoded.
  step(set(e, CURLOPT_HEADERFUNCTION, &on_header_line));
  // All callbacks receive &t, which stays valid because fetch keeps the Transfer until it resumes.
  step(set(e, CURLOPT_HEADERDATA, &t));
  step(set(e, CURLOPT_WRITEFUNCTION, &on_body_bytes));
  step(set(e, CURLOPT_WRITEDATA, &t));
  step(set(e, CURLOPT_XFERINFOFUNCTION, &on_progress));
  step(set(e, CURLOPT_XFERINFODATA, &t));
  // Without this, curl never calls on_progress and the cancel flag would go unseen.
  step(set(e, CURLOPT_NOPROGRESS, 0L));
  step(set(e, CURLOPT_ERRORBUFFER, t.error_detail));
  step(set(e, CURLOPT_PRIVATE, &t));
  return rc;
}

class CurlClient final : public Client {
 public:
  // Problems before the transfer starts come back as Err; everything after that, including
  // connection failures, comes back inside an Ok Outcome.
  asio::awaitable<Result<Outcome>> fetch(Request request, HeadSink on_head, BodySink on_body) override {
    Driver& driver = Driver::instance();
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->on_head = std::move(on_head);
    t->on_body = std::move(on_body);
    t->easy = curl_easy_init();
    if (t->easy == nullptr) co_return Err{"cannot create a transfer handle"};
    if (CURLcode rc = configure(*t); rc != CURLE_OK) co_return Err{curl_easy_strerror(rc)};
    // The coroutine's executor, captured so that completion is posted back to it rather than
    // resuming the coroutine on the driver thread.
    auto resume_on = co_await asio::this_coro::executor;
    // done is set before submit, so the driver never holds a Transfer without a way to resume its
    // owner.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
          t->done = detail::Job(
              [resume_on, handler = std::move(handler)]() mutable { asio::post(resume_on, std::move(handler)); });
          driver.submit(t.get());
        },
        asio::use_awaitable);
    // The Transfer is freed when this frame ends, after its outcome has been moved out.
    co_return std::move(t->outcome);
  }
};

}  // namespace

Client& default_client() {
  static CurlClient client;
  return client;
}

// Appends every body chunk to one string and passes no head sink; only setup errors from fetch
// become an Err.
asio::awaitable<Result<Collected>> fetch_all(Client& client, Request request) {
  // (Named locals: GCC 12 mishandles temporaries inside a co_await expression.)
  Collected collected;
  BodySink append = [&collected](std::span<const std::uint8_t> chunk) {
    collected.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  };
  auto got = co_await client.fetch(std::move(request), HeadSink{}, std::move(append));
  if (!got) co_return Err{got.error()};
  collected.outcome = std::move(*got);
  co_return collected;
}

asio::awaitable<Result<TextAnswer>> get_whole(Client& client, Request request, std::string service) {
  // Copied before request is moved away, for the too-large message below.
  const std::optional<std::uint64_t> request_limit = request.max_body_bytes;
  auto got = co_await fetch_all(client, std::move(request));
  if (!got) co_return Err{"HTTP client error: " + got.error()};
  const Outcome& outcome = got->outcome;
  // Without a head, the failure happened before any answer, so the message depends only on its
  // kind.
  if (!outcome.head) {
    switch (outcome.failure->kind) {
      case FailureKind::TimedOut:
        co_return Err{service + " request timed out"};
      case FailureKind::Connect:
        co_return Err{"Network unavailable — cannot reach " + service};
      case FailureKind::TooLarge:  // (comes after the head)
      case FailureKind::Other:
        co_return Err{service + " network error: " + outcome.failure->text};
    }
  }
  // A TooLarge failure arises only when max_body_bytes is set, so the saved limit holds a value
  // here.
  if (outcome.failure && outcome.failure->kind == FailureKind::TooLarge)
    co_return Err{too_large_text(service + " answer", *request_limit)};
  if (outcome.failure) co_return Err{service + " read error: " + outcome.failure->text};
  TextAnswer answer{outcome.head->status, std::move(got->body)};
  co_return answer;
}

std::string too_large_text(std::string_view what, std::uint64_t limit_bytes) {
  // Rounds up to whole megabytes: 1,000,000 gives 1, 1,000,001 and 1,500,000 give 2, and 0 gives
  // 0.
  const std::uint64_t megabytes = limit_bytes / 1'000'000 + (limit_bytes % 1'000'000 != 0 ? 1 : 0);
  return std::string(what) + " too large (over " + std::to_string(megabytes) + " MB)";
}

// Form encoding: ASCII letters, digits and * - . _ stay as they are, a space becomes +, and every
// other byte becomes %XX in upper case; pairs are joined with &, so {"q", "a b&c"} gives
// q=a+b%26c.
std::string form_urlencode(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto append = [&out](std::string_view text) {
    for (char ch : text) {
      // Working in unsigned char keeps bytes above 0x7F in range for kHex, so the UTF-8 bytes C3
      // A9 become %C3%A9.
      auto c = static_cast<unsigned char>(ch);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out.push_back(ch);
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
  };
  for (const auto& [key, value] : pairs) {
    // An ampersand goes before every pair except the first.
    if (!out.empty()) out.push_back('&');
    append(key);
    out.push_back('=');
    append(value);
  }
  return out;
}

}  // namespace keyloft::http
