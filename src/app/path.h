// Path and folder helpers shared by the folder step and the log folder:
// lexical joining and cleaning, folder creation with every missing parent,
// symbolic link resolution, and the "op path: reason" error texts.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace app {

// The lexically shortest path equal to `path`: one separator between
// elements, no "." elements, ".." resolved against the element before it
// (and dropped directly under the root), no trailing separator. An empty
// path becomes ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; "" when all
// elements are empty.
std::string JoinPath(std::initializer_list<std::string_view> elements);

// The parent folder of a cleaned path ("." for a bare name, "/" for "/x").
std::string DirName(std::string_view path);

// The system's reason for an errno value, starting in lower case
// ("not a directory", "permission denied").
std::string ErrnoText(int errnum);

// "<op> <path>: <reason>", the text of every failed file operation.
utils::Error PathError(std::string_view op, std::string_view path, int errnum);

// Creates `path` and every missing parent with permission bits `mode`
// (before the file-creation mask). A folder that exists already is left
// alone. Something other than a folder at the path or at a parent fails
// with "mkdir <that path>: not a directory"; a refused creation with
// "mkdir <path>: <reason>".
utils::Status MkdirAll(const std::string& path, unsigned mode = 0755);

// `path` with every symbolic link resolved and the result cleaned. A
// relative path stays relative to the working folder. A missing element
// fails with "lstat <prefix>: no such file or directory".
utils::Result<std::string> EvalSymlinks(const std::string& path);

}  // namespace app
