// Reading a trajectory: a 40 MB Claude Code transcript with 8,000 tool
// steps and 20 sub-agent files (generated once in a temporary folder).
// load_claude beside a bare pass of the project's JSON pull reader over
// every line of the same files (both read the files whole), and the re-read
// of unchanged files (the stamps compared, nothing parsed) beside a full
// load. Also one folded frame of the Trajectory tab over those steps beside
// a frame of the Panel tab's header and cards in the same headless context
// (with the cards folded as they start, and with every card open).
// Goals: load_claude <= 1.3x the bare pass; an unchanged re-read <= 0.01x a
// full load; the Trajectory frame <= 1.5x the Panel frame.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include <tarnwick_app/trajectory/trajectory_loader.hpp>
#include <tarnwick_app/trajectory/trajectory_view.hpp>
#include <tarnwick_app/workspace/panels/metrics_column.hpp>
#include <tarnwick_core/conversations/chat.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/metrics/metrics.hpp>
#include <tarnwick_core/trajectory/claude.hpp>
#include <tarnwick_core/trajectory/trajectory.hpp>

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

constexpr int MAIN_STEPS = 7600;
constexpr int SUBAGENTS = 20;
constexpr int SUB_STEPS = 20;

std::string stamp(int i) { return fmt::format("2025-06-01T{:02}:{:02}:{:02}.{:03}Z", 8 + i / 3600 % 12, i / 60 % 60, i % 60, i % 1000); }

// One step as Claude Code writes it: the call, then its result (the bulk of
// the bytes, as real tool results are).
std::string step(const std::string& id, int i, const std::string& padding) {
  std::string out;
  out += fmt::format(R"({{"parentUuid":"p{0}","isSidechain":false,"userType":"external","cwd":"/home/ana/shop","sessionId":"s","version":"2.1.110","gitBranch":"main","message":{{"id":"msg_{0}","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[{{"type":"text","text":"Looking at the next file now."}},{{"type":"tool_use","id":"{1}","name":"Bash","input":{{"command":"grep -rn \"price\" src/module_{0}/","description":"Find the prices of module {0}","timeout":120000}}}}],"usage":{{"input_tokens":12,"cache_read_input_tokens":40000,"output_tokens":60}}}},"type":"assistant","uuid":"a{0}","timestamp":"{2}"}})"
                     "\n",
                     i, id, stamp(i));
  out += fmt::format(R"({{"parentUuid":"a{0}","isSidechain":false,"userType":"external","cwd":"/home/ana/shop","sessionId":"s","version":"2.1.110","gitBranch":"main","type":"user","message":{{"role":"user","content":[{{"tool_use_id":"{1}","type":"tool_result","content":"{3}","is_error":false}}]}},"uuid":"r{0}","timestamp":"{2}","toolUseResult":{{"stdout":"{3}","stderr":"","interrupted":false}}}})"
                     "\n",
                     i, id, stamp(i + 1), padding);
  return out;
}

struct Session {
  fs::path dir, transcript;
  std::size_t bytes = 0;
  tarnwick_core::session::SessionEnv env;
  tarnwick_core::model::Session session;
  Session() {
    std::string tmpl = (fs::temp_directory_path() / "tw-trajectory-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    env.claude_projects = dir / "projects";
    session.id = "s1";
    session.agent = tarnwick_core::model::Agent::ClaudeCode;
    session.cwd = "/home/ana/shop";
    session.agent_session_id = "conv";
    transcript = env.claude_projects / tarnwick_core::chat::cwd_folder(session.cwd) / "conv.jsonl";
    fs::create_directories(transcript.parent_path() / "conv" / "subagents");
    std::string padding;
    for (int i = 0; i < 40; ++i) padding += "src/module_1/cart.py:12:    price = item.price * quantity  # the line\\n";
    std::ofstream main(transcript, std::ios::binary);
    for (int i = 0; i < MAIN_STEPS; ++i) {
      const std::string s = step(fmt::format("toolu_{:06}", i), i, padding);
      bytes += s.size();
      main << s;
    }
    for (int a = 0; a < SUBAGENTS; ++a) {
      const fs::path sub = transcript.parent_path() / "conv" / "subagents";
      std::ofstream(sub / fmt::format("agent-a{}.meta.json", a))
          << fmt::format(R"({{"agentType":"Explore","description":"Survey","toolUseId":"toolu_{:06}"}})", a * 300);
      std::ofstream agent(sub / fmt::format("agent-a{}.jsonl", a), std::ios::binary);
      for (int i = 0; i < SUB_STEPS; ++i) {
        const std::string s = step(fmt::format("toolu_s{}_{}", a, i), i, padding);
        bytes += s.size();
        agent << s;
      }
    }
  }
  ~Session() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out{transcript};
    for (const auto& e : fs::directory_iterator(transcript.parent_path() / "conv" / "subagents")) out.push_back(e.path());
    return out;
  }
};

Session& corpus() {
  static Session s;
  return s;
}

