// Where a whole-file save of a settings file really writes, and the
// temporary files such saves use: ".<name>.tmp-<pid>-<n>" beside the file
// they replace, named after the writing process so that a later process can
// tell an abandoned one from one that is still being written.
#pragma once

#include <sys/types.h>

#include <string>

namespace app {

// The file a write to `path` lands in: `path` itself, or, when `path` is a
// symbolic link, the end of its chain of links, which need not exist yet (a
// dangling link gives the file it names). Relative link targets are taken
// relative to the link's folder. `err` is 0, or the errno of a lookup that
// failed for another reason than absence (ELOOP after 40 links); `path`
// then names the file the lookup failed on.
struct LinkEnd {
  std::string path;
  int err = 0;
};
LinkEnd FollowLinks(const std::string& path);

// Creates a new temporary file for `target` in `target`'s folder, opened
// write-only and close-on-exec with `mode` (before the file-creation mask).
// Returns the descriptor and sets `temp_path`, or returns -1 with errno set.
// Until ReleaseTemporary, no sweep of this process removes the file.
int CreateTemporary(const std::string& target, mode_t mode, std::string& temp_path);

// Ends the protection of a temporary once it has been renamed or removed.
void ReleaseTemporary(const std::string& temp_path);

// Removes the temporaries of `target` (a link end, see FollowLinks) whose
// writer is gone: its process no longer exists or has ended, it is this
// process but not one of its saves under way, or the process holding its
// id started after the temporary was last written, so the id has been
// reused. Temporaries of a save still under way in another process stay.
// Best effort: a temporary that cannot be removed stays, silently.
void RemoveStaleTemporaries(const std::string& target);

// The start-up sweep: RemoveStaleTemporaries for "config.yaml",
// "notify.yaml" and "alert.json" in `data_dir`, each followed through its
// links.
void RemoveStaleSettingsTemporaries(const std::string& data_dir);

}  // namespace app
