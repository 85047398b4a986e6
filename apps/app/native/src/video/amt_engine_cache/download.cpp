/*
 * Fetches each missing or invalid Transkun model file in table order and verifies it before it
 * counts. ensure_transkun first scans the folder, keeping valid files and deleting invalid ones
 * together with their leftover partial. It then calls fetch_file for each file still invalid,
 * passing the running byte total so progress continues across files. fetch_file drives one HTTP
 * request whose head and body callbacks land in a Transfer: the head opens a unique temporary file
 * beside the target, and each body chunk is sniffed, written and reported. Afterwards the
 * Transfer's flags choose the error, and a complete file is synced, renamed into place and checked
 * again.
 */
#include "video/amt_engine_cache/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "video/amt_engine_cache/model_files.hpp"
#include "lib/files.hpp"
#include "lib/numeric.hpp"
#include "lib/text.hpp"
#include "video/youtube_errors/reasons.hpp"

namespace keyloft::amt_engine_cache {

namespace fs = std::filesystem;

namespace {

// Up to 64 leading bytes are collected for sniffing, and they are judged only once at least 16
// have arrived. For example, a first chunk of 10 bytes waits for more data before the check.
constexpr std::size_t kSniffBytes = 64;
constexpr std::size_t kSniffFrom = 16;

// failed marks local file-system trouble; unusable marks anything wrong with what the server sent.
Err failed() { return Err{std::string(youtube_errors::kFailed)}; }
Err unusable() { return Err{std::string(youtube_errors::kAmtEngine)}; }

// transkun.onnx -> transkun.partial: the shared temporary name of earlier
// versions, removed with an invalid file.
fs::path partial_for(const fs::path& file) {
  fs::path partial = file;
  partial.replace_extension("partial");
  return partial;
}

// Drops both the target and any old partial, so a fresh fetch starts from nothing.
void remove_with_partial(const fs::path& file) {
  remove_file_if_exists(file);
  remove_file_if_exists(partial_for(file));
}

class Progress {
 public:
  explicit Progress(const ProgressSink& sink) : sink_(sink) {}
  void report(std::uint64_t done) const {
    // Without a sink nothing is reported. With a total of 0, progress_payload gives no payload and
    // nothing is sent either.
    if (!sink_) return;
    if (auto payload = progress_payload(done, kTranskunTotalBytes)) sink_(*payload);
  }

 private:
  // This is a reference, so the sink must outlive the Progress. ensure_transkun keeps both in its
  // own frame.
  const ProgressSink& sink_;
};

// One file's transfer into its partial file; the callbacks run on the
// client's transfer thread.
struct Transfer {
  fs::path partial;
  std::uint64_t done_before = 0;
  // on_body dereferences this without a check, so it must be set before the fetch starts.
  const Progress* progress = nullptr;

  int fd = -1;
  // Each flag records why a callback returned false, so fetch_file can choose the error code and
  // cleanup that fit.
  bool bad_status = false;
  bool open_failed = false;
  bool write_failed = false;
  bool refused_content = false;
  std::string sniff;
  std::uint64_t written = 0;

  // The destructor closes the descriptor on every early return from fetch_file.
  ~Transfer() { close_file(); }
  void close_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  bool on_head(const http::Head& head, const fs::path& final_path) {
    // Any status outside 200–299, such as 404, refuses the body before any file is made.
    if (head.status < 200 || head.status > 299) {
      bad_status = true;
      return false;
    }
    // Its own temporary file: another fetch of the same file at the same
    // time writes elsewhere, and the rename replaces a file whole.
    std::filesystem::path temp;
    fd = create_unique_temp_beside(final_path, temp);
    if (fd < 0) {
      open_failed = true;
      return false;
    }
    // The path is stored only on success, so an empty partial means no temporary file was created.
    partial = std::move(temp);
    return true;
  }

