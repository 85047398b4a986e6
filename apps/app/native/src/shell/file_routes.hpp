#pragma once
// File routes: GET paths under "/__keyloft__/" whose file the application
// names at start-up, so a page can fetch large bytes as a stream instead of
// a base64 command answer. The shell knows no feature: a route is a path
// prefix, the command whose permission it shares, and a resolver turning
// the rest of the path into a file it opened (after its own checks, so
// what is served is what was checked) or an error text. The shell opens
// nothing by name. Main thread only.

#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace keyloft::shell {

// An open file descriptor, closed by its last owner.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Hands the descriptor to a new owner.
  int release() { return std::exchange(fd_, -1); }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// What a resolver answers: a file to stream, or (no file) the error text
// the page gets as a 404 body, in the words the command would use.
struct FileTarget {
  FileHandle file;
  std::string error;
};

struct FileRoute {
  std::string prefix;   // starts "/__keyloft__/" and ends "/"; the rest of the path is the name
  std::string command;  // the command whose permission and sender rules the route shares
  std::function<FileTarget(std::string_view name)> resolve;
};

// The outcome of one GET the routes claim: 200 with a file, 403 (refused
// caller) or 404 (the resolver's error) with a text.
struct FileAnswer {
  unsigned status = 404;
  FileHandle file;
  std::string text;
};

}  // namespace keyloft::shell
