// Reading a settings file whole, with a bound on its size: a file of any
// size is refused at once instead of being read until memory runs out.
#pragma once

#include <cstddef>
#include <string>

#include "utils/result.h"

namespace config {

// The bound on "config.yaml" and "notify.yaml".
inline constexpr size_t kMaxSettingsFileBytes = size_t{1} << 20;

// The whole content of `path`. A file of more than `max_bytes` bytes fails
// with "read <path>: the file is larger than <N> MiB" (or bytes, for a bound
// that is no whole number of MiB) without being read further; the bound is
// checked on the file's size and again while reading, for files whose size
// says nothing (pipes, devices, files that grow). Other failures:
// "open <path>: <reason>", "read <path>: <reason>".
utils::Result<std::string> ReadFileBounded(const std::string& path, size_t max_bytes);

}  // namespace config
