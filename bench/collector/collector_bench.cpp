// What sampling costs the machine it watches, with about 1,000 processes
// running: one process-collector sample, and one pass of all six
// collectors. Times are CPU time of the whole benchmark process (the
// bounded statvfs helpers included). Run:
//   build/bench/collector/collector_bench [--processes=N]
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collector/collector.h"

namespace {

int CountProcesses() {
  int n = 0;
  DIR* dir = opendir("/proc");
  if (!dir) return 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] >= '1' && e->d_name[0] <= '9') ++n;
  closedir(dir);
  return n;
}

// Sleeping children that bring the machine's process count up to `target`.
std::vector<pid_t> SpawnSleepers(int target) {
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

void BM_ProcessCollect(benchmark::State& state) {
  collector::ProcessCollector c;
  int64_t processes = 0;
  for (auto _ : state) {
    auto r = c.Collect();
    if (!r || !r->has_value()) {
      state.SkipWithError("collect failed");
      break;
    }
    processes = (**r)[0].Value.AsInt();
    benchmark::DoNotOptimize(r);
  }
  state.counters["processes"] = static_cast<double>(processes);
  // CPU time per listed process.
  state.counters["per_process"] =
      benchmark::Counter(static_cast<double>(processes) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessCollect)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_AllCollectors(benchmark::State& state) {
  auto all = collector::NewAll();
  for (auto _ : state) {
    for (auto& c : all) {
      auto r = c->Collect();
      if (!r) {
        state.SkipWithError((c->Name() + ": " + r.error().text).c_str());
        return;
      }
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_AllCollectors)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// Each collector alone, in start-up order (0 = CPU ... 5 = processes).
void BM_OneCollector(benchmark::State& state) {
  auto c = collector::NewAll()[static_cast<size_t>(state.range(0))];
  state.SetLabel(c->Name());
  for (auto _ : state) benchmark::DoNotOptimize(c->Collect());
}
BENCHMARK(BM_OneCollector)
    ->DenseRange(0, 4)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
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
