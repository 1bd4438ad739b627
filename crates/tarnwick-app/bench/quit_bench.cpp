// File → Quit with one session open, to the process's exit, beside the bare
// GLFW window's whole run (start, one frame, exit). Run under xvfb-run; needs
// xdotool and tmux.
//
// Each run starts the window program on a state of one selected shell
// session (its terminal attached to tmux), waits until the window has shown
// it for a while, presses the Quit item's key equivalent (the menu item's
// own command) and times the press to the process's exit. "after_outro_ms"
// is that time less the outro the window plays before it closes (1.25 s).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_core/store/store.hpp>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double OUTRO_MS = 1250;

fs::path window_program() {
  if (const char* other = std::getenv("TARNWICK_BENCH_WINDOW"); other && *other) return other;
  return fs::path(TW_BINARY_DIR) / "crates/tarnwick-app/tarnwick-window";
}
fs::path bare_program() { return fs::path(TW_BINARY_DIR) / "crates/tarnwick-app/bench_bare_glfw"; }

std::optional<std::string> run_tool(std::vector<std::string> argv) {
  auto out = platform::process::run({.argv = std::move(argv), .timeout = std::chrono::seconds(20)});
  if (!out || !out->ok()) return std::nullopt;
  return out->out;
}

// A state of one project and one selected shell session in it.
bool write_state(const fs::path& home) {
  tarnwick_core::store::Store store;
  store.path = home / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  fs::create_directories(home / "site");
  tarnwick_core::model::Project p;
  p.id = "p1";
  p.name = "prüfstand";
  p.path = home / "site";
  store.state.projects.push_back(p);
  tarnwick_core::model::Session s;
  s.id = "c0000001-2222-4222-8222-000000000001";
  s.project_id = "p1";
  s.name = "Prüfung ─ 会话 🚀";
  s.agent = tarnwick_core::model::Agent::Shell;
  s.cwd = home / "site";
  s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
  s.created_at = s.updated_at = "2025-02-01T12:00:00.000000000Z";
  store.state.sessions.push_back(s);
  store.state.layout.selected = s.id;
  store.state.ui.sidebar_visible = true;
  store.state.settings.telemetry = false;
  return store.write_state(false).has_value();
}

pid_t start_window(const fs::path& home) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    setenv("TARNWICK_HOME", (home / "tarnwick").c_str(), 1);
    setenv("TMUX_TMPDIR", home.c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:9", 1);
    unsetenv("TMUX");
    std::freopen("/dev/null", "w", stdout);
    std::freopen((home / "window.log").c_str(), "w", stderr);
    const fs::path program = window_program();
    execl(program.c_str(), program.filename().c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

// The window of `pid`, once it is mapped.
std::optional<std::string> window_of(pid_t pid) {
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < limit) {
    if (auto found = run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}); found && !found->empty())
      return found->substr(0, found->find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

void BM_QuitWithOneSession(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / "tarnwick-quit-bench";
  double total_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(home);
    fs::create_directories(home);
    if (!write_state(home)) {
      state.SkipWithError("the state could not be written");
      break;
    }
    const pid_t pid = start_window(home);
    const auto window = window_of(pid);
    if (!window) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      state.SkipWithError("no window");
      break;
    }
    // Past the intro (2.1 s), the terminal attached and the first jobs done.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    (void)run_tool({"xdotool", "windowfocus", "--sync", *window});
    state.ResumeTiming();
    const auto pressed = Clock::now();
    (void)run_tool({"xdotool", "key", "--window", *window, "ctrl+shift+q"});
    int status = 0;
    waitpid(pid, &status, 0);
    const auto ended = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(ended - pressed).count());
    total_ms += std::chrono::duration<double, std::milli>(ended - pressed).count();
    state.PauseTiming();
    (void)run_tool({"env", "TMUX_TMPDIR=" + home.string(), "tmux", "-L", "tarnwick", "kill-server"});
    state.ResumeTiming();
  }
  if (state.iterations() > 0) {
    const double quit_ms = total_ms / double(state.iterations());
    state.counters["quit_ms"] = quit_ms;
    state.counters["after_outro_ms"] = quit_ms - OUTRO_MS;
  }
  fs::remove_all(home);
}
BENCHMARK(BM_QuitWithOneSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The anchor: the bare GLFW window's start, one frame and exit.
void BM_BareGlfwStartAndExit(benchmark::State& state) {
  double total_ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stderr);
      execl(bare_program().c_str(), "bench_bare_glfw", nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto ended = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(ended - start).count());
    total_ms += std::chrono::duration<double, std::milli>(ended - start).count();
  }
  if (state.iterations() > 0) state.counters["bare_ms"] = total_ms / double(state.iterations());
}
BENCHMARK(BM_BareGlfwStartAndExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
