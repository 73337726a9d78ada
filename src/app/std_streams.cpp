#include "app/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace app {

void OpenStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, as the ones below it are open.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) return;  // nothing better to offer
    if (null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

}  // namespace app
