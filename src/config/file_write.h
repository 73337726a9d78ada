// Replacing a settings file whole, never leaving it half-written.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "utils/result.h"

namespace config {

// Writes `data` to a temporary file in the same folder, flushes it to the
// storage device and renames it over `path`. A file that exists keeps its
// permission bits; a new one is created with `new_file_mode` (before the
// process's file-creation mask). A symbolic link, valid or dangling, is
// written through and stays a link: the end of its chain of links is
// replaced or created (see app::FollowLinks). Temporaries that interrupted
// saves of the same file left behind are removed first. On failure the old
// file is untouched and no temporary file stays.
// Error texts name the file written, the link's end for a link:
// "open <path>: <reason>", "write ...", "sync ...", "rename ...".
utils::Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_file_mode);

// The system's text for an errno value, as error texts carry it ("permission
// denied", "no such file or directory").
std::string ErrnoText(int err);

}  // namespace config
