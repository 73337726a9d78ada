// Benchmarks that measure sampling on a busy machine: sleeping child
// processes bring the machine's process count up to a target for the run.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench_support {

inline int CountProcesses() {
  int n = 0;
  DIR* dir = opendir("/proc");
  if (!dir) return 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] >= '1' && e->d_name[0] <= '9') ++n;
  closedir(dir);
  return n;
}

// Sleeping children that bring the machine's process count up to `target`.
// They die with the benchmark process, even when it is killed.
inline std::vector<pid_t> SpawnSleepers(int target) {
  std::vector<pid_t> pids;
  for (int i = CountProcesses(); i < target; ++i) {
    pid_t pid = fork();
    if (pid < 0) break;
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) pause();
    }
    pids.push_back(pid);
  }
  return pids;
}

// The benchmark program's main: runs the registered benchmarks with the
// machine at `--processes=N` processes (1,000 by default), then ends and
// reaps the sleepers.
inline int RunWithProcesses(int argc, char** argv) {
  int target = 1000;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--processes=", 12) == 0) target = std::atoi(argv[i] + 12);
  signal(SIGCHLD, SIG_DFL);
  auto sleepers = SpawnSleepers(target);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (pid_t pid : sleepers) kill(pid, SIGKILL);
  for (pid_t pid : sleepers) waitpid(pid, nullptr, 0);
  return 0;
}

}  // namespace bench_support
