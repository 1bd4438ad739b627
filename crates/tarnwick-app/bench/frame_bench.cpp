// Speed of the window: from exec to the first drawn frame, and the CPU time
// of one frame of the empty workspace. Run under xvfb-run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_core/store/store.hpp>

#include "frame_samples.hpp"

namespace {

namespace fs = std::filesystem;

fs::path window_program() { return fs::path(TW_BINARY_DIR) / "crates/tarnwick-app/tarnwick-window"; }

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

fs::path bare_program() { return fs::path(TW_BINARY_DIR) / "crates/tarnwick-app/bench_bare_glfw"; }

// Starts `program`, which draws one frame, prints when it was shown and
// exits. The time runs from the exec to the moment the first frame was
// handed to the X server, as the program reports it; "cpu_ms" is the CPU the
// program and its children used up to their exit (steadier than wall time on
// a busy machine).
void exec_to_first_frame(benchmark::State& state, const fs::path& program, const char* argument = nullptr) {
  fs::path home = fs::temp_directory_path() / ("tarnwick-frame-bench-" + program.filename().string() + (argument ? argument : ""));
  fs::create_directories(home);
  double cpu_ms = 0;
  double without_probe_ms = 0;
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
      setenv("TARNWICK_BENCH_FRAMES", "1", 1);
      setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:9", 1);
      dup2(pipe_fds[1], STDERR_FILENO);
      execl(program.c_str(), program.filename().c_str(), argument, nullptr);
      _exit(127);
    }
    close(pipe_fds[1]);
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) err.append(buffer, static_cast<size_t>(n));
      else if (errno != EINTR) break;
    }
    close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cpu_ms += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    auto shown = first_frame_mark(err);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !shown) {
      state.SkipWithError("the program failed to show a frame");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*shown - start).count());
    without_probe_ms += std::chrono::duration<double, std::milli>(*shown - start - probe_time(err)).count();
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
  // What the start-up goal measures: exec to first frame less the login-shell probe.
  state.counters["ms_without_probe"] = benchmark::Counter(without_probe_ms, benchmark::Counter::kAvgIterations);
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

// Inside the process: from creating the window to the first frame shown
// (GLFW, the OpenGL context, fonts, Workspace and its workers, one frame).
void BM_RunToFirstFrame(benchmark::State& state) {
  fs::path home = fs::temp_directory_path() / "tarnwick-frame-bench-run";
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
  fs::path home = fs::temp_directory_path() / "tarnwick-frame-bench-cpu";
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

}  // namespace
