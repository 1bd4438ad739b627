// Speed of the window: from exec to the first drawn frame, and the CPU time
// of one frame of the empty workspace. Run under xvfb-run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include <fstream>

#include <platform/process.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/debate/files.hpp>
#include <tarnwick_core/debate/parse.hpp>
#include <tarnwick_core/store/store.hpp>

#include "frame_samples.hpp"

namespace {

namespace fs = std::filesystem;

// The window program; TARNWICK_BENCH_WINDOW names another build's, to set two side by side.
fs::path window_program() {
  if (const char* other = std::getenv("TARNWICK_BENCH_WINDOW"); other && *other) return other;
  return fs::path(TW_BINARY_DIR) / "crates/tarnwick-app/tarnwick-window";
}

// The line "<program>: first frame shown at <ns> ns" (CLOCK_MONOTONIC).
std::optional<std::chrono::nanoseconds> first_frame_mark(const std::string& err) {
  const std::string key = "first frame shown at ";
  size_t at = err.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::chrono::nanoseconds(std::strtoll(err.c_str() + at + key.size(), nullptr, 10));
}

// The line "<program>: login-shell probe took <ns> ns"; zero when absent.
std::chrono::nanoseconds probe_time(const std::string& err) {
  const std::string key = "login-shell probe took ";
  size_t at = err.find(key);
  if (at == std::string::npos) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(std::strtoll(err.c_str() + at + key.size(), nullptr, 10));
}

std::chrono::nanoseconds monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A folder of this bench process's own under the temporary folder: two
// benches run side by side (on cores of their own) must not share a home,
// or the second window started in it hands its start to the first and ends.
fs::path bench_home(const std::string& name) {
  return fs::temp_directory_path() / fmt::format("tarnwick-frame-bench-{}-{}", ::getpid(), name);
}

fs::path bare_program() { return fs::path(TW_BINARY_DIR) / "crates/tarnwick-app/bench_bare_glfw"; }

// Starts `program`, which draws one frame, prints when it was shown and
// exits. The time runs from the exec to the moment the first frame was
// handed to the X server, as the program reports it; "cpu_ms" is the CPU the
// program and its children used up to their exit (steadier than wall time on
// a busy machine).
//
// With `idle` set the program runs on (give it more `frames` than it will
// draw): `idle` after its first frame (and after `while_up`, run then with
// the window's pid) it is ended with SIGTERM, and the run counts for its
// memory only.
void exec_to_first_frame(benchmark::State& state, const fs::path& program, const char* argument = nullptr,
                         const std::function<bool(const fs::path&)>& prepare = {}, const char* frames = "1",
                         std::chrono::seconds idle = std::chrono::seconds(0),
                         const std::function<void(pid_t)>& while_up = {}) {
  fs::path home =
      bench_home(program.filename().string() + (argument ? argument : "") + (prepare ? "-" + std::to_string(state.range(0)) : ""));
  fs::remove_all(home);
  fs::create_directories(home);
  if (prepare && !prepare(home)) {
    state.SkipWithError("the state could not be written");
    fs::remove_all(home);
    return;
  }
  double cpu_ms = 0;
  double without_probe_ms = 0;
  long peak_kb = 0;
  for (auto _ : state) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    auto start = monotonic_now();
    pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
      setenv("SHELL", "/bin/true", 1);
      setenv("TARNWICK_BENCH_FRAMES", frames, 1);
      if (prepare) setenv("TARNWICK_HOME", (home / "tarnwick").c_str(), 1);
      setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:9", 1);
      dup2(pipe_fds[1], STDERR_FILENO);
      execl(program.c_str(), program.filename().c_str(), argument, nullptr);
      _exit(127);
    }
    close(pipe_fds[1]);
    std::string err;
    std::atomic<bool> up{false};
    std::jthread ender;
    if (idle.count() > 0) {
      ender = std::jthread([&, pid](std::stop_token stop) {
        const auto wait = [&](std::chrono::steady_clock::duration d, auto ready) {
          for (auto until = std::chrono::steady_clock::now() + d; !stop.stop_requested() && !ready() &&
                                                                  std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        wait(std::chrono::seconds(60), [&] { return up.load(); });
        if (while_up && up) while_up(pid);
        wait(idle, [] { return false; });
        kill(pid, SIGTERM);
      });
    }
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) err.append(buffer, static_cast<size_t>(n));
      else if (errno != EINTR) break;
      if (!up && first_frame_mark(err)) up = true;
    }
    close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (ender.joinable()) {
      ender.request_stop();
      ender.join();
    }
    cpu_ms += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    peak_kb = std::max(peak_kb, long(usage.ru_maxrss));
    auto shown = first_frame_mark(err);
    const bool ended = idle.count() > 0 ? WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM
                                        : WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ended || !shown) {
      state.SkipWithError("the program failed to show a frame");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*shown - start).count());
    without_probe_ms += std::chrono::duration<double, std::milli>(*shown - start - probe_time(err)).count();
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
  // What the start-up goal measures: exec to first frame less the login-shell probe.
  state.counters["ms_without_probe"] = benchmark::Counter(without_probe_ms, benchmark::Counter::kAvgIterations);
  // The largest resident size of any run up to its exit: the memory goals
  // are ratios of this to the bare textured frame's.
  state.counters["peak_mb"] = benchmark::Counter(double(peak_kb) / 1024.0);
  fs::remove_all(home);
}

