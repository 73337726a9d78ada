/*
 * Keeps the embedded files in a path-keyed map; its transparent comparator lets Find search by
 * string_view, and Paths returns the keys in byte order.
 */
#include "platform/shell/file_tree.h"

namespace shell {

FileTree::FileTree(std::initializer_list<EmbeddedFile> files) {
  // emplace keeps the first entry when a path repeats.
  for (const auto& f : files) files_.emplace(std::string(f.path), f.data);
}

const std::string_view* FileTree::Find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> FileTree::Paths() const {
  std::vector<std::string_view> out;
  out.reserve(files_.size());
  for (const auto& [path, data] : files_) out.push_back(path);
  return out;
}

}  // namespace shell
