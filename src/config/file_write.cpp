#include "config/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/temp_files.h"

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
  // A link is written through, dangling or not, so a settings file kept
  // elsewhere and linked into place stays where it is and the link stays a
  // link. Failures then name the file that could not be written.
  const app::LinkEnd end = app::FollowLinks(path);
  if (end.err != 0) return Failure("open", end.path, end.err);
  const std::string& target = end.path;

  mode_t mode = new_file_mode;
  bool keep_mode = false;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Failure("open", target, EISDIR);
    mode = st.st_mode & 07777;
    keep_mode = true;
  }

  // Saves that were interrupted leave their temporaries behind.
  app::RemoveStaleTemporaries(target);
  std::string temp;
  const int fd = app::CreateTemporary(target, mode, temp);
  if (fd < 0) return Failure("open", target, errno);

  auto abandon = [&](const char* op, int e) {
    close(fd);
    unlink(temp.c_str());
    app::ReleaseTemporary(temp);
    return Failure(op, target, e);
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
    app::ReleaseTemporary(temp);
    return Failure("close", target, e);
  }
  const int renamed = rename(temp.c_str(), target.c_str());
  const int rename_err = errno;
  if (renamed != 0) unlink(temp.c_str());
  app::ReleaseTemporary(temp);
  if (renamed != 0) return Failure("rename", target, rename_err);
  SyncFolder(Folder(target));
  return utils::Ok();
}

}  // namespace config
