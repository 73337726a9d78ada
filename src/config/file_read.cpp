/*
 * Reads a whole settings file while enforcing a byte bound. The file's reported size is checked up
 * front, and the running total is checked after every read.
 */
#include "config/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/file_write.h"

namespace config {

namespace {

std::string TooLarge(const std::string& path, size_t max_bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  // A bound of 1048576 reads "1 MiB"; a bound of 1000 reads "1000 bytes".
  const std::string bound = max_bytes % kMiB == 0 ? std::to_string(max_bytes / kMiB) + " MiB"
                                                  : std::to_string(max_bytes) + " bytes";
  return "read " + path + ": the file is larger than " + bound;
}

}  // namespace

utils::Result<std::string> ReadFileBounded(const std::string& path, size_t max_bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utils::Unexpected("open " + path + ": " + ErrnoText(errno));
  struct stat st {};
  // Only a regular file's st_size is trusted. If fstat fails, st stays zeroed, S_ISREG is false,
  // and the loop below is the only check.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > max_bytes) {
    close(fd);
    return utils::Unexpected(TooLarge(path, max_bytes));
  }
  std::string text;
  if (S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is simply retried.
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int err = errno;
      close(fd);
      return utils::Unexpected("read " + path + ": " + ErrnoText(err));
    }
    // The bound is checked before appending. With a 1 MiB bound, a pipe delivering 1048577 bytes
    // fails on the chunk that would pass 1048576.
    if (text.size() + static_cast<size_t>(n) > max_bytes) {
      close(fd);
      return utils::Unexpected(TooLarge(path, max_bytes));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace config
