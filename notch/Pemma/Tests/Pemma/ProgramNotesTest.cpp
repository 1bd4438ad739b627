// The note taker as the program owns it, quitting while a recording is
// being transcribed: the quit ends the transcription at its next
// utterance, waits for its thread, and leaves the note as it was saved
// (processing, with its audio), so the next start finishes it.

#include <Pemma/Notes/ProgramNotes.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/MainQueue.hpp>
#include <OlvaneKit/Notes/NoteModels.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Hears "hello" in every utterance, taking `each` over it.
struct Recogniser : SpeechRecogniser {
  explicit Recogniser(std::chrono::milliseconds each) : each(each) {}
  std::chrono::milliseconds each;
  std::atomic<int> calls{0};
  std::expected<SpeechResult, SpeechError> transcribe(std::span<const float>) override {
    ++calls;
    std::this_thread::sleep_for(each);
    SpeechResult r;
    r.text = "hello";
    r.words = {{"hello", 0.2, 0.6}};
    return r;
  }
};

void install(std::shared_ptr<Recogniser> asr) {
  Parakeet::install({[] { return SpeechModelState::ready; },
                     [asr]() -> std::expected<std::shared_ptr<SpeechRecogniser>, std::string> { return asr; }});
}

/// Threads of this process with `name`.
int threadsNamed(const std::string& name) {
  int n = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    n += comm == name;
  }
  return n;
}

bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct ProgramNotesTest : ::testing::Test {
  tw_test::TempHome home;
  fs::path notesFolder = home.path() / "data" / "Pemma" / "Notes";
  Note note;

  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    // A call cut short: two minutes of microphone with no pause, so its
    // transcription is seven utterances of 18 s at most.
    note.title = "Call";
    note.start = std::chrono::system_clock::now() - 10min;
    note.end = note.start + 2min;
    note.status = NoteStatus::processing;
    const fs::path folder = notesFolder / note.id.text();
    fs::create_directories(folder);
    std::ofstream(folder / "note.json") << encodeNote(note);
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open((folder / "mic.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> samples(120 * 16000, 0.3f);
    sf_writef_float(f, samples.data(), sf_count_t(samples.size()));
    sf_close(f);
  }
  void TearDown() override {
    Parakeet::install({});
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
  }
  std::string savedStatus() {
    std::ifstream in(notesFolder / note.id.text() / "note.json");
    return nlohmann::json::parse(in, nullptr, false).value("status", "");
  }
};

TEST_F(ProgramNotesTest, AQuitDuringATranscriptionEndsItAndTheNextStartFinishesIt) {
  auto slow = std::make_shared<Recogniser>(1500ms);
  install(slow);
  {
    MainQueue queue;
    Defaults defaults{home.path() / "defaults.json", queue};
    AppState state{defaults};
    ProgramNotes notes(queue, defaults, state);
    (void)notes.taker();  // loads the notes: the cut-short call is processed
    ASSERT_TRUE(within(60s, [&] { return slow->calls >= 1; }));
    notes.shutdown();
    EXPECT_EQ(threadsNamed("tarnwick-notes"), 0) << "the transcription's thread has ended when the quit returns";
    EXPECT_EQ(notes.workers().running(), 0u);
    EXPECT_LT(slow->calls, 7) << "the quit ended the transcription before its last utterance";
    queue.runReady();
    EXPECT_EQ(savedStatus(), "processing");
    EXPECT_TRUE(fs::exists(notesFolder / note.id.text() / "mic.wav")) << "the audio stays for the next start";
  }
  // The next start transcribes the whole call.
  auto quick = std::make_shared<Recogniser>(0ms);
  install(quick);
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  ProgramNotes notes(queue, defaults, state);
  (void)notes.taker();
  ASSERT_TRUE(within(120s, [&] {
    queue.runReady();
    return savedStatus() == "ready";
  }));
  EXPECT_EQ(quick->calls, 7);
  EXPECT_FALSE(fs::exists(notesFolder / note.id.text() / "mic.wav"));
  notes.shutdown();
}

}  // namespace
}  // namespace pemma
