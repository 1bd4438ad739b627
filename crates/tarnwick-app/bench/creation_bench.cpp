// Speed of adding projects and of the creation forms, each beside its anchor
// in the same program. Run under xvfb-run; each result carries "median_us".
//
// - The scan for repositories inside a folder of 2,000 entries, 200 of them
//   repositories, against a bare readdir plus a stat of ".git" per entry.
//   Goal: at most 1.5 x the bare scan.
// - Adding a git project to a state of 1,000 projects and 5,000 sessions,
//   from the folder the picker answered to the frame that drew the
//   new-session form, against the bare parts: the same two `git
//   symbolic-ref` calls and `Store::write_state` with backup of the same
//   state. Goal: at most 1.3 x the bare parts. Both report their median;
//   while the job runs the window sleeps until the job wakes it, as it does
//   when nobody touches it. The two take turns in the one window, each add
//   after a pass of the bare parts.
// - The frame thread's CPU for a frame of the new-session form (200
//   projects, 50 custom agents) and of the Settings dialog's General page
//   (30 context windows) and Cloud page (20 machines), against the empty
//   workspace's frame (frame_bench's BM_EmptyWorkspaceFrame, run here
//   too). Goal: at most 1.25 x the empty frame. Under Xvfb the renderer is
//   software: with its threads free to move, the frame thread shares caches
//   with them and the medians move by a fifth from run to run. For numbers
//   that hold, run it on one processor with the renderer in the frame
//   thread (after the measured part):
//     LP_NUM_THREADS=0 xvfb-run -a taskset -c 3 bench_creation_bench --benchmark_filter=Frame
//   On a machine shared with other work, add TARNWICK_BENCH_ROUNDS=10: the
//   four measures then take turns (see `rounds`). Each frame measure also
//   reports the median CPU of ImGui's GLFW back end starting the frame
//   ("backend_us": four round trips to the display server, alike in every
//   frame and most of the empty one) and of the rest ("own_us"). The back
//   end's part rises and falls with the load on the machine and takes the
//   ratio of whole frames with it; "own_us" is the frame's own drawing.
//   Behind a modal dialog the sidebar is put back as last drawn in five
//   frames of six and drawn anew in the sixth; the new-session form and
//   the Settings dialog, in a frame that brings no input (these frames
//   bring none), likewise. The median is a frame that put them back,
//   "mean_us" counts the others in too; a frame with input draws the
//   dialog as those others do.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_app/session/add_project.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/splash.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/store/store.hpp>

