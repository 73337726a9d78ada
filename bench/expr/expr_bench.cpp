// The alert engine parses a rule anew for every metric of every sample, so a
// typical rule must parse and evaluate in well under 2 microseconds.
#include <benchmark/benchmark.h>

#include "alert/expr/expression.h"

namespace {

void ParseAndEvaluate(benchmark::State& state, const char* expression, const char* name,
                      double value) {
  const alert::expr::Parameters parameters = {{name, codec::Value(value)}};
  for (auto _ : state) {
    auto result = alert::expr::Evaluate(expression, parameters);
    if (!result) state.SkipWithError(result.error().text.c_str());
    benchmark::DoNotOptimize(result);
  }
}

// The same, with the one-entry parameter map built per call as the engine does.
void WithParameterMap(benchmark::State& state, const char* expression, const char* name,
                      double value) {
  for (auto _ : state) {
    alert::expr::Parameters parameters = {{name, codec::Value(value)}};
    auto result = alert::expr::Evaluate(expression, parameters);
    benchmark::DoNotOptimize(result);
  }
}

void EvaluateParsed(benchmark::State& state, const char* expression, const char* name,
                    double value) {
  const alert::expr::Parameters parameters = {{name, codec::Value(value)}};
  auto parsed = alert::expr::Parse(expression);
  for (auto _ : state) {
    auto result = parsed->Evaluate(parameters);
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK_CAPTURE(ParseAndEvaluate, cpu_rule, "total_cpu_percent>80", "total_cpu_percent", 85.0);
BENCHMARK_CAPTURE(ParseAndEvaluate, memory_range, "memory_usage >= 90 && memory_usage < 99.5",
                  "memory_usage", 95.0);
BENCHMARK_CAPTURE(WithParameterMap, cpu_rule, "total_cpu_percent>80", "total_cpu_percent", 85.0);
BENCHMARK_CAPTURE(WithParameterMap, memory_range, "memory_usage >= 90 && memory_usage < 99.5",
                  "memory_usage", 95.0);
BENCHMARK_CAPTURE(EvaluateParsed, memory_range, "memory_usage >= 90 && memory_usage < 99.5",
                  "memory_usage", 95.0);

}  // namespace

BENCHMARK_MAIN();
