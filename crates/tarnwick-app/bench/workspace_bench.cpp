// What sessions cost the frame: the frame thread's CPU for one Workspace
// frame with 0, 50, 500 and 5,000 sessions in 10 projects (one selected, without a
// pane), beside a headless ImGui frame of the same size, bare and with a list
// like the sidebar's; and an idle window of 50 sessions over 20 seconds, its
// frames and its CPU. Run under xvfb-run; each result carries "median_us".
//
// The goals: frame(50) - frame(0) at most 4 x (rows - bare), frame(500) at
// most 2 x frame(50), frame(50) within 2 ms, frame(5000) at most 2 x
// frame(0), with no spike when the status exchange comes (below); idle, at most 12 frames and at
// most 12 x frame(50) of CPU. Also a sidebar of 1,000 projects and 5,000
// sessions against a bare list of as many rows (see BM_LongSidebarFrame),
// and the palette's opening on that state (BM_LongPaletteOpen).

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/splash.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/store/store.hpp>

#include "frame_samples.hpp"

namespace {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;

constexpr int PROJECTS = 10;
constexpr int WIDTH = 1280;  // the window's default inner size (Launch)
constexpr int HEIGHT = 800;
constexpr double IDLE_SECONDS = 20.0;  // the idle measurement's length

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A private home: state folder, data, logs and tmux socket, removed at the end.
class BenchHome {
 public:
  explicit BenchHome(const std::string& name) : path_(fs::temp_directory_path() / ("tarnwick-ws-bench-" + name)) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    setenv("HOME", path_.c_str(), 1);
    setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (path_ / "state").c_str(), 1);
    setenv("TARNWICK_HOME", (path_ / "tarnwick").c_str(), 1);
    setenv("TMUX_TMPDIR", path_.c_str(), 1);
    setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:9", 1);
    // The frames log as the program's do, into a file of the bench's own.
    static const bool logging = tarnwick_core::applog::init({fs::temp_directory_path() / "tarnwick-ws-bench.log"});
    (void)logging;
  }
  ~BenchHome() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// `sessions` sessions spread over 10 projects; the first one is selected. Its
// agent has no conversation to resume and no tmux session lives, so it opens
// no pane (the opening fails with "No context").
void write_state(const fs::path& home, int sessions) {
  tarnwick_core::store::Store store;
  store.path = home / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;  // no first-run chooser
  for (int p = 0; p < PROJECTS; ++p) {
    tarnwick_core::model::Project project;
    project.id = fmt::format("p{}", p);
    project.name = fmt::format("project-{}", p);
    project.path = home / "projects" / project.name;
    fs::create_directories(project.path);
    store.state.projects.push_back(project);
  }
  for (int i = 0; i < sessions; ++i) {
    tarnwick_core::model::Session s;
    s.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", 0x10000000 + i, i);
    s.project_id = fmt::format("p{}", i % PROJECTS);
    s.name = fmt::format("Session {} of the bench", i);
    s.agent = i % 3 == 0 ? Agent::Codex : Agent::ClaudeCode;
    s.cwd = store.state.projects[size_t(i % PROJECTS)].path;
    s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
    s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
    store.state.sessions.push_back(s);
  }
  if (sessions > 0) store.state.layout.selected = store.state.sessions.front().id;
  if (!store.write_state(false)) std::fprintf(stderr, "could not write %s\n", store.path.c_str());
}

// The frame thread's CPU of 500 frames of the running Workspace, as
// frame_bench measures the empty one; reported as iteration times and the median.
void BM_WorkspaceFrame(benchmark::State& state) {
  const int sessions = int(state.range(0));
  BenchHome home(fmt::format("frame-{}", sessions));
  write_state(home.path(), sessions);
  // The first frames load the sidebar and take the opener's answer.
  const std::vector<double> samples = tw_bench::frame_cpu_samples(500, 30);
  tw_bench::replay(state, samples);
  state.counters["median_us"] = median(samples) * 1e6;
}
BENCHMARK(BM_WorkspaceFrame)->Arg(0)->Arg(50)->Arg(500)->Arg(5000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// A headless ImGui context of the window's size; `body` runs inside one
// full-window panel each frame. `settle` runs once before the measured
// frames and may draw frames of its own (`draw` runs one around `body`).
// Reports the thread CPU per frame.
template <typename Body, typename Settle>
void headless_frames(benchmark::State& state, Body body, Settle settle) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(WIDTH, HEIGHT);
  io.DeltaTime = 1.0f / 60;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  auto draw = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("frame", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::Render();
  };
  settle(draw);
  std::vector<double> samples;
  for (auto _ : state) {
    double start = thread_cpu_seconds();
    draw();
    double spent = thread_cpu_seconds() - start;
    samples.push_back(spent);
    state.SetIterationTime(spent);
  }
  state.counters["median_us"] = median(samples) * 1e6;
  ImGui::DestroyContext(context);
}

