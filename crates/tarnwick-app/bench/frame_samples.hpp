#pragma once
// The frame thread's CPU time of a run of the real window, frame by frame,
// for the benchmarks that measure a frame (frame_bench, workspace_bench).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/splash.hpp>

namespace tw_bench {

/// Runs the window on the current environment and collects `count` frames'
/// CPU time (seconds, `FrameContext::frame_cpu`) once the intro is over and
/// more than `settle` frames were drawn. The splash clock steps 1/60 s per
/// frame and starts past the intro; the window closes after the last sample.
/// `each` (when set) sees the Workspace after every frame, before the next.
inline std::vector<double> frame_cpu_samples(std::size_t count, int settle, tarnwick::app::Launch launch = {},
                                             std::function<void(tarnwick::app::Workspace&, int frame)> each = {}) {
  std::vector<double> samples;
  double now = 0;
  tarnwick::app::Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](tarnwick::app::FrameContext& f) {
    if (each && f.workspace) each(*f.workspace, f.frame);
    now += 1.0 / 60;
    if (now < 3.0) now = 3.0;  // past the intro
    if (f.splash->phase == tarnwick::splash::Phase::Running && f.frame > settle) {
      samples.push_back(std::chrono::duration<double>(f.frame_cpu).count());
    }
    return samples.size() < count;
  };
  tarnwick::app::run(launch, hooks);
  return samples;
}

/// Hands the samples to the benchmark as its iteration times, in order.
inline void replay(benchmark::State& state, const std::vector<double>& samples) {
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(samples.empty() ? 0 : samples[i++ % samples.size()]);
}

}  // namespace tw_bench
