// Cost of one danger classification of typical agent shell commands (goal:
// 1 µs or less each), and of one safety-floor decision for comparison. The
// table holds the kinds of commands agents run most: reading files and
// history, searching, building and testing, small file operations.

#include <benchmark/benchmark.h>

#include <array>

#include <tarnwick_core/safety/danger.hpp>
#include <tarnwick_core/safety/policy_floor.hpp>

namespace {

const std::filesystem::path ROOT = "/home/dev/work/tree";

constexpr std::array<const char*, 24> TYPICAL = {
    "ls -la",
    "git status",
    "npm test",
    "cat src/main.rs",
    "git diff --stat HEAD~1",
    "cargo build --release",
    "grep -rn 'fn main' src",
    "rm -rf build",
    "git diff",
    "git log --oneline -20",
    "git add -A && git commit -m 'Fix the parser edge case'",
    "npm run build",
    "cargo test --all-features",
    "rg -n TODO src",
    "head -n 50 README.md",
    "sed -n '1,80p' src/lib.rs",
    "find . -name '*.ts' -not -path './node_modules/*'",
    "mkdir -p src/utils",
    "wc -l src/*.rs",
    "ls src | head -20",
    "pytest -q tests/test_api.py",
    "tsc --noEmit",
    "cd src && ls",
    "echo done",
};

void BM_ClassifyTypical(benchmark::State& state) {
  const char* command = TYPICAL[static_cast<size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick_core::danger::classify_command(command, ROOT));
  state.SetLabel(command);
}
BENCHMARK(BM_ClassifyTypical)->DenseRange(0, TYPICAL.size() - 1);

/// The whole table per iteration; the time per command is the mean.
void BM_ClassifyTable(benchmark::State& state) {
  for (auto _ : state)
    for (const char* command : TYPICAL)
      benchmark::DoNotOptimize(tarnwick_core::danger::classify_command(command, ROOT));
  state.counters["per_command"] = benchmark::Counter(static_cast<double>(state.iterations() * TYPICAL.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClassifyTable);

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

/// The floor over the same table (a push needs the branch; the table has none).
void BM_FloorTable(benchmark::State& state) {
  tarnwick_core::policy_floor::FloorEnv env;
  env.home = "/home/dev";
  for (auto _ : state)
    for (const char* command : TYPICAL)
      benchmark::DoNotOptimize(tarnwick_core::policy_floor::check_command(command, ROOT, env));
  state.counters["per_command"] = benchmark::Counter(static_cast<double>(state.iterations() * TYPICAL.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FloorTable);

}  // namespace
