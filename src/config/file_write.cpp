#include "config/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace config {

namespace {

utils::Status Failure(const char* op, const std::string& path, int err) {
  return utils::Unexpected(std::string(op) + " " + path + ": " + ErrnoText(err));
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates an unused temporary file beside `target` with `mode`.
int CreateTemp(const std::string& target, mode_t mode, std::string& temp_path, int& err) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix = Folder(target) + "/." + BaseName(target) + ".tmp-" +
                             std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path = prefix + std::to_string(counter.fetch_add(1));
    const int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  err = errno;
  return -1;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename has happened either way
  close(fd);
}

}  // namespace

std::string ErrnoText(int err) {
  const char* desc = strerrordesc_np(err);
  std::string text = desc != nullptr ? desc : "errno " + std::to_string(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

utils::Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_file_mode) {
  // Write through a symbolic link, so a settings file kept elsewhere and
  // linked into place stays where it is.
  std::string target = path;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }

  mode_t mode = new_file_mode;
  bool keep_mode = false;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Failure("open", path, EISDIR);
    mode = st.st_mode & 07777;
    keep_mode = true;
  }

  std::string temp;
  int err = 0;
  const int fd = CreateTemp(target, mode, temp, err);
  if (fd < 0) return Failure("open", path, err);

  auto abandon = [&](const char* op, int e) {
    close(fd);
    unlink(temp.c_str());
    return Failure(op, path, e);
  };
  // The mask applied at creation must not narrow an existing file's bits.
  if (keep_mode && fchmod(fd, mode) != 0) return abandon("chmod", errno);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return abandon("sync", errno);
  if (close(fd) != 0) {
    const int e = errno;
    unlink(temp.c_str());
    return Failure("close", path, e);
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    unlink(temp.c_str());
    return Failure("rename", path, e);
  }
  SyncFolder(Folder(target));
  return utils::Ok();
}

}  // namespace config
