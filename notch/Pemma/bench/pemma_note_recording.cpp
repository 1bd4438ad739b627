// What recording a call costs: the CPU Pemma's two captures (the
// microphone and the sink's monitor, each made 16 kHz mono and written to
// WAV) take over a two-minute recording, beside the anchor: two `parec`
// writing the same two sources to WAV over the same two minutes, run at the
// same time on a private PulseAudio server whose sink and microphone are fed
// all along. Each repetition gives both CPU times and their ratio.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include <platform/process.hpp>

#include <Pemma/Notes/PulseCapture.hpp>

#include "pulse_server.hpp"
#include "temp_home.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto RECORDING = 120s;

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

/// parec writing `source` to a WAV file; its pid.
pid_t parec(const std::string& source, const fs::path& wav) {
  auto child = platform::process::spawn_detached(
      {.argv = {"parec", "-d", source, "--file-format=wav", wav.string()}});
  return child ? *child : -1;
}

/// Stops `pid` and gives the CPU (user and system) it used.
double reap(pid_t pid) {
  if (pid <= 0) return 0;
  ::kill(pid, SIGINT);  // parec completes its file's header on SIGINT
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

void BM_RecordingCpu(benchmark::State& state) {
  tw_test::PulseServer pulse;
  if (!pulse.ready()) {
    state.SkipWithError("no PulseAudio server (pulseaudio is in scripts/deps)");
    return;
  }
  // A quiet room and a quiet call: both sources deliver all along.
  tw_test::PulseSilence room("voice_mic_feed"), call("voice_out");
  for (auto _ : state) {
    tw_test::TempHome home;
    const double before = processSeconds();
    auto started = pemma::startPulseRecording(home.path(), [](const std::string&) {}, [] {});
    if (!started || !started->recording->hasSystemChannel()) {
      state.SkipWithError("the recording did not start on both channels");
      return;
    }
    const pid_t mic = parec("voice_mic", home.path() / "parec-mic.wav");
    const pid_t system = parec("voice_out.monitor", home.path() / "parec-system.wav");
    std::this_thread::sleep_for(RECORDING);
    started->recording->stopCapture();
    started->recording->closeNow();
    started->recording.reset();
    const double pemmaCpu = processSeconds() - before;
    const double parecCpu = reap(mic) + reap(system);
    state.SetIterationTime(pemmaCpu);
    state.counters["pemma_cpu_s"] = pemmaCpu;
    state.counters["parec_cpu_s"] = parecCpu;
    state.counters["ratio"] = parecCpu > 0 ? pemmaCpu / parecCpu : 0;
    const auto size = [&](const char* name) { return double(fs::file_size(home.path() / name)); };
    state.counters["mic_wav_bytes"] = size("mic.wav");
    state.counters["parec_mic_wav_bytes"] = size("parec-mic.wav");
  }
}
BENCHMARK(BM_RecordingCpu)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
