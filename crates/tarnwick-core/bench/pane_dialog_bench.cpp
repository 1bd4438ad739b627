// Cost of reading one captured 200x60 pane for a dialog (goal: under 20 µs):
// a pane of ordinary agent output without a dialog, the case of almost
// every automatic-answer pass, and a pane that ends in a permission request.

#include <benchmark/benchmark.h>

#include <string>

#include <tarnwick_core/supervision/pane_dialog.hpp>

namespace {

using tarnwick_core::model::Agent;

// `rows` lines of 200 columns of build output.
std::string output(int rows) {
  std::string pane;
  for (int i = 0; i < rows; ++i) {
    std::string line = "   Compiling crate_" + std::to_string(i) + " v0.1." + std::to_string(i) + " (/home/dev/work/tree/crates/c" +
                       std::to_string(i) + ")";
    line.resize(200, ' ');
    pane += line + "\n";
  }
  return pane;
}

std::string with_permission() {
  return output(44) + "\u23FA Bash(npm test)\n\n\u2500\u2500\u2500\u2500\n Bash command\n\n   npm test\n   Run the tests\n\n"
                      " Do you want to proceed?\n \u276F 1. Yes\n   2. Yes, and don't ask again for npm commands\n   3. No\n\n"
                      " Esc to cancel \u00B7 Tab to amend \u00B7 ctrl+e to explain\n\n\n";
}

void NoDialogClaude(benchmark::State& state) {
  const std::string pane = output(60);
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick_core::pane_dialog::parse(Agent::ClaudeCode, pane));
}
BENCHMARK(NoDialogClaude);

void NoDialogCodex(benchmark::State& state) {
  const std::string pane = output(60);
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick_core::pane_dialog::parse(Agent::Codex, pane));
}
BENCHMARK(NoDialogCodex);

void PermissionClaude(benchmark::State& state) {
  const std::string pane = with_permission();
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick_core::pane_dialog::parse(Agent::ClaudeCode, pane));
}
BENCHMARK(PermissionClaude);

}  // namespace