// Our window program: one frame, then it closes. The login-shell probe is cut
// to nothing by a shell that exits at once, and the update check goes to a
// closed port on loopback.
void BM_ExecToFirstFrame(benchmark::State& state) { exec_to_first_frame(state, window_program()); }
BENCHMARK(BM_ExecToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: GLFW alone with our window hints, one clear and one swap. The
// difference to BM_ExecToFirstFrame is what our program adds to the toolkit.
void BM_BareGlfwFirstFrame(benchmark::State& state) { exec_to_first_frame(state, bare_program()); }
BENCHMARK(BM_BareGlfwFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The same with one textured, blended quad drawn as our renderer draws: the
// floor of a frame that shows anything beyond a clear.
void BM_BareGlfwTexturedFirstFrame(benchmark::State& state) { exec_to_first_frame(state, bare_program(), "--draw"); }
BENCHMARK(BM_BareGlfwTexturedFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A stored state of `sessions` sessions in a fifth as many projects, each
// project an empty folder of its own, as a long-time user's; the knowledge
// base is on (its default).
bool many_sessions(const fs::path& home, int sessions) {
  tarnwick_core::store::Store store;
  store.path = home / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.settings.telemetry = false;
  const int projects = std::max(1, sessions / 5);
  for (int p = 0; p < projects; ++p) {
    tarnwick_core::model::Project project;
    project.id = fmt::format("{:08x}-1111-4111-8111-{:012x}", 0x20000000 + p, p);  // a project's id is a UUID
    project.name = fmt::format("project-{}", p);
    project.path = home / "projects" / project.name;
    fs::create_directories(project.path);
    store.state.projects.push_back(project);
  }
  tarnwick_core::model::Session like;
  like.created_at = like.updated_at = "2025-01-31T12:00:00.000000000Z";
  for (int i = 0; i < sessions; ++i) {
    auto& s = store.state.sessions.emplace_back(like);
    const auto& project = store.state.projects[std::size_t(i % projects)];
    s.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", 0x10000000 + i, i);
    s.name = fmt::format("Session {} of the bench", i);
    s.project_id = project.id;
    s.cwd = project.path;
    s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
  }
  return store.write_state(false).has_value();
}

// Our window program over a stored state of Arg sessions (in Arg / 5
// projects). The goal: 5,000 sessions at most 2.0 times, 10,000 at most 2.5
// times BM_BareGlfwTexturedFirstFrame.
void BM_ExecToFirstFrameSessions(benchmark::State& state) {
  const int sessions = int(state.range(0));
  exec_to_first_frame(state, window_program(), nullptr, [sessions](const fs::path& home) { return many_sessions(home, sessions); });
}
BENCHMARK(BM_ExecToFirstFrameSessions)->Arg(5000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Selects `count` sessions one after the other, half a second apart, as a
// user going down the sidebar does: the pointer rests in the window (the
// bench's display has no window manager, so the keys go where it is) and
// the Next Session key (Ctrl+Shift+Alt+Down) selects the sidebar's next
// row as a click on it would. A click lands on rows that move: a stopped
// session's row grows a line when it is selected.
void select_sessions(int count) {
  auto xdotool = [](std::vector<std::string> args) {
    platform::process::Command c;
    c.argv = {"xdotool"};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.timeout = std::chrono::seconds(10);
    (void)platform::process::run(c);
  };
  if (count == 0) return;
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the intro's 2.1 s are over
  xdotool({"mousemove", "600", "400"});
  for (int i = 0; i < count; ++i) {
    xdotool({"key", "ctrl+shift+alt+Down"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// The window's peak memory over its first 25 seconds at rest: the status
// thread's first passes and the start-up map builds have run. Args: the
// stored sessions (0: no stored state, a first start) and the sessions
// selected once the window is up, one after the other (see
// select_sessions), before the 25 s begin. The goals: the peak ("peak_mb") of the empty window at
// most 1.3 times the bare textured frame's (BM_BareGlfwTexturedFirstFrame),
// at 5,000 sessions at most 1.6 times, and the same after 8 clicks.
void BM_PeakMemoryIdle(benchmark::State& state) {
  const int sessions = int(state.range(0));
  const int clicks = int(state.range(1));
  std::function<bool(const fs::path&)> prepare;
  if (sessions > 0) prepare = [sessions](const fs::path& home) { return many_sessions(home, sessions); };
  exec_to_first_frame(state, window_program(), nullptr, prepare, "1000000", std::chrono::seconds(25),
                      [clicks](pid_t) { select_sessions(clicks); });
}
BENCHMARK(BM_PeakMemoryIdle)
    ->Args({0, 0})
    ->Args({5000, 0})
    ->Args({5000, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Inside the process: from creating the window to the first frame shown
// (GLFW, the OpenGL context, fonts, Workspace and its workers, one frame).
void BM_RunToFirstFrame(benchmark::State& state) {
  fs::path home = bench_home("run");
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:9", 1);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> spent{0};
    tarnwick::app::Hooks hooks;
    hooks.after_frame = [&](tarnwick::app::FrameContext&) {
      spent = std::chrono::steady_clock::now() - start;
      return false;
    };
    tarnwick::app::run(tarnwick::app::Launch{}, hooks);
    state.SetIterationTime(spent.count());
  }
  fs::remove_all(home);
}
BENCHMARK(BM_RunToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// CPU time of the frame thread for one frame of the empty workspace, from
// taking the input to ImGui's finished draw lists (the GPU driver's work,
// which Xvfb does on the CPU, is not ours and not counted). The state names
// a mode, so the first-run chooser does not open over the workspace.
void BM_EmptyWorkspaceFrame(benchmark::State& state) {
  fs::path home = bench_home("cpu");
  fs::remove_all(home);
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("TARNWICK_HOME", (home / "tarnwick").c_str(), 1);
  setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:9", 1);
  tarnwick_core::store::Store store;
  store.path = home / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  if (!store.write_state(false)) {
    state.SkipWithError("the state could not be written");
    return;
  }
  tw_bench::replay(state, tw_bench::frame_cpu_samples(500, 5));
  unsetenv("TARNWICK_HOME");
  fs::remove_all(home);
}
BENCHMARK(BM_EmptyWorkspaceFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// The office world's frame, side by side with the empty workspace's: 50
// sessions in 10 projects in the office at 1600 x 1000, their states mixed
// (working, idle, asking for permission, stopped, resumable) as the status
// poller would report them, two of them finishing their turns so that they
// walk; the plan and its bands are made in the first frames. The goal: at
// most 4 times the empty workspace frame.
void BM_OfficeWorldFrame(benchmark::State& state) {
  using tarnwick::app::Status;
  using tarnwick_core::agent_state::AgentState;
  fs::path home = bench_home("office");
  fs::remove_all(home);
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("TARNWICK_HOME", (home / "tarnwick").c_str(), 1);
  setenv("TMUX_TMPDIR", home.c_str(), 1);
  setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:9", 1);
  tarnwick_core::store::Store store;
  store.path = home / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.settings.telemetry = false;
  store.state.ui.main_mode = tarnwick_core::ui_state::MainMode::Office;
  std::vector<std::string> ids;
  for (int p = 0; p < 10; ++p) {
    tarnwick_core::model::Project project;
    project.id = fmt::format("p{}", p);
    project.name = fmt::format("project {}", p);
    project.path = home;
    store.state.projects.push_back(project);
    for (int n = 0; n < 5; ++n) {
      tarnwick_core::model::Session s;
      s.id = fmt::format("{:08x}-1111-4111-8111-111111111111", 0xa0000000u + unsigned(p * 5 + n));
      s.project_id = project.id;
      s.name = fmt::format("session {}.{}", p, n);
      s.cwd = home;
      s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
      s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
      store.state.sessions.push_back(s);
      ids.push_back(s.id);
    }
  }
  if (!store.write_state(false)) {
    state.SkipWithError("the state could not be written");
    return;
  }
  tarnwick::app::Launch launch;
  launch.size = {{1600, 1000}};
  // Every 120 frames the two walkers turn: idle (to the lounge) or busy (back to the desk).
  auto states = [&ids](tarnwick::app::Workspace& ws, int frame) {
    ws.main_mode = tarnwick_core::ui_state::MainMode::Office;
    // The poller's next pass stays an hour off: the states are the bench's.
    ws.status_poller.last_request = std::chrono::steady_clock::now() + std::chrono::hours(1);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::size_t kind = i % 5;
      ws.statuses[ids[i]] = kind == 3 ? Status::Stopped : kind == 4 ? Status::Resumable : Status::Active;
      if (kind == 0) ws.agent_states[ids[i]] = AgentState::Busy;
      if (kind == 1) ws.agent_states[ids[i]] = AgentState::Idle;
      if (kind == 2) ws.agent_states[ids[i]] = i % 10 == 2 ? AgentState::Permission : AgentState::Question;
    }
    const bool idle = (frame / 120) % 2 == 0;
    for (std::size_t walker : {std::size_t(0), std::size_t(25)})
      ws.agent_states[ids[walker]] = idle ? AgentState::Idle : AgentState::Busy;
  };
  tw_bench::replay(state, tw_bench::frame_cpu_samples(500, 5, launch, states));
  unsetenv("TARNWICK_HOME");
  fs::remove_all(home);
}
BENCHMARK(BM_OfficeWorldFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// A running debate's cost to the frame: the same headless Workspace frame
// with no debate (Arg 0) and with one (Arg 1) whose three reviewers filed
// both rounds (reports of 100 findings each), whose reply holds 300 answers
// and which waits for the resolution; the watcher's scans come back
// unchanged. The goal: the debate frame at most 1.1 times the other.
namespace db = tarnwick_core::debate;
constexpr const char* AUTHOR = "aaaaaaaa-1111-4111-8111-111111111111";
const std::vector<db::ReviewerSpec> REVIEWERS = {{tarnwick_core::model::Agent::Codex, std::nullopt},
                                                 {tarnwick_core::model::Agent::Grok, std::nullopt},
                                                 {tarnwick_core::model::Agent::Cursor, std::nullopt}};

std::string report_text() {
  std::string out = "# Informe\n\n";
  for (int n = 1; n <= 100; ++n) {
    out += fmt::format("### H{} [{}] Finding number {}\n- Plan: step {}\n- Evidencia: line {} of the plan\n"
                       "- Problema: it breaks\n- Corrección propuesta: fix it\n\n",
                       n, n % 2 ? "Important" : "Nit", n, n, n);
  }
  return out + "<!-- fin -->\n";
}

std::string reply_text() {
  std::string out;
  for (const db::ReviewerSpec& r : REVIEWERS) {
    for (int n = 1; n <= 100; ++n) {
      out += fmt::format("### {} H{}\n- Veredicto: {}\n- Evidencia: seen\n- Motivo: because\n\n", *r.slug(), n,
                         n == 1 ? "rechazado" : "aceptado");
    }
  }
  return out + "<!-- fin -->\n";
}

// A tmux command on the program's own server (in the bench's TMUX_TMPDIR).
bool tmux(std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"tmux", "-L", "tarnwick", "-f", "/dev/null"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env_unset = {"TMUX"};
  c.timeout = std::chrono::seconds(10);
  auto out = platform::process::run(c);
  return out && out->ok();
}

// The debate as it stands after round two, its files written under `root`.
db::Debate written_debate(const fs::path& root) {
  db::Debate d{.author = AUTHOR, .reviewers = REVIEWERS, .plan = "docs/plans/fix-aaaaaaaa.md",
               .folder = "docs/plans/debate-aaaaaaaa"};
  fs::create_directories(root / d.folder);
  const std::string report = report_text();
  for (int round = 0; round < 2; ++round) {
    for (const db::ReviewerSpec& r : REVIEWERS) {
      std::ofstream(root / *db::report_file(d.folder, db::Round(round), r)) << report;
      d.filed.push_back({*db::parse_report(report)->value, r, db::Round(round)});
    }
  }
  const std::string reply = reply_text();
  std::ofstream(root / db::reply_file(d.folder)) << reply;
  d.answers = db::parse_reply(reply, d.expected())->value->answers;
  d.phase = db::Phase::resolving();
  return d;
}

// The folders, the state (one project, the author's session) and the
// author's live tmux pane of the debate benchmarks; the failure, if any.
std::optional<std::string> debate_home(const fs::path& home, tarnwick_core::model::Session& author) {
  fs::remove_all(home);
  fs::create_directories(home / "proj");
  setenv("HOME", home.c_str(), 1);
  setenv("TARNWICK_HOME", (home / "tarnwick").c_str(), 1);
  setenv("TMUX_TMPDIR", home.c_str(), 1);
  setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:9", 1);
  tarnwick_core::store::Store store;
  store.path = home / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.settings.telemetry = false;
  tarnwick_core::model::Project p;
  p.id = "p1";
  p.name = "site";
  p.path = home / "proj";
  store.state.projects.push_back(p);
  author.id = AUTHOR;
  author.project_id = "p1";
  author.name = "author";
  author.cwd = home / "proj";
  author.tmux_name = tarnwick_core::model::tmux_name_for(author.id);
  author.created_at = author.updated_at = "2025-01-31T12:00:00.000000000Z";
  store.state.sessions.push_back(author);
  if (!store.write_state(false)) return "the state could not be written";
  // The author's pane lives, so the status poller keeps it running and the
  // debate waits for its resolution rather than halting.
  if (!tmux({"new-session", "-d", "-s", author.tmux_name, "sleep", "600"})) return "the author's tmux session could not start";
  return std::nullopt;
}

void end_debate_home(const fs::path& home) {
  (void)tmux({"kill-server"});
  unsetenv("TARNWICK_HOME");
  fs::remove_all(home);
}

// One headless workspace of the debate benchmarks in an ImGui context of its
// own, with or without the running debate.
struct FrameSide {
  std::optional<tarnwick::app::Workspace> ws;
  ImGuiContext* context = nullptr;
  std::vector<double> seconds;

  FrameSide() = default;
  FrameSide(const FrameSide&) = delete;
  FrameSide& operator=(const FrameSide&) = delete;
  ~FrameSide() {
    if (!context) return;
    ImGui::SetCurrentContext(context);
    ws.reset();
    ImGui::DestroyContext(context);
  }

  // Loads the workspace from the state on disk; the failure, if any.
  std::optional<std::string> load(const tarnwick_core::model::Session& author, bool with_debate) {
    auto loaded = tarnwick::app::Workspace::load(std::nullopt);
    if (!loaded) return loaded.error();
    ws.emplace(std::move(*loaded));
    ws->detect_request = false;
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    if (!with_debate) return std::nullopt;
    auto runner = tarnwick::debate_runner::DebateRunner::create(
        author.cwd.string(), {author.id, author.tmux_name, author.name, tarnwick_core::model::Agent::ClaudeCode});
    if (!runner) return "the debate runner could not start";
    ws->debates().run = tarnwick::debate_run::DebateRun{.debate = written_debate(author.cwd),
                                                        .runner = std::move(*runner),
                                                        .phase_since = std::chrono::steady_clock::now(),
                                                        .show_grid = false};
    // The first scan comes back and is parsed before any measured frame.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (run() && !run()->files_key && std::chrono::steady_clock::now() < until) {
      draw();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!run() || !run()->files_key) return "the debate's files were never read";
    return std::nullopt;
  }

  void draw() {
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    // The author stays alive and at work, as the status poller would say.
    ws->statuses[AUTHOR] = tarnwick::app::Status::Active;
    ws->agent_states[AUTHOR] = tarnwick_core::agent_state::AgentState::Busy;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("frame", nullptr, ImGuiWindowFlags_NoDecoration);
    ws->ui(false, std::nullopt, false);
    ImGui::End();
    ImGui::Render();
  }
  double timed_draw() {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    draw();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
  }
  const tarnwick::debate_run::DebateRun* run() const {
    return ws && ws->debates_if() && ws->debates_if()->run ? &*ws->debates_if()->run : nullptr;
  }
  // Why the debate is no longer the one measured, if it is not.
  std::optional<std::string> debate_changed() const {
    if (!run()) return "the debate ended";
    if (run()->debate.phase.kind() != db::Phase::Kind::Resolving) return run()->debate.phase.debug_text();
    return std::nullopt;
  }
};

void BM_DebateFrame(benchmark::State& state) {
  const fs::path home = bench_home("debate");
  tarnwick_core::model::Session author;
  std::optional<std::string> failed = debate_home(home, author);
  {
    FrameSide side;
    if (!failed) failed = side.load(author, state.range(0) == 1);
    if (!failed) {
      for (auto _ : state) state.SetIterationTime(side.timed_draw());
      if (state.range(0) == 1) failed = side.debate_changed();
    }
  }
  if (failed) state.SkipWithError(failed->c_str());
  end_debate_home(home);
}
BENCHMARK(BM_DebateFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// The same two frames measured in turn, so that both meet the same load of
// a shared machine: two workspaces loaded from the same state, the second
// running the debate above. They draw in alternating blocks of BLOCK frames
// (the first frame of each block, which finds the other's data in the
// caches, is not counted) until each has counted FRAMES frames. Counters:
// the mean and median frame thread CPU time of each side, in microseconds,
// and the ratios debate / plain.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / double(v.size());
}

void BM_DebateFrameInterleaved(benchmark::State& state) {
  constexpr int BLOCK = 21, FRAMES = 2000;
  const fs::path home = bench_home("debate-turns");
  tarnwick_core::model::Session author;
  std::optional<std::string> failed = debate_home(home, author);
  {
    FrameSide sides[2];
    if (!failed) failed = sides[0].load(author, false);
    if (!failed) failed = sides[1].load(author, true);
    if (!failed) {
      for (int i = 0; i < 10; ++i) sides[0].draw();
      for (auto _ : state) {
        double total = 0;
        for (int turn = 0; int(sides[1].seconds.size()) < FRAMES; ++turn) {
          FrameSide& side = sides[turn % 2];
          side.draw();  // meets the other's data in the caches: not counted
          for (int i = 1; i < BLOCK; ++i) {
            const double t = side.timed_draw();
            side.seconds.push_back(t);
            total += t;
          }
        }
        state.SetIterationTime(total);
      }
      failed = sides[1].debate_changed();
    }
    if (!failed) {
      const double plain_mean = mean(sides[0].seconds), debate_mean = mean(sides[1].seconds);
      const double plain_median = median(sides[0].seconds), debate_median = median(sides[1].seconds);
      state.counters["plain_mean_us"] = plain_mean * 1e6;
      state.counters["debate_mean_us"] = debate_mean * 1e6;
      state.counters["plain_median_us"] = plain_median * 1e6;
      state.counters["debate_median_us"] = debate_median * 1e6;
      state.counters["ratio_mean"] = plain_mean > 0 ? debate_mean / plain_mean : 0;
      state.counters["ratio_median"] = plain_median > 0 ? debate_median / plain_median : 0;
    }
  }
  if (failed) state.SkipWithError(failed->c_str());
  end_debate_home(home);
}
BENCHMARK(BM_DebateFrameInterleaved)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// With "--write-state DIR N" the program only writes the stored state of N
// sessions that the benchmarks above start the window on, under
// DIR/tarnwick, for timing the window from outside, as in
//   TARNWICK_HOME=DIR/tarnwick TARNWICK_BENCH_FRAMES=1 tarnwick-window
int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--write-state") return many_sessions(argv[2], std::atoi(argv[3])) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