void BarePullPass(benchmark::State& state) {
  const auto files = corpus().files();
  for (auto _ : state) {
    std::size_t values = 0;
    for (const fs::path& f : files) {
      auto text = tarnwick_core::metrics::read_text(f);
      tarnwick_core::trajectory::for_each_line(*text, [&](std::string_view line) {
        tarnwick_core::json::Reader r(line);
        r.skip_value();
        r.finish();
        values += r.ok();
      });
    }
    benchmark::DoNotOptimize(values);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(corpus().bytes));
}
BENCHMARK(BarePullPass)->Unit(benchmark::kMillisecond);

void LoadClaude(benchmark::State& state) {
  for (auto _ : state) {
    auto t = tarnwick_core::trajectory::claude::load_claude(corpus().transcript);
    if (!t || t->steps.size() != MAIN_STEPS) state.SkipWithError("the load lost steps");
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(corpus().bytes));
}
BENCHMARK(LoadClaude)->Unit(benchmark::kMillisecond);

void ReadUnchanged(benchmark::State& state) {
  auto first = trajectory_loader::read(corpus().env, corpus().session, std::nullopt);
  if (!first.cache) {
    state.SkipWithError("the first read failed");
    return;
  }
  for (auto _ : state) {
    auto again = trajectory_loader::read(corpus().env, corpus().session, first.cache);
    benchmark::DoNotOptimize(again);
  }
}
BENCHMARK(ReadUnchanged)->Unit(benchmark::kMicrosecond);

// One headless frame with a 400-point-wide child as the side panel is.
template <typename F>
void frames(benchmark::State& state, F body) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1400, 900);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  for (auto _ : state) {
    io.DeltaTime = 0.016f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(420, 900));
    ImGui::Begin("panel");
    body();
    ImGui::End();
    ImGui::Render();
  }
  // What a frame hands the renderer: the two tabs' costs compare fairly
  // only beside how much each draws.
  state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
  ImGui::DestroyContext(context);
}

void TrajectoryTabFrame(benchmark::State& state) {
  auto loaded = tarnwick_core::trajectory::claude::load_claude(corpus().transcript);
  const trajectory_view::TrajectoryTab tab{
      "s1", trajectory_view::Loaded{std::make_shared<const tarnwick_core::trajectory::Trajectory>(std::move(*loaded)),
                                    tarnwick_core::model::Agent::ClaudeCode}};
  trajectory_view::ViewState view;
  frames(state, [&] { trajectory_view::show(tab, view); });
}
BENCHMARK(TrajectoryTabFrame)->Unit(benchmark::kMicrosecond);

void PanelTabFrame(benchmark::State& state) {
  panel_data::SummaryInput in{.agent = tarnwick_core::model::Agent::ClaudeCode, .session_id = "s1"};
  in.readings.metrics = panel_data::AgentReading{.model = "claude-sonnet-4-5", .context_tokens = 120000};
  in.context_windows = {{"claude-sonnet-4-5", 200000}};
  in.readings.git = panel_data::GitReading{.branch = "feature", .unpushed = 2, .branch_files = 40};
  for (int i = 0; i < 40; ++i) in.readings.changed_files.push_back(fmt::format("src/module_{}/cart.py", i));
  const panel_blocks::Blocks blocks = panel_blocks::Blocks::defaults();
  const std::vector<std::string> fleet;
  const metrics_panel::SessionLook look{};
  std::string filter;
  frames(state, [&] {
    (void)panel_header::show(metrics_panel::header_model(look, in), filter, false);
    (void)metrics_panel::cards(blocks, filter, in, fleet, std::nullopt);
  });
}
BENCHMARK(PanelTabFrame)->Unit(benchmark::kMicrosecond);

// The same Panel tab with every card open, as a user who unfolded them sees
// it: a second anchor that draws about as much text as the Trajectory tab.
void PanelTabFrameOpen(benchmark::State& state) {
  panel_data::SummaryInput in{.agent = tarnwick_core::model::Agent::ClaudeCode, .session_id = "s1"};
  in.readings.metrics = panel_data::AgentReading{.model = "claude-sonnet-4-5", .context_tokens = 120000};
  in.readings.metrics->activity = {.input_tokens = 12000, .output_tokens = 3400, .user_turns = 12, .tool_calls = 80};
  in.context_windows = {{"claude-sonnet-4-5", 200000}};
  in.readings.git = panel_data::GitReading{.branch = "feature", .unpushed = 2, .branch_files = 40};
  for (int i = 0; i < 40; ++i) {
    in.readings.changed_files.push_back(fmt::format("src/module_{}/cart.py", i));
    in.readings.changed_stats.push_back("+12 -3");
  }
  std::vector<panel_data::Command> commands;
  for (int i = 0; i < 20; ++i) {
    commands.push_back({.command = fmt::format("grep -rn price src/module_{}/", i), .output = "src/a.py:1: price\nsrc/b.py:2: price\n", .state = "done"});
  }
  in.readings.commands = std::move(commands);
  panel_blocks::Blocks blocks = panel_blocks::Blocks::defaults();
  blocks.collapsed.clear();
  const std::vector<std::string> fleet;
  const metrics_panel::SessionLook look{};
  std::string filter;
  frames(state, [&] {
    (void)panel_header::show(metrics_panel::header_model(look, in), filter, false);
    (void)metrics_panel::cards(blocks, filter, in, fleet, std::nullopt);
  });
}
BENCHMARK(PanelTabFrameOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
