// An interface sound from `SoundEngine::play` to its first sample (median of
// 50 single plays) on a
// private PulseAudio server's null sink, read from the sink's monitor by
// one long-running parec, beside the anchor: paplay of the same WAV spawned
// the same way a player child would be. Also the main thread's own cost of
// `play` (no process start, no file read there).

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <platform/process.hpp>

#include "pulse_daemon.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// The server, the recorder and the engine, made once for every benchmark.
struct NullSink {
  fs::path dir;
  pid_t server = -1;
  pid_t recorder = -1;
  int monitor = -1;
  std::atomic<bool> armed{false};
  std::atomic<long long> heardAt{0};  ///< steady nanoseconds of the first loud sample since arming
  std::thread reader;
  pemma::SoundEngine engine;
  fs::path wav;
  bool ok = false;

  NullSink() {
    char tmpl[] = "/tmp/pemma-sound-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    const fs::path socket = dir / "native";
    auto started = platform::process::spawn_detached(
        tw_test::pulse_daemon(dir, {"module-null-sink sink_name=pemma_null", "module-always-sink"}));
    if (!started) return;
    server = *started;
    for (int i = 0; i < 400 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
    platform::process::Command rec{.argv = {"parec", "-d", "pemma_null.monitor", "--format=s16le", "--rate=44100",
                                            "--channels=1", "--latency-msec=1", "--raw"}};
    auto child = platform::process::spawn_piped(rec, false, true, false);
    if (!child) return;
    recorder = child->pid;
    monitor = child->out;
    reader = std::thread([this] { read(); });
    engine.useOutput(pemma::systemSoundOutput(nullptr));
    engine.setVolume(0.8f);
    engine.preload();
    wav = pemma::SoundEngine::builtInFolder() / "tick.wav";
    if (!fs::exists(wav)) wav = fs::path(TW_BINARY_DIR) / "notch/Pemma/sounds/tick.wav";
    engine.builtInFolderOverride = wav.parent_path();
    engine.preload();
    ok = engine.output()->name() == "pulseaudio" && engine.playerCount("tick") > 0;
  }

  ~NullSink() {
    if (recorder > 0) platform::process::kill_group(recorder);
    if (reader.joinable()) reader.join();
    if (recorder > 0) ::waitpid(recorder, nullptr, 0);
    if (server > 0) {
      platform::process::kill_group(server);
      ::waitpid(server, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void read() {
    std::int16_t buf[512];
    for (;;) {
      const ssize_t n = ::read(monitor, buf, sizeof buf);
      if (n <= 0) return;
      if (!armed.load()) continue;
      for (ssize_t i = 0; i < n / 2; ++i)
        if (std::abs(int(buf[i])) > 300) {
          heardAt = Clock::now().time_since_epoch().count();
          armed = false;
          break;
        }
    }
  }

  /// Seconds from `start()` to the first loud sample; -1 when none came.
  double timeToSound(const std::function<void()>& start) {
    // What sounded before has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    heardAt = 0;
    const auto t0 = Clock::now();
    armed = true;
    start();
    while (armed && Clock::now() - t0 < std::chrono::seconds(5)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (armed) {
      armed = false;
      return -1;
    }
    return double(heardAt.load() - t0.time_since_epoch().count()) / 1e9;
  }
};

NullSink& sink() {
  static NullSink s;
  return s;
}

void BM_SoundEnginePlayToFirstSample(benchmark::State& state) {
  NullSink& s = sink();
  if (!s.ok) return state.SkipWithError("no private PulseAudio server");
  for (auto _ : state) {
    const double t = s.timeToSound([&] { s.engine.play("tick"); });
    if (t < 0) return state.SkipWithError("the sound was not heard");
    state.SetIterationTime(t);
  }
}
BENCHMARK(BM_SoundEnginePlayToFirstSample)->UseManualTime()->Iterations(1)->Repetitions(50)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The anchor: the same WAV through paplay, started as a child.
void BM_PaplayToFirstSample(benchmark::State& state) {
  NullSink& s = sink();
  if (!s.ok) return state.SkipWithError("no private PulseAudio server");
  for (auto _ : state) {
    pid_t child = -1;
    const double t = s.timeToSound([&] {
      auto started = platform::process::spawn_detached({.argv = {"paplay", s.wav.string()}});
      if (started) child = *started;
    });
    if (child > 0) ::waitpid(child, nullptr, 0);
    if (t < 0) return state.SkipWithError("paplay was not heard");
    state.SetIterationTime(t);
  }
}
BENCHMARK(BM_PaplayToFirstSample)->UseManualTime()->Iterations(1)->Repetitions(50)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// What `play` costs the main thread.
void BM_SoundEnginePlayCall(benchmark::State& state) {
  NullSink& s = sink();
  if (!s.ok) return state.SkipWithError("no private PulseAudio server");
  for (auto _ : state) {
    s.engine.play("tick");
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SoundEnginePlayCall)->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace
