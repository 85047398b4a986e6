// The program's entry point: process set-up, then start-up proper.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/run_app.hpp"

namespace {

// Descriptors 0, 1 and 2 must be open so no file we open later lands on them.
void ensure_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) std::abort();
    if (opened != fd) {
      if (dup2(opened, fd) < 0) std::abort();
      close(opened);
    }
  }
}

}  // namespace

int main() {
  // A write to a closed pipe or socket fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  ensure_standard_fds();
  keyloft::run_app();
}
