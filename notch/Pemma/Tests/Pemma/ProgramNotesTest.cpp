// The note taker as the program owns it. Quitting while a recording is
// being transcribed ends the transcription at its next utterance, waits
// for its thread, and leaves the note as it was saved (processing, with its
// audio), so the next start finishes it. A sound server that dies mid-call
// ends the call, and the note is made of what was recorded. A disk that
// refuses the recording stops the call with a message, and its audio stays
// until a note is saved from it. A "note.json" that is no plain file, or is
// too large, is skipped without waiting on it or reading it.

#include <Pemma/Notes/ProgramNotes.hpp>
#include <Pemma/Flow/ProgramDictation.hpp>
#include <OlvaneKit/Flow/FlowPillModel.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Notes/NoteModels.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>

#include "pulse_server.hpp"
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
  }
  void cutShortCall() {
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
  std::string savedStatus() { return saved().value("status", ""); }
  nlohmann::json saved(const Uuid* id = nullptr) {
    std::ifstream in(notesFolder / (id ? *id : note.id).text() / "note.json");
    return nlohmann::json::parse(in, nullptr, false);
  }
};

TEST_F(ProgramNotesTest, AQuitDuringATranscriptionEndsItAndTheNextStartFinishesIt) {
  cutShortCall();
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

TEST_F(ProgramNotesTest, ASoundServerThatDiesMidCallEndsItAndTheNoteKeepsWhatWasRecorded) {
  tw_test::PulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  tw_test::PulseSilence room("voice_mic_feed");
  ASSERT_TRUE(room.playing());
  auto asr = std::make_shared<Recogniser>(0ms);
  install(asr);
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  ProgramNotes notes(queue, defaults, state);
  std::vector<bool> tray;
  notes.recordingChanged = [&](bool on) { tray.push_back(on); };
  notes.toggleCallRecording();
  ASSERT_TRUE(notes.taker().isRecording()) << notes.taker().startError().value_or("");
  const Uuid id = notes.taker().recording()->id;
  // Two seconds of a voice-loud tone into the microphone, then the server dies.
  const fs::path beep = home.path() / "beep.wav";
  {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(beep.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> s(2 * 16000);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
    sf_writef_float(f, s.data(), sf_count_t(s.size()));
    sf_close(f);
  }
  ASSERT_TRUE(pulse.speak(beep));
  ASSERT_EQ(::kill(pulse.pid(), SIGKILL), 0);
  ASSERT_TRUE(within(120s, [&] {
    queue.runReady();
    return saved(&id).value("status", "") == "ready";
  })) << "status " << saved(&id).value("status", "");
  EXPECT_FALSE(notes.taker().isRecording());
  EXPECT_EQ(tray, (std::vector<bool>{true, false})) << "the tray's entry follows";
  EXPECT_GE(asr->calls, 1) << "the recorded audio was transcribed";
  const auto lines = saved(&id)["lines"];
  ASSERT_FALSE(lines.empty()) << saved(&id).dump();
  EXPECT_EQ(lines[0].value("text", ""), "hello");
  notes.shutdown();
}

TEST_F(ProgramNotesTest, TheMenuOffersACallRecordingWhereverThePillDoesNot) {
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  ProgramNotes notes(queue, defaults, state);
  FlowPillController pill;
  std::vector<std::pair<bool, bool>> entry;  // recording, shown
  notes.recordEntry = [&](bool recording, bool shown) { entry.emplace_back(recording, shown); };
  // Before the pill is lent, the stored switch says whether it will be there.
  for (bool dictating : {true, false}) {
    defaults.setBool("flowDictationEnabled", dictating);
    notes.updateRecordEntry();
    ASSERT_FALSE(entry.empty());
    EXPECT_EQ(entry.back(), std::make_pair(false, !dictating)) << "stored switch " << dictating;
  }
  lendFlowPill(pill, notes.pill, [&] { notes.toggleCallRecording(); }, [&] { notes.taker().stop(); });
  struct Case {
    bool docked, dictationOn, shown;
  } cases[] = {
      {false, false, true},  // beside Tarnwick with dictation off: the menu is the only way
      {false, true, false},  // the pill's record button
      {true, true, true},
      {true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "docked " << c.docked << ", dictation " << c.dictationOn);
    notes.docked = c.docked;
    pill.dictationOn = c.dictationOn;
    notes.updateRecordEntry();
    ASSERT_FALSE(entry.empty());
    EXPECT_EQ(entry.back(), std::make_pair(false, c.shown));
  }
}

/// Writes of any file past `bytes` fail with EFBIG while it lives: a disk
/// that has filled up, for this process.
struct FullDisk {
  explicit FullDisk(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit now = before;
    now.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &now);
  }
  ~FullDisk() { ::setrlimit(RLIMIT_FSIZE, &before); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  rlimit before{};
};

bool anyStartsWith(const std::vector<std::string>& texts, const std::string& prefix) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(prefix); });
}

