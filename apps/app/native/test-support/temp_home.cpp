/*
 * Makes a uniquely named folder under the system temp directory with mkdtemp and creates the home,
 * config and cache folders in it. The destructor restores the environment before deleting the
 * folder.
 */
#include "test-support/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "keyloft/product.hpp"

namespace keyloft::testing {

namespace fs = std::filesystem;

TempHome::TempHome() {
  std::string tmpl = (fs::temp_directory_path() / "kl-home-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a temporary home");
  root_ = tmpl;
  fs::create_directories(config());
  fs::create_directories(cache());
  env_.set("HOME", home().string());
  env_.set("XDG_CACHE_HOME", cache().string());
  env_.set("XDG_CONFIG_HOME", config().string());
}

TempHome::~TempHome() {
  env_.restore();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

fs::path TempHome::app_cache() const { return cache() / std::string(product::kIdentifier); }

}  // namespace keyloft::testing
