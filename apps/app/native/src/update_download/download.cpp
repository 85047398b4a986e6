// asio allocates coroutine frames with its own operator new/delete pair;
// GCC 12 cannot see that and warns at the end of some coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "update_download/download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "lib/files.hpp"
#include "lib/numeric.hpp"
#include "lib/text.hpp"

namespace keyloft {

// Shared by the download command and the cancel command. A download clears it when it starts, so a
// cancel sent before a download begins has no effect on it.
std::atomic<bool> update_download_cancel_flag{false};

void cancel_download_pending_update() { update_download_cancel_flag.store(true, std::memory_order_seq_cst); }

}  // namespace keyloft

namespace keyloft::update {

namespace fs = std::filesystem;

namespace {

// The system's text for an error number, as "Permission denied (os error 13)".
std::string system_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string write_error(int error) { return "write:" + system_text(error); }

// SHA-256 over the bytes as they are written. hex() finalises the context, so it is called once;
// it yields lowercase hex, the same form as the normalised expected hash.
struct Digest {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  Digest() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void update(std::span<const std::uint8_t> bytes) { EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      // High nibble first, then low nibble, two characters per byte.
      text.push_back(kHex[out[i] >> 4]);
      text.push_back(kHex[out[i] & 15]);
    }
    return text;
  }
};

// What the transfer's callbacks leave for the coroutine.
struct Transfer {
  // Stays empty until the response head is accepted; fail uses that to know whether there is a
  // temporary file to remove.
  fs::path partial;
  int fd = -1;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  Digest digest;
  std::optional<std::string> error;  // set when a callback stopped the transfer
  // Shared through a shared_ptr by both callbacks and the coroutine. Any exit that leaves the
  // descriptor open has it closed here.
  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }
};