namespace {

namespace fs = std::filesystem;
using tarnwick::app::Dialog;
using tarnwick::app::FrameContext;
using tarnwick::app::Workspace;

// The value below which `fraction` of the values lie.
double quantile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const auto at = values.begin() + std::ptrdiff_t(fraction * double(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

// Hands the samples (seconds) to the benchmark as its iteration times and
// adds their median and tenth percentile in microseconds. On a machine
// shared with other work the others only ever add time to a frame, so the
// low percentile moves less from run to run than the median.
void replay(benchmark::State& state, const std::vector<double>& samples) {
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(samples.empty() ? 0 : samples[i++ % samples.size()]);
  state.counters["median_us"] = median(samples) * 1e6;
  state.counters["p10_us"] = quantile(samples, 0.1) * 1e6;
  double sum = 0;
  for (double s : samples) sum += s;
  state.counters["mean_us"] = samples.empty() ? 0 : sum / double(samples.size()) * 1e6;
}

// A private home for the window: every folder the program writes into lies
// under it (state, data, logs, the tmux socket); dropping it removes it.
struct RemoveTree {
  void operator()(const fs::path* path) const {
    std::error_code ec;
    fs::remove_all(*path, ec);
    delete path;
  }
};
using BenchHome = std::unique_ptr<const fs::path, RemoveTree>;

// A private folder, empty, removed with its handle.
BenchHome bench_folder(const std::string& name) {
  BenchHome home(new fs::path(fs::temp_directory_path() / ("tarnwick-creation-bench-" + name)));
  fs::remove_all(*home);
  fs::create_directories(*home);
  return home;
}

BenchHome bench_home(const std::string& name) {
  BenchHome home = bench_folder(name);
  for (const auto& [variable, below] : {std::pair{"HOME", ""}, {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"},
                                        {"TARNWICK_HOME", "tarnwick"}, {"TMUX_TMPDIR", ""}}) {
    setenv(variable, (*home / below).c_str(), 1);
  }
  setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:9", 1);  // a closed port: no update check leaves the machine
  static const bool logging = tarnwick_core::applog::init({fs::temp_directory_path() / "tarnwick-creation-bench.log"});
  (void)logging;
  return home;
}

// ---- The scan ----

fs::path scan_folder() {
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / "tarnwick-creation-bench-scan";
    fs::remove_all(f);
    for (int i = 0; i < 2000; ++i) {
      const fs::path entry = f / fmt::format("entry-{:04}", i);
      if (i % 10 == 0) {
        fs::create_directories(entry / ".git");
      } else if (i % 10 == 1) {
        fs::create_directories(f);
        std::ofstream(entry) << "a file\n";
      } else {
        fs::create_directories(entry);
      }
    }
    return f;
  }();
  return folder;
}

void BM_ChildRepoScan(benchmark::State& state) {
  const fs::path folder = scan_folder();
  std::size_t found = 0;
  for (auto _ : state) {
    auto repos = tarnwick::add_project::child_repos(folder, {});
    found = repos ? repos->size() : 0;
    benchmark::DoNotOptimize(repos);
  }
  state.counters["repos"] = double(found);
}
BENCHMARK(BM_ChildRepoScan)->Unit(benchmark::kMicrosecond);

// The anchor: readdir, and a stat of "<entry>/.git" per entry.
void BM_BareReaddirStat(benchmark::State& state) {
  const fs::path folder = scan_folder();
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      state.SkipWithError("no folder");
      break;
    }
    std::string path;
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      path.assign(folder.native()).append("/").append(e->d_name).append("/.git");
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) ++found;
    }
    closedir(dir);
  }
  state.counters["repos"] = double(found);
}
BENCHMARK(BM_BareReaddirStat)->Unit(benchmark::kMicrosecond);

// ---- The window's states ----

tarnwick_core::store::Store stored(const fs::path& home) {
  tarnwick_core::store::Store store;
  store.path = home / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;  // no first-run chooser
  return store;
}

void add_projects(tarnwick_core::store::Store& store, const fs::path& home, int projects, int sessions) {
  for (int p = 0; p < projects; ++p) {
    tarnwick_core::model::Project project;
    project.id = fmt::format("p{}", p);
    project.name = fmt::format("project-{}", p);
    project.path = home / "projects" / project.name;
    store.state.projects.push_back(project);
  }
  // Each session differs from the first only in its id, name and project.
  tarnwick_core::model::Session like;
  like.created_at = like.updated_at = "2025-01-31T12:00:00.000000000Z";
  for (int i = 0; i < sessions; ++i) {
    auto& s = store.state.sessions.emplace_back(like);
    const auto& project = store.state.projects[std::size_t(i % projects)];
    std::tie(s.id, s.name, s.project_id, s.cwd) =
        std::tuple(fmt::format("{:08x}-0000-4000-8000-{:012x}", 0x10000000 + i, i),
                   fmt::format("Session {} of the bench", i), project.id, project.path);
    s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
  }
}

// Runs the window over the stored state and calls `step` after each frame
// once the intro is over and 5 frames were drawn; the window closes when
// `step` answers false. While `idle` is set (by `step`), the loop sleeps
// until something wakes it, as the window does between inputs; otherwise
// the next frame follows at once.
void run_window(const std::function<bool(Workspace&, const FrameContext&)>& step, const bool* idle = nullptr) {
  double now = 0;
  tarnwick::app::Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    now += 1.0 / 60;
    if (now < 3.0) now = 3.0;  // past the intro
    if (f.splash->phase != tarnwick::splash::Phase::Running || f.frame <= 5 || !f.workspace) return f.frame < 2000;
    const bool going = step(*f.workspace, f);
    hooks.wake_after_frame = !(idle && *idle);
    return going;
  };
  tarnwick::app::run(tarnwick::app::Launch{}, hooks);
}

