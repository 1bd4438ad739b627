// One frame of the metrics panel's decisions over 300 filterable rows:
// the blocks a filter with accented capitals keeps, and the fourteen
// summaries, beside a plain byte substring search over the same row texts.
// Goals: at most 0.2 ms a frame, and at most 4 times the plain search.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <tarnwick_app/workspace/panels/panel_filter.hpp>
#include <tarnwick_app/workspace/panels/panel_summary.hpp>

namespace {

using namespace tarnwick;

// 300 rows: 100 changed files, 100 commands, 50 subagents, 50 MCP uses; one
// row of each kind names the école the filter looks for.
panel_data::SummaryInput panel() {
  panel_data::SummaryInput in{.agent = tarnwick_core::model::Agent::ClaudeCode, .session_id = "s1"};
  auto& r = in.readings;
  r.metrics = panel_data::AgentReading{.model = "opus", .context_tokens = 120000};
  in.context_windows = {{"opus", 200000}};
  r.git = panel_data::GitReading{.branch = "feature", .unpushed = 2, .branch_files = 100, .uncommitted = 3};
  std::vector<panel_data::Subagent> agents;
  std::vector<panel_data::Command> commands;
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    r.changed_files.push_back(i == 99 ? "docs/l'école/plan.md" : "src/module_" + n + "/source_file_" + n + ".cpp");
    commands.push_back({.command = i == 99 ? "grep -r école ." : "cargo test --package crate_" + n,
                        .description = "runs the tests", .output = "ok", .running = i % 7 == 0});
    if (i < 50) {
      agents.push_back({.name = i == 49 ? "écoles" : "reviewer " + n, .kind = "general", .description = "looks at the diff",
                        .working = i % 3 == 0});
      r.metrics->mcp.push_back({i == 49 ? "école-docs" : "server_" + n, "query", std::uint32_t(i)});
    }
  }
  r.subagents = panel_data::SubagentReports{{"s1", agents}};
  r.commands = commands;
  r.plan = tarnwick_core::progress::Checklist{{{"a", tarnwick_core::progress::ItemState::Done}, {"b"}}};
  return in;
}

// The row texts the filter looks at, as the plain search sees them.
std::vector<std::string> texts(const panel_data::SummaryInput& in) {
  std::vector<std::string> out;
  const auto& r = in.readings;
  for (const auto& path : r.changed_files) out.push_back(path);
  for (const auto& c : *r.commands.value()) {
    out.push_back(c.command);
    out.push_back(*c.description);
  }
  for (const auto& s : *r.subagents->at("s1")) {
    out.push_back(s.name);
    out.push_back(s.kind);
    out.push_back(*s.description);
  }
  for (const auto& use : r.metrics->mcp) {
    out.push_back(use.server);
    out.push_back(use.tool);
  }
  return out;
}

void PanelFrame(benchmark::State& state) {
  const panel_data::SummaryInput in = panel();
  const panel_blocks::Blocks blocks = panel_blocks::Blocks::defaults();
  const std::vector<std::string> fleet;
  for (auto _ : state) {
    auto shown = panel_filter::shown_blocks(blocks, "ÉCOLE", true, in, fleet);
    benchmark::DoNotOptimize(shown);
    for (panel_blocks::Block block : panel_blocks::ALL_BLOCKS) {
      auto summary = panel_summary::block_summary(block, in);
      benchmark::DoNotOptimize(summary);
    }
  }
}
BENCHMARK(PanelFrame)->Unit(benchmark::kMicrosecond);

void PlainSearch(benchmark::State& state) {
  const std::vector<std::string> rows = texts(panel());
  const std::string needle = "école";
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const std::string& row : rows) hits += row.find(needle) != std::string::npos;
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(PlainSearch)->Unit(benchmark::kMicrosecond);

}  // namespace