TEST_F(ProgramNotesTest, AFullDiskStopsTheCallWithAMessageAndKeepsItsAudioUntilANoteIsSaved) {
  tw_test::PulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  tw_test::PulseSilence room("voice_mic_feed");
  ASSERT_TRUE(room.playing());
  install(std::make_shared<Recogniser>(0ms));
  Uuid id;
  fs::path mic;
  {
    MainQueue queue;
    Defaults defaults{home.path() / "defaults.json", queue};
    AppState state{defaults};
    ProgramNotes notes(queue, defaults, state);
    std::vector<std::string> cards;
    notes.pill.announce = [&](std::string_view, std::string_view, const std::string& text, double) {
      cards.push_back(text);
    };
    notes.toggleCallRecording();
    ASSERT_TRUE(notes.taker().isRecording()) << notes.taker().startError().value_or("");
    id = notes.taker().recording()->id;
    mic = notesFolder / id.text() / "mic.wav";
    ASSERT_TRUE(within(60s, [&] {
      queue.runReady();
      std::error_code ec;
      const auto size = fs::file_size(mic, ec);
      return !ec && size > 16000;
    })) << "half a second of the call reached the file";
    ASSERT_GT(fs::file_size(notesFolder / id.text() / "note.json"), 64u);
    std::uintmax_t recorded = 0;
    {
      FullDisk full(64);  // below the note's own file too: nothing can be saved
      ASSERT_TRUE(within(60s, [&] {
        queue.runReady();
        return !notes.taker().isRecording();
      })) << "the call stops once its audio cannot be written";
      EXPECT_TRUE(anyStartsWith(cards, "The call recording stopped: it could not be written ("))
          << ::testing::PrintToString(cards);
      ASSERT_TRUE(within(60s, [&] {
        queue.runReady();
        return anyStartsWith(cards, "The note could not be saved (");
      })) << ::testing::PrintToString(cards);
      EXPECT_FALSE(anyStartsWith(cards, "Note ready: ")) << "nothing says ready that was not saved";
      ASSERT_TRUE(fs::exists(mic)) << "the recording stays while no note holds it";
      recorded = fs::file_size(mic);
      EXPECT_GT(recorded, 16000u);
      const auto kept = notes.taker().note(id);
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->status, NoteStatus::failed);
      EXPECT_EQ(saved(&id).value("status", ""), "recording") << "the file on disk is still the unfinished one";
    }
    notes.shutdown();
  }
  // With room again, the next start makes the note from what was recorded.
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  ProgramNotes notes(queue, defaults, state);
  (void)notes.taker();
  ASSERT_TRUE(within(120s, [&] {
    queue.runReady();
    return saved(&id).value("status", "") == "ready";
  })) << saved(&id).dump();
  EXPECT_FALSE(fs::exists(mic)) << "the audio goes once its note is saved";
  notes.shutdown();
}

/// A "note.json" that is a pipe, or larger than a note can be.
enum class OddFile { pipe, oversized };

struct OddNoteFile : ProgramNotesTest, ::testing::WithParamInterface<OddFile> {};

TEST_P(OddNoteFile, IsSkippedWithoutWaitingOnItOrReadingItWhole) {
  install(std::make_shared<Recogniser>(0ms));
  Note good;
  good.title = "Llamada con Zoë 会议";
  good.start = std::chrono::system_clock::now() - 1h;
  good.end = good.start + 5min;
  good.status = NoteStatus::ready;
  fs::create_directories(notesFolder / good.id.text());
  std::ofstream(notesFolder / good.id.text() / "note.json") << encodeNote(good);
  const fs::path odd = notesFolder / Uuid::random().text();
  fs::create_directories(odd);
  if (GetParam() == OddFile::pipe) {
    ASSERT_EQ(::mkfifo((odd / "note.json").c_str(), 0600), 0);
  } else {
    // Sparse: the test itself costs no disk.
    std::ofstream(odd / "note.json") << encodeNote(good);
    fs::resize_file(odd / "note.json", NoteTaker::NOTE_FILE_LIMIT + 1);
  }
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  ProgramNotes notes(queue, defaults, state);
  auto loaded = std::async(std::launch::async, [&] { return notes.taker().notes().size(); });
  if (loaded.wait_for(30s) != std::future_status::ready) {
    // Let the blocked open go, so the test ends.
    ::close(::open((odd / "note.json").c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "the note taker waited on the pipe";
  }
  EXPECT_EQ(loaded.get(), 1u);
  ASSERT_FALSE(notes.taker().notes().empty());
  EXPECT_EQ(notes.taker().notes().front().title, good.title);
  notes.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddNoteFile, ::testing::Values(OddFile::pipe, OddFile::oversized));

}  // namespace
}  // namespace pemma
