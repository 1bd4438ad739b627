// What a click on a session costs the frame: the frame thread's wall time
// in the headless Workspace frame that handles the click (the selection
// changes, the frame is drawn and its end-of-frame saves run), with the state
// file on the real disk at 100, 1,000 and 5,000 sessions. Each iteration is
// one click on the next session, so the clicks follow one another as a user's
// do; beside it, the same frame without a click (BM_FrameWithoutClick).
// Each result carries "median_us" and "max_us". The goal: the click's frame
// within a few frames' time (50 ms), whatever the number of sessions.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/store/store.hpp>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int PROJECTS = 10;

// A private home on the real disk (not a tmpfs: the device flush counts).
class DiskHome {
 public:
  explicit DiskHome(const std::string& name) {
    const char* base = std::getenv("TARNWICK_BENCH_DISK");
    path_ = fs::path(base && *base ? base : "/var/tmp") / ("tarnwick-select-bench-" + name);
    fs::remove_all(path_);
    fs::create_directories(path_);
    setenv("HOME", path_.c_str(), 1);
    setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (path_ / "state").c_str(), 1);
    setenv("TARNWICK_HOME", (path_ / "tarnwick").c_str(), 1);
    setenv("TMUX_TMPDIR", path_.c_str(), 1);
    static const bool logging = tarnwick_core::applog::init({fs::temp_directory_path() / "tarnwick-select-bench.log"});
    (void)logging;
  }
  ~DiskHome() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// `sessions` sessions over 10 projects, none with a live tmux session.
std::vector<std::string> write_state(const fs::path& home, int sessions) {
  tarnwick_core::store::Store store;
  store.path = home / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  for (int p = 0; p < PROJECTS; ++p) {
    tarnwick_core::model::Project project;
    project.id = fmt::format("p{}", p);
    project.name = fmt::format("project-{}", p);
    project.path = home / "projects" / project.name;
    fs::create_directories(project.path);
    store.state.projects.push_back(project);
  }
  std::vector<std::string> ids;
  for (int i = 0; i < sessions; ++i) {
    tarnwick_core::model::Session s;
    s.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", 0x10000000 + i, i);
    s.project_id = fmt::format("p{}", i % PROJECTS);
    s.name = fmt::format("Session {} of the bench", i);
    s.cwd = store.state.projects[size_t(i % PROJECTS)].path;
    s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
    s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
    store.state.sessions.push_back(s);
    ids.push_back(s.id);
  }
  if (!store.write_state(false)) std::fprintf(stderr, "could not write %s\n", store.path.c_str());
  return ids;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Headless frames of the loaded Workspace; `click` runs before each
// measured frame (or not at all) and the frame's wall time is the sample.
void frames(benchmark::State& state, bool with_click) {
  const int sessions = int(state.range(0));
  DiskHome home(fmt::format("{}-{}", with_click ? "click" : "still", sessions));
  const std::vector<std::string> ids = write_state(home.path(), sessions);
  auto loaded = tarnwick::app::Workspace::load(std::nullopt);
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  std::optional<tarnwick::app::Workspace> ws(std::move(*loaded));
  ws->detect_request = false;
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  io.DeltaTime = 1.0f / 60;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  auto draw = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("frame", nullptr, ImGuiWindowFlags_NoDecoration);
    ws->ui(false, std::nullopt, false);
    ImGui::End();
    ImGui::Render();
  };
  for (int i = 0; i < 5; ++i) draw();
  std::vector<double> samples, selecting;
  std::size_t next = 1;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (with_click) ws->select_session(ids[next++ % ids.size()]);
    selecting.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    draw();
    const double spent = std::chrono::duration<double>(Clock::now() - start).count();
    samples.push_back(spent);
    state.SetIterationTime(spent);
  }
  state.counters["median_us"] = median(samples) * 1e6;
  state.counters["select_us"] = median(selecting) * 1e6;  // the selection itself, before the frame
  state.counters["max_us"] = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end()) * 1e6;
  // Which click the worst frame was (0 the first), and the worst of the
  // others: a first click that warms what later clicks reuse stands out.
  if (!samples.empty()) {
    const auto worst = std::max_element(samples.begin(), samples.end());
    state.counters["max_at"] = double(worst - samples.begin());
    state.counters["first_select_us"] = selecting.front() * 1e6;
    std::vector<double> others = samples;
    others.erase(others.begin() + (worst - samples.begin()));
    state.counters["next_max_us"] = others.empty() ? 0 : *std::max_element(others.begin(), others.end()) * 1e6;
  }
  ws.reset();  // quitting waits for the last write
  ImGui::DestroyContext(context);
}

void BM_ClickToSelect(benchmark::State& state) { frames(state, true); }
BENCHMARK(BM_ClickToSelect)->Arg(100)->Arg(1000)->Arg(5000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(40);

void BM_FrameWithoutClick(benchmark::State& state) { frames(state, false); }
BENCHMARK(BM_FrameWithoutClick)->Arg(100)->Arg(1000)->Arg(5000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(40);

}  // namespace
