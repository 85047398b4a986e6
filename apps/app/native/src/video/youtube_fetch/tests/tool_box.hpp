#pragma once
// Test support: a private HOME with the tools the video import looks for.
// yt-dlp is our fake (fixtures/fake-yt-dlp, told what to do through files
// beside it), ffmpeg is Debian's real one, qjs an empty file. PATH points
// nowhere useful, XDG_BIN_HOME at the tool folder, XDG_CACHE_HOME inside
// the private HOME.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test-support/scoped_env.hpp"

namespace keyloft::testing {

class ToolBox {
 public:
  ToolBox() {
    char pattern[] = "/tmp/kl-video-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(bin());
    env_.set("HOME", root_.string());
    env_.set("XDG_BIN_HOME", bin().string());
    env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
    env_.set("PATH", (root_ / "no-such-dir").string());
  }
  ~ToolBox() { std::filesystem::remove_all(root_); }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  std::filesystem::path cache() const { return root_ / "cache" / "com.keyloft.app"; }
  ScopedEnv& env() { return env_; }

  // yt-dlp (fake), ffmpeg (real) and qjs (empty) in the tool folder.
  void install_all() {
    install_ytdlp();
    std::filesystem::create_symlink("/usr/bin/ffmpeg", bin() / "ffmpeg");
    write(bin() / "qjs", "");
  }
  void install_ytdlp() {
    std::filesystem::copy_file(KEYLOFT_FAKE_YTDLP, bin() / "yt-dlp");
    std::filesystem::permissions(bin() / "yt-dlp", std::filesystem::perms::owner_all);
  }

  // What the fake does at a stage ("search", "probe", "download"):
  // part "out", "err", "code", "act" or (download) "make".
  void tell(const std::string& stage, const std::string& part, const std::string& text) {
    write(bin() / (stage + "." + part), text);
  }

  // The argument lists of every fake yt-dlp call so far.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(bin() / "calls.log");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<std::string> events_log() const {
    std::vector<std::string> out;
    std::ifstream in(bin() / "events.log");
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find(' ')));
    return out;
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  std::filesystem::path root_;
  ScopedEnv env_;
};

}  // namespace keyloft::testing
