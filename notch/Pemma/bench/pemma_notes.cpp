// A recorded call's processing, from Stop to the note `ready` (summary
// off), for a five-minute call on both channels with pocketsphinx's
// English model, beside the anchor: the same recogniser decoding the same
// two files in the same utterance cuts, with nothing else around it.

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Notes/LiveTranscript.hpp>
#include <OlvaneKit/Notes/NoteModels.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>
#include <OlvaneKit/Notes/Resampler16k.hpp>
#include <Pemma/Notes/SphinxSpeech.hpp>

// Handed to posix_spawnp so that the child gets this process's environment.
extern char** environ;

namespace {

using namespace pemma;
namespace fs = std::filesystem;

constexpr double CALL_SECONDS = 300;

// Runs a program found on PATH and waits for it. Gives its exit code, or -1 if it could not be
// started or was ended by a signal. `argv` is taken by value because posix_spawnp wants writable,
// null-terminated strings that last through the call.
int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Has flite speak `text` into a scratch file, then reads it back and resamples it. Every call
// overwrites the same said.wav in `dir`, so calls for one folder must not overlap. A failure of
// flite or of opening the file gives an empty vector.
std::vector<float> spoken(const fs::path& dir, const std::string& text) {
  const fs::path raw = dir / "said.wav";
  if (run({"flite", "-voice", "kal16", "-t", text, "-o", raw.string()}) != 0) return {};
  SF_INFO info{};
  SNDFILE* f = sf_open(raw.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> samples(std::size_t(info.frames) * std::size_t(info.channels));
  sf_readf_float(f, samples.data(), info.frames);
  sf_close(f);
  return Resampler16k::from(info.samplerate, info.channels)->convert(samples);
}

/// Five minutes of sentences with pauses between them, as a 16 kHz WAV.
void call(const fs::path& dir, const fs::path& wav, const std::vector<std::string>& sentences) {
  // Each sentence is synthesised once and then repeated in turn until the call is long enough.
  std::vector<std::vector<float>> said;
  for (const auto& s : sentences) said.push_back(spoken(dir, s));
  std::vector<float> all;
  // The target is 300 x 16000 = 4,800,000 samples. Every pass adds at least 16,000 samples of
  // pause, so the loop ends even if no sentence could be spoken.
  for (std::size_t i = 0; all.size() < std::size_t(CALL_SECONDS * 16000); ++i) {
    const auto& s = said[i % said.size()];
    all.insert(all.end(), s.begin(), s.end());
    all.resize(all.size() + 16000 * (1 + i % 3), 0.0f);  // one to three seconds of pause
  }
  // Cuts off what the last pass added beyond the end, so both channels have exactly the same
  // length; the last sentence may be cut short.
  all.resize(std::size_t(CALL_SECONDS * 16000));
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
  sf_writef_float(f, all.data(), sf_count_t(all.size()));
  sf_close(f);
}

struct Fixture {
  // The process id in the name keeps two runs at the same time out of each other's files.
  fs::path root = fs::temp_directory_path() / ("pemma-notes-bench-" + std::to_string(::getpid()));
  std::shared_ptr<SpeechRecogniser> asr;
  Fixture() {
    fs::create_directories(root);
    call(root, root / "mic.wav",
         {"I think we should ship the release on Thursday after the tests pass",
          "can you send me the numbers from last week before the meeting",
          "the new design looks good but the buttons are too small"});
    call(root, root / "system.wav",
         {"we found two problems in the payment page yesterday evening",
          "the customer wants the report by the end of the month",
          "let us meet again next Tuesday at ten in the morning"});
    // The backend has to be installed before the shared instance is asked for its manager. If
    // loading fails, `asr` stays null and both benchmarks skip.
    Parakeet::install(sphinxSpeechBackend());
    auto loaded = Parakeet::shared().manager();
    if (loaded) asr = *loaded;
  }
  ~Fixture() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_StopToReady(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.asr) return state.SkipWithError("pocketsphinx-en-us is not installed");
  int n = 0;
  for (auto _ : state) {
    // The files, the note and the services are prepared off the clock.
    state.PauseTiming();
    const fs::path home = f.root / ("run" + std::to_string(n++));
    Note note;
    note.title = "Call";
    // The call began six minutes ago and lasted five, so it ended a minute before now.
    note.start = std::chrono::system_clock::now() - std::chrono::minutes(6);
    note.end = note.start + std::chrono::minutes(5);
    // A note stored as `processing` is what the note taker takes up when it loads the folder.
    note.status = NoteStatus::processing;
    const fs::path folder = home / "Notes" / note.id.text();
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the note is fully on disk
    // before the note taker reads it.
    std::ofstream(folder / "note.json") << encodeNote(note);
    fs::copy_file(f.root / "mic.wav", folder / "mic.wav");
    fs::copy_file(f.root / "system.wav", folder / "system.wav");
    MainQueue queue;
    Defaults defaults{home / "defaults.json", queue};
    NoteTakerServices s;
    s.speechState = [] { return SpeechModelState::ready; };
    // Hands over the model the fixture has already loaded, so loading it is not part of the
    // measured time.
    s.recogniser = [&f]() -> std::expected<std::shared_ptr<SpeechRecogniser>, std::string> { return f.asr; };
    // One speaker turn from 0 to 1e9 covers the whole call, which keeps the cost of telling
    // speakers apart out of the figure.
    s.diarize = [](const fs::path&) -> std::expected<std::vector<SpeakerTurn>, std::string> {
      return std::vector<SpeakerTurn>{{"S1", 0, 1e9, {}}};
    };
    state.ResumeTiming();
    // The cut-short call is processed as the note taker loads (at once here).
    NoteTaker taker(home / "Notes", defaults, std::move(s));
    state.PauseTiming();
    // The constructor has done the processing by the time it returns, so the status can be read
    // straight away.
    const auto done = taker.note(note.id);
    if (!done || done->status != NoteStatus::ready) state.SkipWithError("the note did not become ready");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StopToReady)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_BareDecodeInTheSameCuts(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.asr) return state.SkipWithError("pocketsphinx-en-us is not installed");
  for (auto _ : state) {
    for (const char* name : {"mic.wav", "system.wav"}) {
      SF_INFO info{};
      SNDFILE* file = sf_open((f.root / name).c_str(), SFM_READ, &info);
      NoteLive::LiveBuffer buffer;
      // 1600 samples are a tenth of a second at 16 kHz; the buffer is asked for a finished chunk
      // after each such block.
      std::vector<float> block(1600);
      for (sf_count_t got; (got = sf_readf_float(file, block.data(), sf_count_t(block.size()))) > 0;) {
        buffer.append(std::span<const float>(block.data(), std::size_t(got)));
        if (auto chunk = buffer.cut()) benchmark::DoNotOptimize(f.asr->transcribe(chunk->samples));
      }
      // Speech after the last cut is still pending when the file ends and must be decoded as well,
      // or the anchor would do less work.
      if (!buffer.pending.empty()) benchmark::DoNotOptimize(f.asr->transcribe(buffer.pending));
      sf_close(file);
    }
  }
}
BENCHMARK(BM_BareDecodeInTheSameCuts)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
