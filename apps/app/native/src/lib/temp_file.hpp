#pragma once
// A download's own temporary file beside its target: created exclusively
// under a fresh hidden name (".kl-<random>.partial"), so two downloads of one
// target never share bytes and a stale file or link of that name is never
// opened. The caller writes, checks, and renames it onto the target, or
// removes it. Blocking.

#include <filesystem>

namespace keyloft {

struct TempFile {
  std::filesystem::path path;
  int fd = -1;    // open for writing (close-on-exec); -1 on failure
  int error = 0;  // the system's error number when fd is -1
};

// Mode 0666 before the umask.
TempFile create_temp_beside(const std::filesystem::path& target);

}  // namespace keyloft
