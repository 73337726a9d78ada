/*
 * Works out the application's folders once at start-up and publishes them in AppDirs. The
 * executable path and working folder are captured during static initialisation; SetStartPaths and
 * SetHomeLookup replace them or the home lookup, under g_seams_mu. NewAppDirs resolves the
 * executable's folder first, then builds and creates the config, cache, data and logs folders
 * under the home folder, stopping at the first failure. InitAppDirs runs that for the fixed
 * application name, stores the result and clears leftover save temporaries in the data folder.
 */
#include "app/app_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "app/path.h"
#include "app/stderr_line.h"
#include "app/temp_files.h"

namespace app {

const AppDir* AppDirs = nullptr;

namespace {

struct StartPaths {
  std::optional<std::string> executable;
  utils::Result<std::string> working_dir = std::string();
};

// Read once while the process starts, before anything can change the
// working folder; the executable path is what the kernel reports for it.
StartPaths ReadStartPaths() {
  // An executable path that cannot be read stays empty, and getExecutableDir then fails.
  StartPaths paths;
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) break;
    // readlink does not report truncation: a result filling the whole buffer may be cut short, so
    // the buffer is doubled and the read repeated.
    if (static_cast<size_t>(n) < buf.size()) {
      paths.executable.emplace(buf.data(), static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  std::vector<char> cwd(4096);
  // getcwd fails with ERANGE when the buffer is too small; the buffer is doubled then, and any
  // other error is kept as the working folder's error.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      paths.working_dir = utils::Unexpected("getwd: " + ErrnoText(errno));
      return paths;
    }
    cwd.resize(cwd.size() * 2);
  }
  paths.working_dir = std::string(cwd.data());
  return paths;
}

std::mutex g_seams_mu;
// Runs during static initialisation, before main can change the working folder.
StartPaths g_start_paths = ReadStartPaths();
HomeLookup g_home_lookup;

utils::Result<std::string> HomeDir() {
  HomeLookup lookup;
  {
    std::lock_guard lock(g_seams_mu);
    // The lookup is copied under the mutex and called after it is released, so a slow lookup does
    // not hold it.
    lookup = g_home_lookup;
  }
  return lookup ? lookup() : AccountHomeDir();
}

// Joins the home folder with `parts` and the name, creates the folder.
utils::Result<std::string> MakeUserDir(std::string_view first, std::string_view second,
                                       std::string_view name, std::string_view last = {}) {
  auto home = HomeDir();
  if (!home) return utils::Unexpected(home.error());
  // The parts are joined in order: home, the two fixed folder names, the application name, then
  // the optional last part ("Data" for the data folder).
  std::string dir = JoinPath({JoinPath({*home, first, second}), name, last});
  if (auto made = MkdirAll(dir, 0755); !made) return utils::Unexpected(made.error());
  return dir;
}

}  // namespace

void SetHomeLookup(HomeLookup lookup) {
  std::lock_guard lock(g_seams_mu);
  g_home_lookup = std::move(lookup);
}

void SetStartPaths(std::optional<std::string> executable, utils::Result<std::string> working_dir) {
  std::lock_guard lock(g_seams_mu);
  g_start_paths.executable = std::move(executable);
  g_start_paths.working_dir = std::move(working_dir);
}

utils::Result<std::string> AccountHomeDir() {
  const uid_t uid = ::getuid();
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may report no size hint (-1); 1024 bytes is the starting buffer then.
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
  struct passwd pwd;
  struct passwd* found = nullptr;
  int rc;
  // The buffer doubles on each ERANGE, but growth stops once it reaches 1 MiB, and the ERANGE is
  // then reported.
  while ((rc = ::getpwuid_r(uid, &pwd, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (rc != 0)
    return utils::Unexpected("user: lookup userid " + std::to_string(uid) + ": " + ErrnoText(rc));
  // A zero return with no entry means the uid has no account.
  if (found == nullptr) return utils::Unexpected("user: unknown userid " + std::to_string(uid));
  return std::string(pwd.pw_dir);
}

utils::Result<std::string> getExecutableDir() {
  StartPaths paths;
  {
    std::lock_guard lock(g_seams_mu);
    paths = g_start_paths;
  }
  if (!paths.executable || paths.executable->empty())
    return utils::Unexpected("cannot find executable path");
  std::string exe = *paths.executable;
  // A relative path is joined with the working folder read at start-up; a leading "./" is dropped
  // first, but not when it is the whole path.
  if (exe[0] != '/') {
    if (exe.size() > 2 && exe.starts_with("./")) exe.erase(0, 2);
    if (!paths.working_dir) return utils::Unexpected(paths.working_dir.error());
    exe = *paths.working_dir + "/" + exe;
  }
  // Symbolic links are resolved before the folder is taken, so a linked executable reports its
  // real folder.
  auto resolved = EvalSymlinks(exe);
  if (!resolved) return utils::Unexpected(resolved.error());
  return DirName(*resolved);
}

utils::Result<std::string> getUserConfigDir(std::string_view name) {
  return MakeUserDir("Library", "Application Support", name);
}

utils::Result<std::string> getUserCacheDir(std::string_view name) {
  return MakeUserDir("Library", "Caches", name);
}

utils::Result<std::string> getUserDataDir(std::string_view name) {
  return MakeUserDir("Library", "Application Support", name, "Data");
}

utils::Result<std::string> getUserLogsDir(std::string_view name) {
  return MakeUserDir("Library", "Logs", name);
}

utils::Result<AppDir> NewAppDirs(std::string_view name) {
  if (name.empty()) return utils::Unexpected("invalid argument");
  AppDir dir;
  dir.AppName = std::string(name);
  const std::pair<std::string*, utils::Result<std::string> (*)(std::string_view)> steps[] = {
      {&dir.ConfigDir, getUserConfigDir},
      {&dir.CacheDir, getUserCacheDir},
      {&dir.DataDir, getUserDataDir},
      {&dir.LogsDir, getUserLogsDir},
  };
  // The executable's folder is resolved before any user folder is created, so a failure there
  // creates nothing.
  auto exe_dir = getExecutableDir();
  if (!exe_dir) return utils::Unexpected(exe_dir.error());
  dir.ExecutableDir = std::move(*exe_dir);
  // Each step creates its folder; the first failure is returned, and folders made by earlier steps
  // remain.
  for (const auto& [field, step] : steps) {
    auto path = step(name);
    if (!path) return utils::Unexpected(path.error());
    *field = std::move(*path);
  }
  return dir;
}

void InitAppDirs() {
  auto dirs = NewAppDirs("Corvanta");
  if (!dirs) FailStartup("Init path error", dirs.error().text);
  // Never destroyed: threads may still read it while the process ends.
  AppDirs = new AppDir(std::move(*dirs));
  // Saves cut short by a crash or a kill left their temporaries beside the
  // settings files; no save of this process has begun yet.
  RemoveStaleSettingsTemporaries(AppDirs->DataDir);
}

}  // namespace app