  bool on_body(std::span<const std::uint8_t> chunk) {
    if (chunk.empty()) return true;
    if (sniff.size() < kSniffBytes) {
      // Only the first 64 bytes are sniffed. For example, chunks of 40 and 40 are checked at 40
      // bytes and again at 64, and later chunks skip the check.
      std::size_t take = std::min(kSniffBytes - sniff.size(), chunk.size());
      sniff.append(reinterpret_cast<const char*>(chunk.data()), take);
      if (sniff.size() >= kSniffFrom && (looks_like_html(sniff) || starts_with_lfs_pointer(sniff))) {
        refused_content = true;
        // Returning false stops the transfer. fetch_file then closes and removes the partial.
        return false;
      }
    }
    const std::uint8_t* data = chunk.data();
    std::size_t left = chunk.size();
    // write may store fewer bytes than asked, so the loop runs until the chunk is gone. An EINTR
    // is retried, while an error or a zero-byte write fails the transfer.
    while (left > 0) {
      ssize_t n = ::write(fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_failed = true;
        return false;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    // The chunk counts only after all of it is written. The report includes earlier files: for
    // example, 5,000 bytes done before plus 1,200 written reports 6,200.
    written += chunk.size();
    progress->report(saturating_add(done_before, written));
    return true;
  }
};

asio::awaitable<Result<void>> fetch_file(http::Client& client, const EnsureOptions& options, const fs::path& dir,
                                         const TranskunModelFile& file, std::uint64_t done, const Progress& progress) {
  const fs::path final_path = dir / file.name;
  Transfer transfer;
  transfer.done_before = done;
  transfer.progress = &progress;

  http::Request request;
  // The file name is appended to the base URL, with download=true as the query.
  request.url = options.base_url + "/" + std::string(file.name) + "?download=true";
  request.user_agent = std::string(kUserAgent);
  request.total_timeout = options.request_timeout;
  request.max_body_bytes = file.size;  // the table's size: a longer body stops there
  // (Named locals: GCC 12 destroys temporaries inside a co_await expression twice.)
  http::HeadSink on_head = [&](const http::Head& head) { return transfer.on_head(head, final_path); };
  http::BodySink on_body = [&](std::span<const std::uint8_t> chunk) { return transfer.on_body(chunk); };
  auto got = co_await client.fetch(std::move(request), std::move(on_head), std::move(on_body));
  if (!got) co_return unusable();  // the client could not be built
  const http::Outcome& outcome = *got;
  // A missing head or a bad status both mean the server didn't supply the file.
  if (!outcome.head || transfer.bad_status) co_return unusable();
  // Creating the temporary file failed, which is a local problem, and no file exists to remove.
  if (transfer.open_failed) co_return failed();
  if (transfer.refused_content) {
    transfer.close_file();
    remove_file_if_exists(transfer.partial);
    co_return unusable();
  }
  if (transfer.write_failed) {
    transfer.close_file();
    remove_file_if_exists(transfer.partial);
    co_return failed();
  }
  // Covers a transport failure or a stopped transfer. partial is empty when the head never created
  // a file.
  if (outcome.failure || outcome.stopped) {
    transfer.close_file();
    if (!transfer.partial.empty()) remove_file_if_exists(transfer.partial);
    co_return unusable();
  }

  // Flushes the file to disk before the rename, retrying only on EINTR.
  while (::fsync(transfer.fd) != 0 && errno == EINTR) {
  }
  transfer.close_file();
  // Only a file of exactly the table's size is renamed. For example, 900 of 1,000 bytes is deleted
  // and reported as unusable.
  if (transfer.written != file.size) {
    remove_file_if_exists(transfer.partial);
    co_return unusable();
  }
  std::error_code ec;
  // The rename replaces any file at the target as a whole, so a reader sees either the old file or
  // the new one.
  fs::rename(transfer.partial, final_path, ec);
  if (ec) {
    remove_file_if_exists(transfer.partial);
    co_return failed();
  }
  // The file is checked again after the rename, where small files are also read in full for HTML
  // or an LFS pointer.
  if (!transkun_file_is_valid(final_path, file.size)) {
    remove_file_if_exists(final_path);
    co_return unusable();
  }
  co_return Result<void>{};
}

}  // namespace

std::optional<nlohmann::ordered_json> progress_payload(std::uint64_t done, std::uint64_t total) {
  // A zero total yields no payload instead of a division by zero.
  if (total == 0) return std::nullopt;
  nlohmann::ordered_json payload;
  // For example, 3 of 4 gives 0.75, and any overshoot is capped at 1.0.
  payload["progress"] = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  return payload;
}

asio::awaitable<Result<nlohmann::ordered_json>> ensure_transkun(http::Client& client, ProgressSink sink,
                                                                EnsureOptions options) {
  // The folder is created first. If that fails, its error ends the run before any progress is
  // reported.
  auto dir = ensure_transkun_model_dir();
  if (!dir) co_return Err{dir.error()};
  const Progress progress(sink);

  nlohmann::ordered_json already = nlohmann::ordered_json::array();
  nlohmann::ordered_json downloaded = nlohmann::ordered_json::array();
  std::uint64_t done = 0;
  // First pass: valid files add their size to done, and invalid ones are deleted with their
  // partial.
  for (const auto& file : kTranskunModelFiles) {
    const fs::path path = *dir / file.name;
    if (transkun_file_is_valid(path, file.size)) {
      already.push_back(std::string(file.name));
      done = saturating_add(done, file.size);
    } else {
      remove_with_partial(path);
    }
  }
  // One report goes out before any transfer, giving the cached share, for example 0 when nothing
  // is cached.
  progress.report(done);

  if (already.size() < kTranskunModelFiles.size()) {
    for (const auto& file : kTranskunModelFiles) {
      // The same validity check as the first pass selects the files to fetch.
      if (transkun_file_is_valid(*dir / file.name, file.size)) continue;
      auto fetched = co_await fetch_file(client, options, *dir, file, done, progress);
      // The first file that fails ends the whole run, and files fetched before it stay in place.
      if (!fetched) co_return Err{fetched.error()};
      downloaded.push_back(std::string(file.name));
      done = saturating_add(done, file.size);
      progress.report(done);
    }
  }
  // A final report of the full total, so the sink ends at 1 even when every file was already
  // cached.
  progress.report(kTranskunTotalBytes);

  nlohmann::ordered_json answer;
  answer["dir"] = utf8_lossy(dir->string());
  answer["alreadyCached"] = std::move(already);
  answer["downloaded"] = std::move(downloaded);
  co_return answer;
}

}  // namespace keyloft::amt_engine_cache