template <typename Body>
void headless_frames(benchmark::State& state, Body body) {
  headless_frames(state, body, [](const auto&) {});
}

void BM_HeadlessBareFrame(benchmark::State& state) {
  headless_frames(state, [] {});
}
BENCHMARK(BM_HeadlessBareFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// 60 rows of text, 10 headings and 50 selectables, each with a small second line.
void BM_HeadlessRowsFrame(benchmark::State& state) {
  char label[64];
  headless_frames(state, [&] {
    for (int heading = 0; heading < 10; ++heading) {
      std::snprintf(label, sizeof label, "Project heading %d", heading);
      ImGui::TextUnformatted(label);
      ImGui::Separator();
      for (int row = 0; row < 6; ++row) {
        std::snprintf(label, sizeof label, "Row %d of heading %d: a line of text", row, heading);
        ImGui::TextUnformatted(label);
      }
      for (int item = 0; item < 5; ++item) {
        ImGui::PushID(heading * 5 + item);
        std::snprintf(label, sizeof label, "Session %d", heading * 5 + item);
        ImGui::Selectable(label, item == 0);
        ImGui::SetWindowFontScale(0.8f);
        ImGui::TextDisabled("claude · idle · 3 min");
        ImGui::SetWindowFontScale(1.0f);
        ImGui::PopID();
      }
    }
  });
}
BENCHMARK(BM_HeadlessRowsFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// A long sidebar: 1,000 projects of five sessions each, the sidebar of a
// headless Workspace frame scrolled to its middle, beside the same 6,000
// rows submitted as plain selectables without clipping. The goal: the
// sidebar frame at most half the bare one.
constexpr int LONG_PROJECTS = 1000;
constexpr int LONG_SESSIONS = 5000;

void write_long_state(const fs::path& home) {
  tarnwick_core::store::Store store;
  store.path = home / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;  // no first-run chooser
  fs::create_directories(home / "projects");
  for (int p = 0; p < LONG_PROJECTS; ++p) {
    tarnwick_core::model::Project project;
    project.id = fmt::format("{:08x}-1111-4111-8111-{:012x}", p, p);
    project.name = fmt::format("project-{}", p);
    project.path = home / "projects";
    store.state.projects.push_back(project);
  }
  for (int i = 0; i < LONG_SESSIONS; ++i) {
    tarnwick_core::model::Session s;
    s.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", 0x10000000 + i, i);
    s.project_id = store.state.projects[std::size_t(i % LONG_PROJECTS)].id;
    s.name = fmt::format("Session {} of the bench", i);
    s.cwd = home / "projects";
    s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
    s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
    store.state.sessions.push_back(s);
  }
  if (!store.write_state(false)) std::fprintf(stderr, "could not write %s\n", store.path.c_str());
}

// The Workspace of the long state in `home`; none (the benchmark skipped) when it does not load.
std::optional<tarnwick::app::Workspace> long_workspace(benchmark::State& state, const BenchHome& home) {
  write_long_state(home.path());
  auto loaded = tarnwick::app::Workspace::load(std::nullopt);
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return std::nullopt;
  }
  return std::move(*loaded);
}

void BM_LongSidebarFrame(benchmark::State& state) {
  BenchHome home("long-sidebar");
  std::optional<tarnwick::app::Workspace> loaded = long_workspace(state, home);
  if (!loaded) return;
  tarnwick::app::Workspace& ws = *loaded;
  ws.detect_request = false;
  headless_frames(
      state, [&] { ws.ui(false, std::nullopt, false); },
      [](const auto& draw) {
        for (int i = 0; i < 3; ++i) draw();  // every block is drawn once and its height kept
        for (ImGuiWindow* w : GImGui->Windows) {
          if (w->Active && std::string_view(w->Name).find("/sidebar_") != std::string_view::npos) {
            w->Scroll.y = w->ScrollMax.y / 2;
          }
        }
        for (int i = 0; i < 3; ++i) draw();
      });
}
BENCHMARK(BM_LongSidebarFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// The same sidebar with every row's state known: each session alive with
// an agent state (a fifth of them waiting for the user, so their marks
// blink), every seventh flagged as stuck, every third pinned, and the
// pointer resting on a row so its hover text is built every frame. The
// goal: at most 1.5 times BM_LongSidebarFrame.
struct FlagEvery : tarnwick::app::StuckCheck {
  std::set<std::string> ids;
  void update(const std::vector<tarnwick_core::model::Session>&,
              const std::map<std::string, tarnwick_core::agent_state::AgentState>&) override {}
  const std::set<std::string>& flagged() const override { return ids; }
};

void BM_LongSidebarMarkedFrame(benchmark::State& state) {
  BenchHome home("long-sidebar-marked");
  std::optional<tarnwick::app::Workspace> loaded = long_workspace(state, home);
  if (!loaded) return;
  tarnwick::app::Workspace& ws = *loaded;
  ws.detect_request = false;
  using tarnwick_core::agent_state::AgentState;
  constexpr AgentState STATES[] = {AgentState::Busy, AgentState::Idle, AgentState::Permission, AgentState::Question,
                                   AgentState::Error};
  auto stuck = std::make_unique<FlagEvery>();
  for (std::size_t i = 0; i < ws.store.state.sessions.size(); ++i) {
    auto& s = ws.store.state.sessions[i];
    ws.statuses[s.id] = tarnwick::app::Status::Active;
    ws.agent_states[s.id] = STATES[i % 5];
    if (i % 7 == 0) stuck->ids.insert(s.id);
    if (i % 3 == 0) s.pinned = true;
  }
  ws.stuck = std::move(stuck);
  headless_frames(
      state,
      [&] {
        ImGui::GetIO().MousePos = ImVec2(120, 320);
        ws.ui(false, std::nullopt, false);
      },
      [](const auto& draw) {
        for (int i = 0; i < 3; ++i) draw();
        for (ImGuiWindow* w : GImGui->Windows) {
          if (w->Active && std::string_view(w->Name).find("/sidebar_") != std::string_view::npos) {
            w->Scroll.y = w->ScrollMax.y / 2;
          }
        }
        for (int i = 0; i < 3; ++i) draw();
      });
}
BENCHMARK(BM_LongSidebarMarkedFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Opening the command palette on the long state as the Workspace does it:
// the visible sessions, their projects and titles gathered from the store,
// then the entries folded (palette_bench's BM_BareLabelFormatting is the
// anchor: the goal is at most 4 times that).
void BM_LongPaletteOpen(benchmark::State& state) {
  BenchHome home("long-palette");
  std::optional<tarnwick::app::Workspace> loaded = long_workspace(state, home);
  if (!loaded) return;
  tarnwick::app::Workspace& ws = *loaded;
  for (auto _ : state) {
    ws.open_palette();
    if (!ws.dialog) {
      state.SkipWithError("the palette did not open");
      return;
    }
    ws.dialog.reset();
  }
}
BENCHMARK(BM_LongPaletteOpen)->Unit(benchmark::kMicrosecond);

void BM_HeadlessLongListFrame(benchmark::State& state) {
  std::vector<std::string> labels;
  for (int p = 0; p < LONG_PROJECTS; ++p) {
    labels.push_back(fmt::format("project-{}", p));
    for (int i = p; i < LONG_SESSIONS; i += LONG_PROJECTS) labels.push_back(fmt::format("Session {} of the bench", i));
  }
  headless_frames(state, [&] {
    for (const std::string& label : labels) ImGui::Selectable(label.c_str());
  });
}
BENCHMARK(BM_HeadlessLongListFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// The status exchange at 100, 1,000, 5,000 and 10,000 sessions (10
// projects, none of them running, so each report says what the one before
// said): the frame thread's CPU of the frame that takes the status thread's
// report and sends the next batch, as an idle window does every 2 seconds,
// on a headless Workspace with a clock of its own. "frame_us" is a frame
// between two exchanges, "per_session_ns" the exchange frame less that
// frame, over the sessions: the growth per session. "woken_us" is a frame
// drawn after the same pause with no exchange due: an idle window draws only
// when woken, and such a frame finds the processor's caches cold whatever it
// does. At 0 sessions it is the empty workspace's woken frame, the anchor of
// the exchange frame at 5,000. The goal: an exchange that finds nothing
// changed costs about what a woken frame costs, whatever the number of
// sessions.
void BM_StatusExchangeFrame(benchmark::State& state) {
  const int sessions = int(state.range(0));
  BenchHome home(fmt::format("exchange-{}", sessions));
  write_state(home.path(), sessions);
  auto loaded = tarnwick::app::Workspace::load(std::nullopt);
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  tarnwick::app::Workspace& ws = *loaded;
  ws.detect_request = false;
  using Clock = std::chrono::steady_clock;
  Clock::time_point now = Clock::now();
  ws.clock = [&] { return now; };
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(WIDTH, HEIGHT);
  io.DeltaTime = 1.0f / 60;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  // One Workspace frame; its thread CPU in seconds.
  auto draw = [&] {
    const double start = thread_cpu_seconds();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("frame", nullptr, ImGuiWindowFlags_NoDecoration);
    ws.ui(false, std::nullopt, false);
    ImGui::End();
    ImGui::Render();
    return thread_cpu_seconds() - start;
  };
  // Frames with the clock standing until the last batch's report is back
  // and applied (the status thread answers within the wait).
  std::vector<double> between;
  auto until_answered = [&] {
    for (int spins = 0; ws.status_poller.pending && spins < 50000; ++spins) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      between.push_back(draw());
    }
  };
  for (int i = 0; i < 5; ++i) {  // the sidebar laid out, the first reports applied
    until_answered();
    now += std::chrono::seconds(2);
    draw();
  }
  std::vector<double> exchanges;
  std::vector<double> woken;
  // One pause at every size, long enough for the status thread to answer a
  // batch of 10,000: the woken frames of two sizes are compared as equals.
  const auto pause = std::chrono::milliseconds(50);
  for (auto _ : state) {
    state.PauseTiming();
    // The same pause, then a frame with the clock standing: no batch is due.
    std::this_thread::sleep_for(pause);
    woken.push_back(draw());
    // The report waits in the channel, as an unchanged one does, for the
    // frame at which the next batch falls due.
    std::this_thread::sleep_for(pause);
    state.ResumeTiming();
    now += std::chrono::seconds(2);
    const double spent = draw();
    exchanges.push_back(spent);
    state.SetIterationTime(spent);
    state.PauseTiming();
    between.clear();
    until_answered();
    for (int i = 0; i < 3; ++i) between.push_back(draw());
    state.ResumeTiming();
  }
  const double frame = median(between);
  state.counters["frame_us"] = frame * 1e6;
  state.counters["median_us"] = median(exchanges) * 1e6;
  state.counters["woken_us"] = median(woken) * 1e6;
  if (sessions > 0) state.counters["per_session_ns"] = (median(exchanges) - frame) * 1e9 / sessions;
  ImGui::DestroyContext(context);
}
BENCHMARK(BM_StatusExchangeFrame)->Arg(0)->Arg(100)->Arg(1000)->Arg(5000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// utime + stime of one thread, in seconds (clock ticks of /proc).
double proc_thread_cpu(pid_t tid) {
  std::ifstream in(fmt::format("/proc/self/task/{}/stat", tid));
  std::string line;
  std::getline(in, line);
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && (fields >> field); ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// 50 sessions, no input and no change for 20 real seconds, once the intro
// is over and the window has settled: the frames drawn and the frame
// thread's CPU over that time. The loop sleeps between frames as it does
// without hooks; a timer thread wakes it once at the end.
void BM_IdleWorkspace(benchmark::State& state) {
  BenchHome home("idle");
  write_state(home.path(), 50);
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> running_since, idle_start;
  int idle_frames = 0;
  double cpu_start = 0, proc_start = 0, cpu_spent = 0, proc_spent = 0;
  const pid_t tid = pid_t(syscall(SYS_gettid));  // run() draws on this thread
  std::jthread waker;
  tarnwick::app::Hooks hooks;
  hooks.after_frame = [&](tarnwick::app::FrameContext& f) {
    const auto now = Clock::now();
    if (f.splash->phase != tarnwick::splash::Phase::Running) return true;
    if (!running_since) running_since = now;
    if (!idle_start) {
      if (now - *running_since < std::chrono::seconds(3)) return true;
      idle_start = now;
      cpu_start = thread_cpu_seconds();
      proc_start = proc_thread_cpu(tid);
      hooks.wake_after_frame = false;
      waker = std::jthread([](std::stop_token stop) {
        auto end = Clock::now() + std::chrono::duration<double>(IDLE_SECONDS);
        while (!stop.stop_requested() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        platform::window::wake::request();
      });
      return true;
    }
    if (now - *idle_start < std::chrono::duration<double>(IDLE_SECONDS)) {
      ++idle_frames;
      return true;
    }
    // The timer's own frame is not counted.
    cpu_spent = thread_cpu_seconds() - cpu_start - std::chrono::duration<double>(f.frame_cpu).count();
    proc_spent = proc_thread_cpu(tid) - proc_start;
    return false;
  };
  tarnwick::app::run(tarnwick::app::Launch{}, hooks);
  for (auto _ : state) state.SetIterationTime(cpu_spent);
  state.counters["frames"] = idle_frames;
  state.counters["thread_cpu_ms"] = cpu_spent * 1e3;
  state.counters["proc_stat_cpu_ms"] = proc_spent * 1e3;
}
BENCHMARK(BM_IdleWorkspace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
