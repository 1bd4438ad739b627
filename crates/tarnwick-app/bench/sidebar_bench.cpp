// What a long sidebar costs the frame: the thread CPU of one headless
// Workspace frame with 1,000 projects and 5,000 sessions, the sidebar
// scrolled to the middle, beside a bare headless frame submitting the same
// 6,000 rows as plain selectables without clipping. Each result carries
// "median_us".
//
// The goal: the sidebar frame at most half the bare one.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/applog.hpp>
#include <tarnwick_core/store/store.hpp>

namespace {

namespace fs = std::filesystem;

// Both benchmarks build their rows from these two counts, so a change here keeps the two frames
// comparable: 1,000 headers plus 5,000 sessions is 6,000 rows each.
constexpr int PROJECTS = 1000;
constexpr int SESSIONS = 5000;
constexpr int WIDTH = 1280;
constexpr int HEIGHT = 800;

// Takes a copy because nth_element reorders the values. An even count gives the upper of the two
// middle values: 200 samples give index 100, the 101st smallest. No samples give 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Time spent asleep or in other threads does not count, so only the difference between two
// readings on one thread means anything.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A headless ImGui context of the window's size.
struct Headless {
  Headless() {
    context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file no window layout is read from or saved to disk, so one run cannot
    // influence the next.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(WIDTH, HEIGHT);
    io.DeltaTime = 1.0f / 60;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the font atlas, since no renderer backend does it here. The
    // pixels themselves go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~Headless() { ImGui::DestroyContext(context); }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  // One frame with `body` inside a full-window panel; its thread CPU in seconds.
  template <typename Body>
  double frame(Body body) {
    // The measured span runs from NewFrame through Render, so it includes layout and the building
    // of draw lists but no drawing on a GPU.
    const double start = thread_cpu_seconds();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("frame", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::Render();
    return thread_cpu_seconds() - start;
  }
  ImGuiContext* context = nullptr;
};

// A private home holding 1,000 projects of five sessions each.
struct BenchHome {
  BenchHome() : path(fs::temp_directory_path() / "tarnwick-sidebar-bench") {
    // The folder name is fixed, so whatever an interrupted run left behind is cleared before the
    // new state is written.
    fs::remove_all(path);
    fs::create_directories(path / "projects");
    // The environment has to point into the temporary folder before the workspace is loaded.
    setenv("HOME", path.c_str(), 1);
    setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (path / "state").c_str(), 1);
    setenv("TARNWICK_HOME", (path / "tarnwick").c_str(), 1);
    setenv("TMUX_TMPDIR", path.c_str(), 1);
    // The static makes this run once per process, however many homes are built. The log lies
    // beside the home, not in it, so removing the home leaves it in place.
    static const bool logging = tarnwick_core::applog::init({fs::temp_directory_path() / "tarnwick-sidebar-bench.log"});
    (void)logging;
    tarnwick_core::store::Store store;
    store.path = path / "tarnwick" / "state.json";
    fs::create_directories(store.path.parent_path());
    for (int p = 0; p < PROJECTS; ++p) {
      tarnwick_core::model::Project project;
      project.id = fmt::format("{:08x}-1111-4111-8111-{:012x}", p, p);
      project.name = fmt::format("project-{}", p);
      project.path = path / "projects";
      store.state.projects.push_back(project);
    }
    for (int i = 0; i < SESSIONS; ++i) {
      tarnwick_core::model::Session s;
      // The offset keeps session ids apart from project ids: session 10 starts with 1000000a,
      // project 10 with 0000000a.
      s.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", 0x10000000 + i, i);
      // Sessions are dealt out in turn: project 3 gets sessions 3, 1003, 2003, 3003 and 4003.
      s.project_id = store.state.projects[std::size_t(i % PROJECTS)].id;
      s.name = fmt::format("Session {} of the bench", i);
      s.cwd = path / "projects";
      s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
      s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
      store.state.sessions.push_back(s);
    }
    if (!store.write_state(false)) std::fprintf(stderr, "could not write %s\n", store.path.c_str());
  }
  ~BenchHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// ImGui names a child window after its parent, a slash, its label and an id, hence the search for
// a part of the name. It needs a frame drawn beforehand, and gives null when no active window
// matches.
ImGuiWindow* sidebar_window() {
  for (ImGuiWindow* w : GImGui->Windows) {
    if (w->Active && std::string_view(w->Name).find("/sidebar_") != std::string_view::npos) return w;
  }
  return nullptr;
}

void BM_SidebarFrame(benchmark::State& state) {
  BenchHome home;
  Headless ui;
  auto loaded = tarnwick::app::Workspace::load(std::nullopt);
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  tarnwick::app::Workspace& ws = *loaded;
  ws.detect_request = false;
  auto frame = [&] { return ui.frame([&] { ws.ui(false, std::nullopt, false); }); };
  for (int i = 0; i < 3; ++i) frame();  // every row is drawn once and its height kept
  // ScrollMax comes from the layout of the frames before, so the scroll can only be set after
  // them.
  if (ImGuiWindow* sidebar = sidebar_window()) sidebar->Scroll.y = sidebar->ScrollMax.y / 2;
  // The jump to the middle settles here, outside the samples.
  for (int i = 0; i < 3; ++i) frame();
  std::vector<double> samples;
  for (auto _ : state) {
    const double spent = frame();
    samples.push_back(spent);
    // Manual time makes the benchmark report the frame's thread CPU in place of wall time.
    state.SetIterationTime(spent);
  }
  state.counters["median_us"] = median(samples) * 1e6;
}
BENCHMARK(BM_SidebarFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// The same 6,000 rows (1,000 headers, 5,000 sessions) as plain selectables, none clipped.
void BM_BareSelectablesFrame(benchmark::State& state) {
  Headless ui;
  std::vector<std::string> labels;
  for (int p = 0; p < PROJECTS; ++p) {
    labels.push_back(fmt::format("project-{}", p));
    // Steps through the sessions of project p, giving the same grouping as the sidebar's state.
    // The labels are made before the loop, so formatting is not measured.
    for (int i = p; i < SESSIONS; i += PROJECTS) labels.push_back(fmt::format("Session {} of the bench", i));
  }
  std::vector<double> samples;
  for (auto _ : state) {
    const double spent = ui.frame([&] {
      for (const std::string& label : labels) ImGui::Selectable(label.c_str());
    });
    samples.push_back(spent);
    state.SetIterationTime(spent);
  }
  state.counters["median_us"] = median(samples) * 1e6;
}
BENCHMARK(BM_BareSelectablesFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