// Frames per frame measure: a median of fewer moves by a tenth from run to
// run on a busy machine.
constexpr std::size_t FRAMES = 2000;

// Frames measured: FRAMES, or TARNWICK_BENCH_FRAMES when set (fewer for a
// run under a profiler; the benchmark replays the samples it has).
std::size_t frame_count() {
  static const std::size_t count = [] {
    const char* set = std::getenv("TARNWICK_BENCH_FRAMES");
    const long value = set ? std::strtol(set, nullptr, 10) : 0;
    return value > 0 ? std::size_t(value) : FRAMES;
  }();
  return count;
}

// Frames' CPU (seconds), each whole and the part ImGui's GLFW back end
// took to start it (the display server's round trips, alike in every frame).
struct Frames {
  std::vector<double> cpu, backend;
  std::size_t drawn = 0;  // frames that differed from the one on screen
  void add(const FrameContext& f) {
    cpu.push_back(std::chrono::duration<double>(f.frame_cpu).count());
    backend.push_back(std::chrono::duration<double>(f.backend_cpu).count());
    drawn += f.drawn ? 1 : 0;
  }
  void append(const Frames& more) {
    cpu.insert(cpu.end(), more.cpu.begin(), more.cpu.end());
    backend.insert(backend.end(), more.backend.begin(), more.backend.end());
    drawn += more.drawn;
  }
};

// `replay` of the frames' CPU, with the back end's median ("backend_us")
// and the median of the rest of each frame ("own_us"): what the frame's own
// drawing costs, which the ratio of whole frames hides behind the back end.
void replay(benchmark::State& state, const Frames& frames) {
  replay(state, frames.cpu);
  std::vector<double> own(frames.cpu.size());
  for (std::size_t i = 0; i < own.size(); ++i) own[i] = frames.cpu[i] - frames.backend[i];
  state.counters["backend_us"] = median(frames.backend) * 1e6;
  state.counters["own_us"] = median(std::move(own)) * 1e6;
  state.counters["drawn"] = double(frames.drawn) / double(std::max<std::size_t>(frames.cpu.size(), 1));
}

// `count` frames that drew the dialog `kind`, which `open` opens (it is
// called after each frame and opens it again when it closed).
Frames frames_with(Dialog::Kind kind, const std::function<void(Workspace&)>& open, std::size_t count) {
  Frames frames;
  bool shown = false;
  run_window([&](Workspace& ws, const FrameContext& f) {
    if (shown && ws.dialog && ws.dialog->kind() == kind) frames.add(f);
    if (!ws.dialog) open(ws);
    shown = ws.dialog && ws.dialog->kind() == kind;
    return frames.cpu.size() < count && f.frame < 5 * static_cast<int>(FRAMES);
  });
  return frames;
}

// The four frame measures. Each sets up its own home and runs one window
// for `count` frames of its state.
enum class FrameKind : std::size_t { Empty, Form, General, Cloud };
constexpr std::size_t FRAME_KINDS = 4;

// The anchor, as frame_bench measures it: the empty workspace.
Frames empty_frames(std::size_t count) {
  const BenchHome home = bench_home("empty");
  (void)stored(*home).write_state(false);
  Frames frames;
  run_window([&](Workspace&, const FrameContext& f) {
    frames.add(f);
    return frames.cpu.size() < count;
  });
  return frames;
}

Frames form_frames(std::size_t count) {
  const BenchHome home = bench_home("form");
  auto store = stored(*home);
  add_projects(store, *home, 200, 0);
  for (int i = 0; i < 50; ++i) {
    store.state.settings.custom_agents.push_back(
        {fmt::format("agent-{}", i), fmt::format("Agent {}", i), fmt::format("agent{} --run", i), "-p", {}});
  }
  (void)store.write_state(false);
  return frames_with(Dialog::NewSession, [](Workspace& ws) { ws.ask_new_session("p0"); }, count);
}

