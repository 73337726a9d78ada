// What sampling costs the machine it watches, with about 1,000 processes
// running: one process-collector sample, and one pass of all six
// collectors. Times are CPU time of the whole benchmark process (the
// bounded statvfs helpers included). Run:
//   build/bench/collector/collector_bench [--processes=N]
#include <benchmark/benchmark.h>

#include <string>

#include "collector/collector.h"
#include "support/sleeping_children.h"

namespace {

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

int main(int argc, char** argv) { return bench_support::RunWithProcesses(argc, argv); }
