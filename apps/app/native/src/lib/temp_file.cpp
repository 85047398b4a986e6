/*
 * Creates a temporary file beside the target under a hidden random name, using exclusive creation
 * and retrying opens interrupted by signals. Only an already-taken name leads to another try, up
 * to 16, and on failure the path is cleared.
 */
#include "lib/temp_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace keyloft {

TempFile create_temp_beside(const std::filesystem::path& target) {
  std::random_device rd;
  TempFile temp;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char tag[20];
    std::snprintf(tag, sizeof tag, "%08x%08x", rd(), rd());
    temp.path = target.parent_path() / (std::string(".kl-") + tag + ".partial");
    do {
      temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (temp.fd < 0 && errno == EINTR);
    if (temp.fd >= 0) return temp;
    temp.error = errno;
    if (temp.error != EEXIST) break;
  }
  temp.path.clear();
  return temp;
}

}  // namespace keyloft