Frames settings_frames(tarnwick::settings_dialog::SettingsPage page, std::size_t count) {
  const BenchHome home = bench_home("settings");
  auto store = stored(*home);
  for (int i = 0; i < 20; ++i) {
    tarnwick_core::settings::CloudHost host;
    host.id = fmt::format("h{}", i);
    host.name = fmt::format("Machine {}", i);
    host.ssh_host = fmt::format("machine-{}.example.net", i);
    host.ssh_user = "dev";
    store.state.settings.cloud_hosts.push_back(host);
  }
  for (int i = 0; i < 30; ++i) store.state.settings.context_windows[fmt::format("model-{}", i)] = 200000 + i;
  (void)store.write_state(false);
  return frames_with(Dialog::Settings, [page](Workspace& ws) { tarnwick::app::ask_settings(ws, page); }, count);
}

Frames frames_of(FrameKind kind, std::size_t count) {
  switch (kind) {
    case FrameKind::Empty: return empty_frames(count);
    case FrameKind::Form: return form_frames(count);
    case FrameKind::General: return settings_frames(tarnwick::settings_dialog::SettingsPage::General, count);
    case FrameKind::Cloud: return settings_frames(tarnwick::settings_dialog::SettingsPage::Cloud, count);
  }
  return {};
}

// With TARNWICK_BENCH_ROUNDS=N (N > 1) the first frame measure runs all four
// in turn, N times, with 1/N of the frames each time, and every measure then
// reports all of its samples. A machine shared with other work slows some
// stretches of a run more than others; taking turns gives each measure its
// share of every stretch, so their ratios hold from run to run. Without it
// each measure runs only its own window, as a profiler wants.
std::size_t rounds() {
  const char* set = std::getenv("TARNWICK_BENCH_ROUNDS");
  const long value = set ? std::strtol(set, nullptr, 10) : 0;
  return value > 1 ? std::size_t(value) : 1;
}

void frame_measure(benchmark::State& state, FrameKind kind) {
  const std::size_t turns = rounds();
  if (turns == 1) {
    replay(state, frames_of(kind, frame_count()));
    return;
  }
  static const std::vector<Frames> taken = [turns] {
    std::vector<Frames> all(FRAME_KINDS);
    const std::size_t each = std::max<std::size_t>(1, frame_count() / turns);
    for (std::size_t turn = 0; turn < turns; ++turn) {
      for (std::size_t k = 0; k < FRAME_KINDS; ++k) all[k].append(frames_of(FrameKind(k), each));
    }
    return all;
  }();
  replay(state, taken[std::size_t(kind)]);
}

