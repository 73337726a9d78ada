// A temporary folder per test, removed afterwards.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace config_test {

// Creates a unique folder under the system temporary path at construction and removes it with all
// its contents at destruction.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "corvanta-config-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX of templ in place and returns that buffer.
    path_ = mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Owner permissions are restored first, so a folder a test made unreadable or unwritable can
    // still be removed; errors land in ec and are ignored.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// If stat fails, st stays zeroed and the result is 0.
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  return st.st_mode & 07777;
}

}  // namespace config_test
