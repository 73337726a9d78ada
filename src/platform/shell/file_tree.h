// A read-only tree of files carried inside the executable. The build
// generates the data (tools/embed.cpp) from a folder such as frontend/dist;
// nothing is read from disk at run time.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct EmbeddedFile {
  std::string_view path;  // '/'-separated, no leading '/': "frontend/dist/index.html"
  std::string_view data;  // static storage; lives as long as the process
};

class FileTree {
 public:
  FileTree() = default;
  FileTree(std::initializer_list<EmbeddedFile> files);

  // The file's bytes, or nullptr when the tree has no file at `path`.
  const std::string_view* Find(std::string_view path) const;

  // Every path, in byte order.
  std::vector<std::string_view> Paths() const;

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

}  // namespace shell
