// Cost of one danger classification of typical agent shell commands (goal:
// 1 µs or less each), and of one safety-floor decision for comparison.

#include <benchmark/benchmark.h>

#include "danger.hpp"
#include "policy_floor.hpp"

namespace {

const std::filesystem::path ROOT = "/home/dev/work/tree";

const char* const TYPICAL[] = {
    "ls -la",
    "git status",
    "npm test",
    "cat src/main.rs",
    "git diff --stat HEAD~1",
    "cargo build --release",
    "grep -rn 'fn main' src",
    "rm -rf build",
};

void BM_ClassifyTypical(benchmark::State& state) {
  const char* command = TYPICAL[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick_core::danger::classify_command(command, ROOT));
  state.SetLabel(command);
}
BENCHMARK(BM_ClassifyTypical)->DenseRange(0, sizeof TYPICAL / sizeof *TYPICAL - 1);

void BM_ClassifyLong(benchmark::State& state) {
  std::string command = "cd src && cargo fmt && cargo clippy -- -D warnings && git add -A && "
                        "git commit -m 'tidy up the parser and its tests' && npm run lint";
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick_core::danger::classify_command(command, ROOT));
}
BENCHMARK(BM_ClassifyLong);

void BM_FloorCheck(benchmark::State& state) {
  tarnwick_core::policy_floor::FloorEnv env;
  env.home = "/home/dev";
  for (auto _ : state)
    benchmark::DoNotOptimize(tarnwick_core::policy_floor::check_command("rm -rf build && git status", ROOT, env));
}
BENCHMARK(BM_FloorCheck);

}  // namespace
