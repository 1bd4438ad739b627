// Speed of the voice with real sound, on a private PulseAudio server (as the
// sound tests set it up). Dictation: from the stop request to the dictated
// text, for "the world is three" after 2 s of silence, beside a bare decode
// of the same 16 kHz samples with the recogniser (goal: at most 0.5 times
// it; the audio was decoded while it came). Reading: from the read request
// to the first loud sample on the sink's monitor, beside espeak-ng started
// directly with the same text (goal: at most 1.3 times it).

#include <benchmark/benchmark.h>
#include <pocketsphinx.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <platform/process.hpp>
#include <tarnwick_app/voice/control.hpp>
#include <tarnwick_app/voice/macos.hpp>
#include "pulse_server.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace dict = tarnwick_core::voice::dictation;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Both dictation benchmarks accept a result when it contains "three", so a new sentence needs
// those two checks changed with it.
constexpr const char* SENTENCE = "the world is three";
constexpr const char* REPLY = "The tests pass and the branch is ready for review.";

// Has espeak-ng write SENTENCE to words.wav in `dir`. A failed run gives an empty path, which
// World::ready and BM_BareDecode test for.
fs::path spoken(const fs::path& dir) {
  const fs::path wav = dir / "words.wav";
  auto said = platform::process::run(
      {.argv = {"espeak-ng", "-v", "en-us", "-s", "140", "-g", "6", "-w", wav.string(), SENTENCE}, .timeout = 60s});
  return said && said->ok() ? wav : fs::path();
}

/// The 16-bit mono samples of a WAV file and its rate.
std::pair<std::vector<std::int16_t>, std::uint32_t> wav_samples(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint32_t rate = 0;
  // Walks the RIFF chunks from byte 12, past "RIFF", the file size and "WAVE". Each chunk has a
  // 4-byte name and a 4-byte size before its body, and the rate lies 4 bytes into the "fmt " body,
  // hence at + 12.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, &bytes[at + 4], 4);
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0) std::memcpy(&rate, &bytes[at + 12], 4);
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      // The declared size is cut to the bytes left in the file: a chunk claiming 1000 bytes with
      // 100 left gives 50 samples.
      std::vector<std::int16_t> out(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
      std::memcpy(out.data(), &bytes[at + 8], out.size() * 2);
      return {out, rate};
    }
    // Chunk bodies are padded to an even length: a body of 5 bytes moves `at` on by 8 + 5 + 1 =
    // 14.
    at += 8 + size + (size & 1);
  }
  return {{}, rate};
}

/// 2 s of silence, the sentence resampled to 16 kHz, 0.5 s of silence: what
/// the microphone gives the recogniser.
std::vector<std::int16_t> microphone_samples(const fs::path& wav) {
  auto [in, rate] = wav_samples(wav);
  std::vector<std::int16_t> out(32000, 0);
  // A rate of 0 would make `step` 0 and the loop below endless. The empty result makes
  // BM_BareDecode skip.
  if (rate == 0 || in.empty()) return {};
  const double step = double(rate) / 16000.0;
  // Linear interpolation between neighbours. At 22050 Hz the step is 1.378125, so the second
  // output sample is about 0.622 of in[1] plus 0.378 of in[2]. The condition at + 1 < size keeps
  // in[i + 1] within the samples.
  for (double at = 0; at + 1 < double(in.size()); at += step) {
    const std::size_t i = std::size_t(at);
    const double f = at - double(i);
    out.push_back(std::int16_t(in[i] * (1 - f) + in[i + 1] * f));
  }
  out.insert(out.end(), 8000, 0);
  return out;
}

// What a benchmark needs before its clock starts. The order of the members matters: `wav` is
// written into the folder of `home`, so `home` must be built first, and it is destroyed last.
struct World {
  tw_test::TempHome home;
  std::unique_ptr<tw_test::PulseServer> pulse = std::make_unique<tw_test::PulseServer>();
  fs::path wav = spoken(home.path());
  bool ready() const { return pulse->ready() && !wav.empty(); }
};

