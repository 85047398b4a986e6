// The update download against a loopback server: progress, the digest
// check, cancelling, refused names and failures, on a private cache folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "http/tests/loopback_server.hpp"
#include "lib/runtime.hpp"
#include "test-support/await_sync.hpp"
#include "test-support/scoped_env.hpp"
#include "update_download/download.hpp"

namespace keyloft::update {
namespace {

using namespace std::chrono_literals;
using http::testing::LoopbackServer;
namespace fs = std::filesystem;

// Most routes send this many bytes. At 16,384 bytes per chunk, /app.bin needs 19 chunks, so
// progress fires many times.
constexpr std::size_t kSize = 300'000;

// The server's generated body (fake_server.py, body_size).
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // Each byte is its index mod 251. For example, byte 250 is 250, byte 251 wraps to 0 and byte 256
  // is 5.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// SHA-256 as the system's sha256sum computes it.
std::string sha256sum(const std::string& bytes) {
  // The file name includes the process id, so parallel test binaries never write the same
  // temporary file.
  const fs::path file = fs::temp_directory_path() / ("keyloft-sum-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << bytes;
  std::string out(64, '\0');
  FILE* p = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r");
  // sha256sum prints the 64 hex digits before the file name, so reading exactly 64 bytes keeps
  // only the digest. A short read shrinks the string, so a failed run compares unequal.
  out.resize(std::fread(out.data(), 1, 64, p));
  ::pclose(p);
  fs::remove(file);
  return out;
}

// One progress call, recorded as the sink received it.
struct Event {
  std::uint64_t received;
  std::optional<std::uint64_t> total;
};

class UpdateDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The routes are: a sized body in 16 KiB chunks, one without Content-Length, slow and dripping
    // bodies for the cancel and overlap tests, a body 7 bytes longer with another digest, an
    // unsized 50,000,000-byte stream, a declared length far past the ceiling, a 404 and a redirect
    // to a file URL.
    nlohmann::json routes = {
        {"/app.bin", {{"body_size", kSize}, {"chunk", 16384}}},
        {"/nolength.bin", {{"body_size", kSize}, {"length", false}}},
        {"/slow.bin", {{"body_size", kSize}, {"chunk", 1000}, {"delay_ms", 10}}},
        {"/drip.bin", {{"body_size", kSize}, {"chunk", 30000}, {"delay_ms", 3}}},
        {"/other.bin", {{"body_size", kSize + 7}, {"chunk", 30000}, {"delay_ms", 3}}},
        {"/huge.bin", {{"stream_size", 50'000'000}, {"length", false}}},
        {"/lying.bin", {{"stream_size", 4000}, {"declared_length", 50'000'000'000}}},
        {"/missing.bin", {{"status", 404}, {"body", "no"}}},
        {"/to-file", {{"status", 302}, {"headers", {{"Location", "file:///etc/hostname"}}}}},
    };
    // A single server serves the whole suite, configured by this JSON.
    server_ = new LoopbackServer(nlohmann::json({{"routes", routes}}).dump());
    // The expected digest is computed once, by the system tool rather than by the code under test.
    digest_ = sha256sum(pattern(kSize));
  }
  static void TearDownTestSuite() { delete server_; }

  void SetUp() override {
    // Each process and test gets its own folder, so no test sees another's leftovers. env_ points
    // XDG_CACHE_HOME at that folder, and updates() looks for the app's files beneath it.
    cache_ = fs::temp_directory_path() / ("keyloft-update-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(cache_);
    fs::create_directories(cache_);
    env_.set("XDG_CACHE_HOME", cache_.string());
  }
  void TearDown() override { fs::remove_all(cache_); }
  // The folder where downloads are expected to land: the app's folder inside the private cache
  // root.
  fs::path updates() const { return cache_ / "com.keyloft.app" / "updates"; }
  // Temporary files left in "updates".
  int temporaries() const {
    int n = 0;
    // Because an error code is passed, a missing folder yields an end iterator and counts as zero
    // temporaries instead of throwing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(updates(), ec))
      if (entry.path().extension() == ".partial") ++n;
    return n;
  }

  // The error code, or "<succeeded>".
  std::string failure(const std::string& target, const std::string& sha,
                      const std::string& name = "keyloft-0.9.1.bin") {
    // Every success collapses to one marker, so tests compare error codes alone.
    auto got = fetch(target, sha, name);
    return got ? "<succeeded>" : got.error();
  }
  Result<std::string> fetch(std::string target, std::string sha, std::string name = "keyloft-0.9.1.bin",
                            std::optional<std::uint64_t> hint = std::nullopt) {
    // Events are cleared on each call, so checks after a fetch see only that download's progress.
    events_.clear();
    // A target that begins with "http" is used as given. Any other target is taken as a path on
    // the loopback server.
    DownloadRequest request{target.rfind("http", 0) == 0 ? target : server_->url(target), sha, name, hint};
    // Blocks until the coroutine finishes. The sink appends on whichever thread reports progress,
    // and events_ is read only after the wait returns.
    return keyloft::testing::await_sync([&] {
      return download_pending_update(http::default_client(), cancel_, request,
                                     [this](std::uint64_t r, std::optional<std::uint64_t> t) {
                                       events_.push_back({r, t});
                                     });
    });
  }

  static LoopbackServer* server_;
  static std::string digest_;
  fs::path cache_;
  keyloft::testing::ScopedEnv env_;
  // Each test has its own flag, passed in place of the process-wide one, so cancelling here
  // touches no other download.
  std::atomic<bool> cancel_{false};
  std::vector<Event> events_;
};
// Created in SetUpTestSuite and deleted in TearDownTestSuite.
LoopbackServer* UpdateDownload::server_ = nullptr;
std::string UpdateDownload::digest_;

TEST_F(UpdateDownload, DownloadsVerifiesAndReportsProgress) {
  // Upper case plus surrounding blanks and a newline exercise the accepted digest forms: any case,
  // with whitespace trimmed.
  std::string upper = digest_;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  auto done = fetch("/app.bin", "  " + upper + "\n");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, (updates() / "keyloft-0.9.1.bin").string());
  std::ifstream in(*done, std::ios::binary);
  // The file on disk is re-hashed with the system tool, independently of the download's own check.
  EXPECT_EQ(sha256sum({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}), digest_);
  EXPECT_EQ(temporaries(), 0);
  ASSERT_GE(events_.size(), 3u);
  // The first report comes before any byte arrives.
  EXPECT_EQ(events_.front().received, 0u);
  EXPECT_EQ(events_.back().received, kSize);
  // Progress must be strictly increasing, so a repeated report or one for an empty chunk fails
  // here.
  for (std::size_t i = 1; i < events_.size(); ++i) EXPECT_GT(events_[i].received, events_[i - 1].received);
  for (const auto& e : events_) EXPECT_EQ(e.total, kSize);
  EXPECT_EQ(server_->requests().back().headers.value("user-agent", ""), "keyloft/0.1 (update download)");

  // 150 of 300 gives 0.5. 400 of 300 is capped at 1.0. No total, or a total of 0, gives a null
  // fraction instead of a division.
  EXPECT_EQ(progress_payload(150, 300).dump(), R"({"bytesReceived":150,"bytesTotal":300,"fraction":0.5})");
  EXPECT_EQ(progress_payload(400, 300).dump(), R"({"bytesReceived":400,"bytesTotal":300,"fraction":1.0})");
  EXPECT_EQ(progress_payload(5, std::nullopt).dump(), R"({"bytesReceived":5,"bytesTotal":null,"fraction":null})");
  EXPECT_EQ(progress_payload(5, 0).dump(), R"({"bytesReceived":5,"bytesTotal":0,"fraction":null})");
}

TEST_F(UpdateDownload, WithoutDeclaredLengthTheHintOrNothingIsTheTotal) {
  // A hint of 0 counts as no total, so every event carries null. A hint of kSize becomes the total
  // when the server declares none.
  ASSERT_TRUE(fetch("/nolength.bin", digest_, "a.bin", 0));
  for (const auto& e : events_) EXPECT_EQ(e.total, std::nullopt);
  ASSERT_TRUE(fetch("/nolength.bin", digest_, "a.bin", kSize));
  for (const auto& e : events_) EXPECT_EQ(e.total, kSize);
}

TEST_F(UpdateDownload, TheBodyStopsAtTheExpectedSize) {
  // A hint below what arrives, a body past the ceiling without any size, and
  // a declared length far past the ceiling: each stops early, leaving nothing.
  const auto start = std::chrono::steady_clock::now();
  // A hint of 1234 caps a body that sends 300,000 bytes, so the download fails with "network" and
  // progress stops short.
  EXPECT_EQ(fetch("/nolength.bin", digest_, "a.bin", 1234).error(), "network");
  EXPECT_LT(events_.back().received, kSize);
  // The declared 50,000,000,000 bytes exceed the 2,000,000,000 ceiling, so the head is refused
  // before even the initial zero report.
  EXPECT_EQ(fetch("/lying.bin", digest_, "a.bin").error(), "network");
  EXPECT_TRUE(events_.empty()) << "refused at the head";
  // With no declared length, the 20,000,000 hint bounds the 50,000,000-byte stream. The 20 s check
  // confirms the download stops there rather than reading the whole stream.
  EXPECT_EQ(fetch("/huge.bin", digest_, "a.bin", 20'000'000).error(), "network");
  EXPECT_LE(events_.back().received, 20'000'000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // Each failed download removed its temporary file and created no final file.
  EXPECT_EQ(temporaries(), 0);
  EXPECT_FALSE(fs::exists(updates() / "a.bin"));
}

TEST_F(UpdateDownload, TwoDownloadsOfOneNameNeverShareBytes) {
  // A gets the right bytes, B (same name, same expected digest) other bytes:
  // B fails, and the file A names has A's digest, round after round.
  for (int round = 0; round < 12; ++round) {
    // Each download is spawned as its own coroutine on the shared runtime so that both transfer at
    // once. No progress sink is passed.
    auto start = [&](std::string target) {
      DownloadRequest request{server_->url(target), digest_, "same.bin", std::nullopt};
      return asio::co_spawn(
          runtime().context(),
          // (A pair: the future needs a default-constructible value.)
          [this, request]() -> asio::awaitable<std::pair<bool, std::string>> {
            auto got = co_await download_pending_update(http::default_client(), cancel_, request, nullptr);
            co_return got ? std::pair{true, *got} : std::pair{false, got.error()};
          },
          asio::use_future);
    };
    // Both routes drip 30,000-byte chunks every 3 ms, so the transfers overlap. other.bin is 7
    // bytes longer, so its digest never matches.
    auto a = start("/drip.bin");
    auto b = start("/other.bin");
    auto got_a = a.get();
    auto got_b = b.get();
    // A must succeed, and its file must still hash to the expected digest after B finished, which
    // shows B's bytes never reached it.
    ASSERT_TRUE(got_a.first) << "round " << round << ": " << got_a.second;
    EXPECT_EQ(got_b, std::pair(false, std::string("hash"))) << "round " << round;
    std::ifstream in(got_a.second, std::ios::binary);
    ASSERT_TRUE(in) << "round " << round;
    EXPECT_EQ(sha256sum({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}), digest_)
        << "round " << round;
    EXPECT_EQ(temporaries(), 0) << "round " << round;
    // The file is removed so the next of the twelve rounds starts with no final file.
    fs::remove(got_a.second);
  }
}

TEST_F(UpdateDownload, RefusesBadDigestsAndNamesBeforeTouchingFiles) {
  std::string not_hex = digest_;  // one letter outside the hex digits
  not_hex.front() = 'g';
  // The rejected digests are one digit short, one digit long, containing a non-hex letter, and
  // empty. Each must fail as "hash".
  for (const std::string& sha : {digest_.substr(1), digest_ + "0", not_hex, std::string()}) {
    EXPECT_EQ(failure("/app.bin", sha), "hash") << sha;
  }
  // Names with separators, "..", spaces, non-ASCII letters, or no characters at all are refused.
  // Letters, digits, "-", "." and "_" pass.
  const std::vector<std::pair<std::string, bool>> names = {{"keyloft-0.9.1_x86-64.bin", true},
                                                           {"..keyloft.bin", false},
                                                           {"a/b.bin", false},
                                                           {"a\\b.bin", false},
                                                           {"a..b.bin", false},
                                                           {"a b.bin", false},
                                                           {"", false},
                                                           {"é.bin", false}};
  for (const auto& [name, ok] : names) {
    EXPECT_EQ(valid_update_file_name(name), ok) << name;
    if (!ok) {
      // Each refused name must also fail the full download with "bad_name".
      EXPECT_EQ(failure("/app.bin", digest_, name), "bad_name") << name;
    }
  }
  // No updates folder exists afterwards, which shows the checks run before any file work.
  EXPECT_FALSE(fs::exists(updates()));
}

TEST_F(UpdateDownload, AWrongDigestLeavesNoFile) {
  fs::create_directories(updates());
  // A stale file already sits under the target name. It must be gone after the digest check fails.
  std::ofstream(updates() / "keyloft-0.9.1.bin") << "an older download";
  // 64 'a' characters form a well-formed digest that doesn't match the body, so the failure comes
  // after the transfer rather than at validation.
  EXPECT_EQ(failure("/app.bin", std::string(64, 'a')), "hash");
  EXPECT_FALSE(fs::exists(updates() / "keyloft-0.9.1.bin"));
  EXPECT_EQ(temporaries(), 0);
}

TEST_F(UpdateDownload, CancelStopsTheTransferButAnEarlierCancelIsForgotten) {
  // The download clears the flag when it starts, so this earlier cancel is forgotten and the
  // download succeeds.
  cancel_ = true;
  ASSERT_TRUE(fetch("/app.bin", digest_)) << "a cancel sent before the start has no effect";
  // /slow.bin sends 1,000 bytes every 10 ms, about 3 s in all, so a cancel at 300 ms lands
  // mid-transfer.
  std::thread canceller([this] {
    std::this_thread::sleep_for(300ms);
    cancel_ = true;
  });
  auto cancelled = fetch("/slow.bin", digest_);
  canceller.join();
  EXPECT_EQ(cancelled.error(), "cancelled");
  EXPECT_EQ(temporaries(), 0);
  EXPECT_FALSE(fs::exists(updates() / "keyloft-0.9.1.bin"));
  // Progress stopped short of the full body.
  EXPECT_LT(events_.back().received, kSize);
}

TEST_F(UpdateDownload, NetworkAndWriteFailures) {
  EXPECT_EQ(failure("/missing.bin", digest_), "network");
  EXPECT_EQ(failure("/to-file", digest_), "network") << "only http and https, redirects included";
  EXPECT_EQ(failure("file:///etc/hostname", digest_), "network");
  // Nothing listens on this port, so the connection fails.
  EXPECT_EQ(failure("http://127.0.0.1:" + std::to_string(http::testing::closed_port()) + "/x", digest_), "network");
  EXPECT_EQ(temporaries(), 0);
  fs::remove_all(updates());
  // A plain file occupies the updates folder's path, so creating the folder fails and the error
  // surfaces as "write:" plus the system's text.
  std::ofstream(updates()) << "a file where the folder belongs";
  auto blocked = failure("/app.bin", digest_);
  EXPECT_EQ(blocked.rfind("write:", 0), 0u) << blocked;
}

TEST(CancelDownload, SetsTheFlagAndKeepsItSet) {
  // This test uses the process-wide flag, so it starts from false and resets at the end to leave
  // later tests unaffected.
  keyloft::update_download_cancel_flag = false;
  keyloft::cancel_download_pending_update();
  EXPECT_TRUE(keyloft::update_download_cancel_flag.load());
  keyloft::cancel_download_pending_update();
  EXPECT_TRUE(keyloft::update_download_cancel_flag.load());
  keyloft::update_download_cancel_flag = false;
}

}  // namespace
}  // namespace keyloft::update