// Repeats the write after EINTR and after short writes. A write that returns zero is reported as
// EIO, so the caller always gets a nonzero error.
bool write_all(int fd, std::span<const std::uint8_t> bytes, int& error) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Only ASCII letters, digits, '-', '.' and '_' are allowed, with no "..", so the name cannot
// contain a path separator or point to a parent directory. For example, "app-1.2.tar.gz" passes
// and "a..b" fails.
bool valid_update_file_name(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The fraction is capped at 1 and is null when the total is unknown or zero. For example, 512 of
// 2048 bytes gives 0.25.
nlohmann::ordered_json progress_payload(std::uint64_t received, std::optional<std::uint64_t> total) {
  nlohmann::ordered_json j;
  j["bytesReceived"] = received;
  j["bytesTotal"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
  if (total && *total > 0) {
    j["fraction"] = std::min(1.0, static_cast<double>(received) / static_cast<double>(*total));
  } else {
    j["fraction"] = nullptr;
  }
  return j;
}

// Validates the request, removes older files, streams the body to a unique temporary file while
// hashing it, then syncs the file, checks the hash and renames it into place. Failures are
// "cancelled", "hash", "bad_name", "network" or "write:" followed by the system's text.
asio::awaitable<Result<std::string>> download_pending_update(http::Client& client, std::atomic<bool>& cancel,
                                                             DownloadRequest request, ProgressSink progress,
                                                             std::chrono::milliseconds timeout) {
  // The flag is cleared first so an earlier cancel does not stop this download; the check right
  // after only catches a cancel that arrives in between.
  cancel.store(false);
  if (cancel.load()) co_return Err{"cancelled"};
  // The expected hash is trimmed and lowercased, then must be exactly 64 hex characters.
  std::string expected(trim(request.sha256));
  for (char& c : expected)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (expected.size() != 64 || expected.find_first_not_of("0123456789abcdef") != std::string::npos)
    co_return Err{"hash"};
  if (!valid_update_file_name(request.file_name)) co_return Err{"bad_name"};

  auto cache = app_cache_dir();
  if (!cache) co_return Err{"write:" + cache.error()};
  const fs::path dir = *cache / std::string(cache_layout::kUpdates);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) co_return Err{"write:" + system_text(ec.value())};
  const fs::path dest = dir / request.file_name;
  auto transfer = std::make_shared<Transfer>();
  // An older file of the name goes (so it never survives a new download);
  // the bytes go to this download's own temporary file, so another download
  // of the same name at the same time can neither read nor replace them.
  remove_file_if_exists(dir / (request.file_name + ".partial"));
  remove_file_if_exists(dest);

  // A hint of zero is treated as no hint.
  const std::optional<std::uint64_t> hint =
      request.bytes_hint && *request.bytes_hint > 0 ? request.bytes_hint : std::nullopt;
  // (Named locals: GCC 12 mishandles temporaries inside a co_await expression.)
  http::HeadSink on_head = [transfer, hint, &progress, &dest](const http::Head& head) {
    // A status outside 2xx stops the transfer without setting an error, so the download ends up
    // reported as "network".
    if (head.status < 200 || head.status > 299) return false;
    // The total is the response's Content-Length when it is positive, otherwise the hint.
    transfer->total = head.content_length && *head.content_length > 0 ? head.content_length : hint;
    std::filesystem::path temp;
    const int fd = create_unique_temp_beside(dest, temp);
    if (fd < 0) {
      transfer->error = write_error(errno);
      return false;
    }
    transfer->partial = std::move(temp);
    transfer->fd = fd;
    if (progress) progress(0, transfer->total);
    return true;
  };
  // Cancellation is checked before each non-empty chunk is written, so a cancel takes effect at
  // the next chunk.
  http::BodySink on_body = [transfer, &cancel, &progress](std::span<const std::uint8_t> chunk) {
    if (chunk.empty()) return true;
    if (cancel.load()) {
      transfer->error = "cancelled";
      return false;
    }
    int error = 0;
    if (!write_all(transfer->fd, chunk, error)) {
      transfer->error = write_error(error);
      return false;
    }
    transfer->digest.update(chunk);
    transfer->received = saturating_add(transfer->received, chunk.size());
    if (progress) progress(transfer->received, transfer->total);
    return true;
  };
  // The body stops at the size the manifest gave, else at kMaxUpdateBytes.
  http::Request get{request.url, std::string(kUserAgent), timeout, &cancel, hint.value_or(kMaxUpdateBytes)};
  auto got = co_await client.fetch(std::move(get), std::move(on_head), std::move(on_body));

  // Closes the descriptor and removes the temporary file if one was created, so a failed download
  // leaves nothing behind.
  auto fail = [&](std::string code) -> Result<std::string> {
    if (transfer->fd >= 0) {
      ::close(transfer->fd);
      transfer->fd = -1;
    }
    if (!transfer->partial.empty()) remove_file_if_exists(transfer->partial);
    return Err{std::move(code)};
  };
  if (!got) co_return fail("network");
  if (transfer->error) co_return fail(*transfer->error);
  // A transfer that stopped only because the flag was set is reported as cancelled, not as a
  // network error.
  if (got->stopped && cancel.load()) co_return fail("cancelled");
  // Also fails when the head was never accepted, since no temporary file exists then.
  if (!got->complete() || transfer->fd < 0) co_return fail("network");

  // The sync is repeated only while it is interrupted by a signal.
  while (::fsync(transfer->fd) != 0 && errno == EINTR) {
  }
  ::close(transfer->fd);
  transfer->fd = -1;
  if (cancel.load()) co_return fail("cancelled");
  // A mismatch removes the temporary file, so no unverified bytes reach dest.
  if (transfer->digest.hex() != expected) co_return fail("hash");
  // The temporary file is created beside dest, so the rename replaces dest within one directory.
  if (::rename(transfer->partial.c_str(), dest.c_str()) != 0) co_return fail(write_error(errno));
  std::string path = dest.string();
  co_return path;
}

namespace commands {

// Each progress callback becomes one progress event on the app. The download uses the global
// cancel flag and the default timeout.
asio::awaitable<shell::Answer> download_pending_update(const CommandArgs& args, shell::AppHandle& app) {
  DownloadRequest request{args.text("url"), args.text("sha256"), args.text("fileName"), args.u64_or_null("bytesHint")};
  ProgressSink progress = [&app](std::uint64_t received, std::optional<std::uint64_t> total) {
    app.emit(std::string(kProgressEvent), progress_payload(received, total));
  };
  auto done = co_await update::download_pending_update(http::default_client(), update_download_cancel_flag,
                                                       std::move(request), std::move(progress));
  co_return done ? shell::Answer::success(*done) : shell::Answer::failure(done.error());
}

// The running download notices the flag at its next chunk or after fetch returns.
shell::Answer cancel_download_pending_update(const CommandArgs&, shell::AppHandle&) {
  keyloft::cancel_download_pending_update();
  return shell::Answer::success(nullptr);
}

}  // namespace commands

}  // namespace keyloft::update