// Plays the sentence to a listening VoiceControl and times from the second dictation request to
// the text. The silences are slept in real time but stay outside the manual time.
void BM_DictationStopToText(benchmark::State& state) {
  World w;
  if (!w.ready() || tarnwick::voice::macos::available_locales().empty()) {
    state.SkipWithError("no private PulseAudio server, espeak-ng or English speech model");
    return;
  }
  tarnwick_core::settings::Settings settings;
  settings.voice_enabled = true;
  settings.voice_locale = "en-US";
  for (auto _ : state) {
    tarnwick::voice::control::Services services;
    // Answers successfully with no key, so the run does not depend on a keyring.
    services.get_key = []() -> std::expected<std::optional<std::string>, std::string> { return std::nullopt; };
    tarnwick::voice::control::VoiceControl voice(std::move(services));
    const tarnwick::voice::control::Inputs in{.target = std::string("s1"), .settings = &settings,
                                              .agent_kind = tarnwick_core::model::Agent::ClaudeCode, .agent_state = 1};
    std::optional<std::string> typed;
    // Ticks the control about every millisecond until `done` holds, for at least 30 s before
    // giving up. Giving up is not reported here; the check of `typed` after the second wait
    // catches it. Text from whichever tick brings it is kept in `typed`.
    auto tick_until = [&](const std::function<bool()>& done) {
      for (int i = 0; i < 30000 && !done(); ++i) {
        auto out = voice.tick(in);
        if (out.dictated) typed = out.dictated->second;
        std::this_thread::sleep_for(1ms);
      }
    };
    voice.dictate_requested = true;
    tick_until([&] { return std::holds_alternative<dict::state::Listening>(voice.dictation.state); });
    // Matches the 32000 zero samples (2 s at 16 kHz) that microphone_samples puts first, so the
    // anchor decodes like input.
    std::this_thread::sleep_for(2s);
    if (!w.pulse->speak(w.wav)) {
      state.SkipWithError("the words could not be played");
      break;
    }
    std::this_thread::sleep_for(500ms);
    const auto stop = Clock::now();
    // The same flag that started the dictation now asks it to stop.
    voice.dictate_requested = true;
    // Also ends when dictation stops without text, so a failure does not use up the whole wait.
    tick_until([&] { return typed.has_value() || !dict::running(voice.dictation.state); });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - stop).count());
    if (!typed || typed->find("three") == std::string::npos) {
      state.SkipWithError("the sentence was not recognised");
      break;
    }
  }
}
// The iteration count is fixed because each round sleeps at least 2.5 s outside the reported time;
// left to itself, the library would add rounds until the small manual times added up.
BENCHMARK(BM_DictationStopToText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The anchor: the same samples decoded at once, in 1024-sample chunks.
void BM_BareDecode(benchmark::State& state) {
  World w;
  // Needs the WAV but not the sound server, so this anchor does not check World::ready.
  const std::vector<std::int16_t> samples = w.wav.empty() ? std::vector<std::int16_t>() : microphone_samples(w.wav);
  const fs::path model = "/usr/share/pocketsphinx/model/en-us";
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model / "en-us").c_str(), "-lm",
                                 (model / "en-us.lm.bin").c_str(), "-dict", (model / "cmudict-en-us.dict").c_str(),
                                 "-logfn", "/dev/null", nullptr);
  ps_decoder_t* ps = config ? ps_init(config) : nullptr;
  if (!ps || samples.empty()) {
    state.SkipWithError("no English speech model or no words");
    if (config) cmd_ln_free_r(config);
    return;
  }
  std::string heard;
  for (auto _ : state) {
    const auto start = Clock::now();
    ps_start_utt(ps);
    // 1024 samples are 64 ms of sound; the last chunk holds what remains. The two FALSE arguments
    // keep the search running during the feed and say that a chunk is not the whole utterance.
    for (std::size_t at = 0; at < samples.size(); at += 1024)
      ps_process_raw(ps, samples.data() + at, std::min<std::size_t>(1024, samples.size() - at), FALSE, FALSE);
    ps_end_utt(ps);
    const char* hyp = ps_get_hyp(ps, nullptr);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // The hypothesis text belongs to the decoder, so it is copied before the next utterance, after
    // the time has been taken.
    heard = hyp ? hyp : "";
  }
  if (heard.find("three") == std::string::npos) state.SkipWithError("the bare decode did not hear the sentence");
  ps_free(ps);
  cmd_ln_free_r(config);
}
BENCHMARK(BM_BareDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

/// Waits for the first loud sample on the sink's monitor; the time it came.
std::optional<Clock::time_point> first_loud(tw_test::PulseServer& pulse) {
  // Waits at least 6 s (3000 polls, 2 ms apart) before giving up. A poll can notice the sound some
  // 2 ms late.
  for (int i = 0; i < 3000; ++i) {
    if (pulse.loudest() > 1000) return Clock::now();
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

// Times a read request up to the first loud sample, with recording started and the VoiceControl
// built before the clock. The WAV of World plays no part, so the server alone is checked.
void BM_ReadRequestToSound(benchmark::State& state) {
  World w;
  if (!w.pulse->ready()) {
    state.SkipWithError("no private PulseAudio server");
    return;
  }
  tarnwick_core::settings::Settings settings;
  settings.voice_enabled = true;
  settings.voice_engine = tarnwick_core::settings::VoiceEngine::Mac;
  settings.voice_mac_voice = "English (America)";
  for (auto _ : state) {
    if (!w.pulse->record()) {
      state.SkipWithError("the sink's monitor could not be recorded");
      break;
    }
    // The program's own services; no key in the keyring.
    tarnwick::voice::control::Services services = tarnwick::voice::control::Services::real();
    services.get_key = []() -> std::expected<std::optional<std::string>, std::string> { return std::nullopt; };
    tarnwick::voice::control::VoiceControl voice(std::move(services));
    const tarnwick::voice::control::Inputs in{.reply_session = std::string("s1"), .reply_text = std::string(REPLY),
                                              .target = std::string("s1"), .settings = &settings,
                                              .agent_kind = tarnwick_core::model::Agent::ClaudeCode, .agent_state = 1};
    const auto start = Clock::now();
    voice.read_requested = true;
    std::optional<Clock::time_point> loud;
    std::string said;
    // Polls with the limit and threshold of first_loud, but must call tick between polls to drive
    // the reading. The messages are gathered so that a silent run can say why.
    for (int i = 0; i < 3000 && !loud; ++i) {
      for (const std::string& m : voice.tick(in).messages) said += m + "; ";
      if (w.pulse->loudest() > 1000) loud = Clock::now();
      else std::this_thread::sleep_for(2ms);
    }
    if (!loud) {
      state.SkipWithError(("nothing was heard: " + said).c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*loud - start).count());
    // Lets the reading finish, for at least 15 s if need be, before the recording stops and the
    // next round begins.
    for (int i = 0; i < 3000 && voice.reading(); ++i) {
      (void)voice.tick(in);
      std::this_thread::sleep_for(5ms);
    }
    w.pulse->stop_recording();
  }
}
BENCHMARK(BM_ReadRequestToSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The anchor: espeak-ng started directly, the same text on its standard input.
void BM_EspeakToSound(benchmark::State& state) {
  World w;
  if (!w.pulse->ready()) {
    state.SkipWithError("no private PulseAudio server");
    return;
  }
  for (auto _ : state) {
    if (!w.pulse->record()) {
      state.SkipWithError("the sink's monitor could not be recorded");
      break;
    }
    const auto start = Clock::now();
    // process::run returns when espeak-ng has ended, so it runs on its own thread while this one
    // listens for the start of the sound.
    auto done = std::async(std::launch::async, [] {
      return platform::process::run(
          {.argv = {"espeak-ng", "-v", "English (America)", "--stdin"}, .stdin_data = REPLY, .timeout = 60s});
    });
    const auto loud = first_loud(*w.pulse);
    if (!loud) {
      state.SkipWithError("nothing was heard");
      // Leaving the loop here still waits for espeak-ng, as the destructor of a std::async future
      // blocks until its task is done.
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*loud - start).count());
    (void)done.get();
    // Comes after the wait for espeak-ng, so its speech is not still playing when the next round
    // records.
    w.pulse->stop_recording();
  }
}
BENCHMARK(BM_EspeakToSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