void BM_EmptyFrame(benchmark::State& state) { frame_measure(state, FrameKind::Empty); }
BENCHMARK(BM_EmptyFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(FRAMES);

void BM_NewSessionFormFrame(benchmark::State& state) { frame_measure(state, FrameKind::Form); }
BENCHMARK(BM_NewSessionFormFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(FRAMES);

void BM_SettingsGeneralFrame(benchmark::State& state) { frame_measure(state, FrameKind::General); }
BENCHMARK(BM_SettingsGeneralFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(FRAMES);

void BM_SettingsCloudFrame(benchmark::State& state) { frame_measure(state, FrameKind::Cloud); }
BENCHMARK(BM_SettingsCloudFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(FRAMES);

// ---- Adding a git project ----

constexpr int ADDS = 25;

// `count` repositories on "trunk" with one commit, made once.
std::vector<fs::path> repos(const fs::path& where, int count) {
  std::vector<fs::path> out;
  for (int i = 0; i < count; ++i) {
    const fs::path repo = where / fmt::format("repo-{}", i);
    fs::create_directories(repo);
    platform::process::Command init{.argv = {"git", "-C", repo.string(), "init", "-q", "-b", "trunk"}};
    (void)platform::process::run(init);
    out.push_back(repo);
  }
  return out;
}

// The anchor: the default branch as git is asked for it (origin's HEAD,
// absent here, then HEAD) and the state of 1,000 projects and 5,000 sessions
// written with its backup. Each pass has one project more, as each add has:
// the store backs up only a state file whose bytes change, so writing the
// same state again would leave out the backup that every add makes.
struct BareParts {
  BenchHome folder;
  tarnwick_core::store::Store store;
  std::string repo;
  int passes = 0;
};

BareParts bare_parts() {
  BareParts bare{bench_folder("bare"), {}, {}, 0};
  bare.store = stored(*bare.folder);
  add_projects(bare.store, *bare.folder, 1000, 5000);
  (void)bare.store.write_state(false);
  bare.repo = repos(*bare.folder / "repos", 1).front().string();
  return bare;
}

// One pass of the bare parts: its seconds, or nothing when the state could not be written.
std::optional<double> bare_pass(BareParts& bare) {
  tarnwick_core::model::Project added;
  added.id = fmt::format("added-{}", bare.passes);
  added.name = fmt::format("repo-{}", bare.passes);
  added.path = *bare.folder / "repos" / added.name;
  added.default_branch = "trunk";
  ++bare.passes;
  const auto started = std::chrono::steady_clock::now();
  platform::process::Command origin{
      .argv = {"git", "-C", bare.repo, "symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"}};
  platform::process::Command head{.argv = {"git", "-C", bare.repo, "symbolic-ref", "--quiet", "--short", "HEAD"}};
  benchmark::DoNotOptimize(platform::process::run(origin));
  benchmark::DoNotOptimize(platform::process::run(head));
  bare.store.state.projects.push_back(std::move(added));
  if (!bare.store.write_state(true)) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The bare passes taken in turn with the adds (see BM_AddGitProject).
std::vector<double>& bare_turns() {
  static std::vector<double> samples;
  return samples;
}

// From `add_folder` (what the picker's answer calls) to the end of the frame
// that drew the new-session form for the new project. Before each add, while
// the window is still, one pass of the bare parts runs on the frame thread:
// the two take turns, so a machine shared with other work slows both alike,
// and BM_BareAddParts reports those passes.
void BM_AddGitProject(benchmark::State& state) {
  const BenchHome home = bench_home("add");
  auto store = stored(*home);
  add_projects(store, *home, 1000, 5000);
  (void)store.write_state(false);
  const auto folders = repos(*home / "repos", ADDS);
  BareParts bare = bare_parts();
  bare_turns().clear();
  std::vector<double> samples;
  std::size_t next = 0;
  auto started = std::chrono::steady_clock::now();
  bool waiting = false;
  bool failed = false;
  bool idle = false;  // the adding job runs: the window sleeps until it wakes it
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  run_window([&](Workspace& ws, const FrameContext& f) {
    if (waiting && ws.dialog && ws.dialog->kind() == Dialog::NewSession) {
      samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      ws.dialog.reset();
      waiting = false;
    }
    // The picker answers a window that has been still: the next add starts
    // after a frame with nothing new to put on the screen, not while the
    // last form and its closing are still being put on it.
    if (!waiting && next < folders.size() && !ws.dialog && !ws.adding_pending() && !f.drawn) {
      if (const auto pass = bare_pass(bare)) bare_turns().push_back(*pass);
      else failed = true;
      started = std::chrono::steady_clock::now();
      ws.add_folder(folders[next++]);
      waiting = true;
    }
    idle = waiting && ws.adding_pending();
    return (waiting || next < folders.size()) && std::chrono::steady_clock::now() < deadline;
  }, &idle);
  if (samples.size() < folders.size()) state.SkipWithError("not every project was added");
  if (failed) state.SkipWithError("the bare parts could not write their state");
  replay(state, samples);
}
BENCHMARK(BM_AddGitProject)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(ADDS);

// The passes taken in turn with the adds; alone (the adds filtered out) it
// runs its own passes one after another.
void BM_BareAddParts(benchmark::State& state) {
  std::vector<double> samples = bare_turns();
  if (samples.empty()) {
    BareParts bare = bare_parts();
    for (int i = 0; i < ADDS; ++i) {
      const auto pass = bare_pass(bare);
      if (!pass) {
        state.SkipWithError("could not write the state");
        break;
      }
      samples.push_back(*pass);
    }
  }
  replay(state, samples);
}
BENCHMARK(BM_BareAddParts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(ADDS);

}  // namespace
