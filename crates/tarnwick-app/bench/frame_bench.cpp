// Speed of the window: from exec to the first drawn frame, and the CPU time
// of one frame of the empty workspace. Run under xvfb-run.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app.hpp"
#include "splash.hpp"

namespace {

namespace fs = std::filesystem;

fs::path window_program() { return fs::path(TW_BINARY_DIR) / "crates/tarnwick-app/tarnwick-window"; }

// Starts the window program, which draws one frame and closes; the time runs
// from the fork to its exit, so it is an upper bound of exec to first frame.
// The login-shell probe is cut to nothing by a shell that exits at once.
void BM_ExecToFirstFrame(benchmark::State& state) {
  fs::path home = fs::temp_directory_path() / "tarnwick-frame-bench";
  fs::create_directories(home);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
      setenv("SHELL", "/bin/true", 1);
      setenv("TARNWICK_BENCH_FRAMES", "1", 1);
      std::freopen("/dev/null", "w", stderr);
      execl(window_program().c_str(), "tarnwick-window", nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the window program failed");
    state.SetIterationTime(spent.count());
  }
  fs::remove_all(home);
}
BENCHMARK(BM_ExecToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Inside the process: from creating the window to the first frame shown
// (GLFW, the OpenGL context, fonts, Workspace and its workers, one frame).
void BM_RunToFirstFrame(benchmark::State& state) {
  fs::path home = fs::temp_directory_path() / "tarnwick-frame-bench-run";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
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
// which Xvfb does on the CPU, is not ours and not counted).
void BM_EmptyWorkspaceFrame(benchmark::State& state) {
  fs::path home = fs::temp_directory_path() / "tarnwick-frame-bench-cpu";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  std::vector<double> samples;
  double now = 0;
  tarnwick::app::Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](tarnwick::app::FrameContext& f) {
    now += 1.0 / 60;
    if (now < 3.0) now = 3.0;  // past the intro
    if (f.splash->phase == tarnwick::splash::Phase::Running && f.frame > 5) {
      samples.push_back(std::chrono::duration<double>(f.frame_cpu).count());
    }
    return samples.size() < 500;
  };
  tarnwick::app::run(tarnwick::app::Launch{}, hooks);
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(samples.empty() ? 0 : samples[i++ % samples.size()]);
  fs::remove_all(home);
}
BENCHMARK(BM_EmptyWorkspaceFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
