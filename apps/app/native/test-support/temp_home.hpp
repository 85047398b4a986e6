#pragma once
// Test support: a fresh folder per test standing in for the user's home,
// with HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME pointing into it for the
// object's life (the earlier values come back afterwards). The folder is
// removed at the end.
//
//   keyloft::testing::TempHome home;  // home.home(), home.cache(), home.config()

#include <filesystem>

#include "test-support/scoped_env.hpp"

namespace keyloft::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }  // holds home/ and cache/
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path cache() const { return root_ / "cache"; }
  std::filesystem::path config() const { return home() / ".config"; }
  std::filesystem::path app_cache() const;  // cache()/<application identifier>
  ScopedEnv& env() { return env_; }

 private:
  std::filesystem::path root_;
  ScopedEnv env_;
};

}  // namespace keyloft::testing
