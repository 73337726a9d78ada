// A throw-away folder that stands in for the machine's root: tests write the
// /proc and /sys files they need and point the facility at it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class FixtureTree {
 public:
  FixtureTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sysstat-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~FixtureTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  const std::string& root() const { return root_; }

  void Write(const std::string& rel, const std::string& content) const {
    std::filesystem::path path = root_ + rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(root_ + rel); }

 private:
  std::string root_;
};
