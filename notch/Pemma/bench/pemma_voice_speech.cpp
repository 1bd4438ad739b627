// The first sound of a spoken answer: from `VoiceSpeaker.enqueue` to the
// first loud sample on the null sink's monitor of a private PulseAudio
// server, beside `espeak-ng -v en-us --stdin` with the same text started the
// same way (its text written, the clock running from the start). The goal:
// the speaker at most 1.3 times the command line. Below them, the
// synthesiser's worker alone and a ready sound on the sounds' client.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <OlvaneKit/Voice/VoiceNames.hpp>
#include <OlvaneKit/Voice/VoiceSpeaker.hpp>
#include <Pemma/Voice/EspeakSpeech.hpp>
#include <platform/process.hpp>

#include "pulse_server.hpp"
#include "temp_home.hpp"

namespace {

using namespace pemma;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string TEXT = "Claude is on the island now.";

struct Rig {
  tw_test::PulseServer pulse;
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  std::unique_ptr<SoundOutput> sound;
  std::unique_ptr<EspeakOutput> output;
  std::unique_ptr<VoiceChooser> voices;
  std::unique_ptr<VoiceSpeaker> speaker;
  bool ok = false;

  Rig() {
    if (!pulse.ready() || !pulse.record()) return;
    sound = systemSoundOutput([](const std::string&) {});
    output = std::make_unique<EspeakOutput>(queue, *sound);
    voices = std::make_unique<VoiceChooser>([this] { return output->voices(); },
                                           VoiceGenderLookup(VoiceGenderNames::gender));
    speaker = std::make_unique<VoiceSpeaker>(queue, defaults, *output, *voices);
    // The null sink's first stream takes a second or more on a new server,
    // whoever plays: one sentence first, unmeasured.
    const auto from = size();
    speaker->enqueue(TEXT, "en-US");
    firstSound(from, Clock::now());
    ok = true;
  }
  std::uintmax_t size() const {
    std::error_code ec;
    return std::filesystem::file_size(pulse.take(), ec);
  }
  /// A sample above the threshold recorded after byte `from`.
  bool loudAfter(std::uintmax_t from) const {
    std::ifstream in(pulse.take(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from & ~std::uintmax_t(1)));
    for (std::int16_t s; in.read(reinterpret_cast<char*>(&s), sizeof s);)
      if (s > 1000 || s < -1000) return true;
    return false;
  }
  /// Waits (main queue served) for a loud sample after `from`; the seconds since `start`.
  double firstSound(std::uintmax_t from, Clock::time_point start) {
    const auto limit = start + 20s;
    while (Clock::now() < limit) {
      queue.runReady();
      if (loudAfter(from)) return std::chrono::duration<double>(Clock::now() - start).count();
      std::this_thread::sleep_for(1ms);
    }
    return 20;
  }
  /// Quiet again: half a second without a loud sample.
  void settle() {
    for (int i = 0; i < 400; ++i) {
      queue.runReady();
      const auto at = size();
      std::this_thread::sleep_for(500ms);
      queue.runReady();
      if (!speaker->isBusy() && !loudAfter(at)) return;
    }
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

void BM_FirstSoundSpeaker(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ok) return state.SkipWithError("no PulseAudio server");
  for (auto _ : state) {
    r.settle();
    const auto from = r.size();
    const auto start = Clock::now();
    r.speaker->enqueue(TEXT, "en-US");
    state.SetIterationTime(r.firstSound(from, start));
  }
  r.settle();
}
BENCHMARK(BM_FirstSoundSpeaker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The parts under the speaker: the synthesiser's worker alone, and a
// ready sound started on the sounds' PulseAudio client.
void BM_FirstSoundSynthesiser(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ok) return state.SkipWithError("no PulseAudio server");
  const SpeechStyle style = r.speaker->styleFor("en-US");
  for (auto _ : state) {
    r.settle();
    const auto from = r.size();
    const auto start = Clock::now();
    r.output->say(TEXT, style, [] {});
    state.SetIterationTime(r.firstSound(from, start));
  }
  r.settle();
}
BENCHMARK(BM_FirstSoundSynthesiser)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FirstSoundReadyPcm(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ok) return state.SkipWithError("no PulseAudio server");
  auto pcm = std::make_shared<SoundPcm>();
  pcm->rate = 22050;
  pcm->channels = 1;
  pcm->samples.assign(1100, 0);  // 50 ms of silence, then a tone
  for (int i = 0; i < 22050; ++i) pcm->samples.push_back(std::int16_t(8000 * ((i / 25) % 2 ? 1 : -1)));
  for (auto _ : state) {
    r.settle();
    const auto from = r.size();
    const auto start = Clock::now();
    r.sound->start(pcm, 1.0f);
    state.SetIterationTime(r.firstSound(from, start));
  }
  r.settle();
}
BENCHMARK(BM_FirstSoundReadyPcm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FirstSoundEspeakCommandLine(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ok) return state.SkipWithError("no PulseAudio server");
  for (auto _ : state) {
    r.settle();
    const auto from = r.size();
    const auto start = Clock::now();
    auto child = platform::process::spawn_piped({.argv = {"espeak-ng", "-v", "en-us", "--stdin"}}, true, false, false);
    if (!child) return state.SkipWithError("espeak-ng did not start");
    const std::string line = TEXT + "\n";
    platform::process::write_without_sigpipe(child->in, line.data(), line.size());
    ::close(child->in);
    state.SetIterationTime(r.firstSound(from, start));
    ::waitpid(child->pid, nullptr, 0);
  }
  r.settle();
}
BENCHMARK(BM_FirstSoundEspeakCommandLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
