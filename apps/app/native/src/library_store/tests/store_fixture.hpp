/*
 * Each test gets its own folder under the system temp directory, named from the process id and a
 * random number, and set as XDG_CACHE_HOME through a ScopedEnv that restores it afterwards.
 * saved() names the library root inside that folder, and plant writes raw bytes there after
 * creating the folders it needs. TearDown first gives the owner full rights again on the root and
 * the five source folders, in case a test took them away, so that remove_all can delete
 * everything.
 */
#pragma once
// Test support: a private XDG_CACHE_HOME for each test, with helpers to
// plant and read files in the saved library.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "lib/testing/scoped_env.hpp"

namespace keyloft::library::testing {

namespace fs = std::filesystem;

class PrivateCache : public ::testing::Test {
 public:
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 protected:
  void SetUp() override {
    std::random_device rd;
    cache_ = fs::temp_directory_path() / ("keyloft-lib-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(cache_);
    env_.set("XDG_CACHE_HOME", cache_.string());
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(saved(), fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto s : {"bitmidi", "archive", "local", "recorded", "youtube"})
      fs::permissions(saved() / s, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(cache_, ec);
  }

  fs::path saved() const { return cache_ / "com.keyloft.app" / "midi-saved"; }
  fs::path plant(const std::string& source, const std::string& name, const std::string& bytes) {
    fs::create_directories(saved() / source);
    // The stream is a temporary, so it is flushed and closed before the path is returned.
    std::ofstream(saved() / source / name, std::ios::binary) << bytes;
    return saved() / source / name;
  }
  fs::path cache_;
  keyloft::testing::ScopedEnv env_;
};

// A real Standard MIDI File from a Debian package (mma's examples).
inline std::string debian_midi(const char* name = "after/after.mid") {
  return PrivateCache::read(fs::path("/usr/share/doc/mma/examples") / name);
}

}  // namespace keyloft::library::testing
