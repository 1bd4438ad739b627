// The note taker's folder and lifecycle: what a start writes and why one
// fails, stop and shutdown, the recovery of notes a quit or a crash cut
// short, the order of the list, and the folders it skips (and says so).

#include <OlvaneKit/Notes/NoteTaker.hpp>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/lang.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

// Runs a NoteTaker on a temporary folder, with its services replaced by lambdas over the fixture's
// own members. Some members are the script (model state, microphone permission, failures, clock);
// the others record what the taker did. The lambdas capture the fixture, so a member changed
// between two calls is seen by a taker already running. The fake recording reports through
// pointers into the fixture, because the taker owns it. Notes that a test puts on disk must be
// written before the taker is constructed, since the constructor reads the folder and hands on
// interrupted notes.
struct FakeRecording : NoteRecording {
  bool system = true;
  int* stops = nullptr;
  int* closesNow = nullptr;
  std::function<void()>* pendingClose = nullptr;
  // Indexed by channel: 0 is the microphone, 1 the system audio. cutLive hands out the front chunk
  // and removes it, so a test queues chunks in the order they are to be cut.
  std::vector<std::optional<NoteLive::Chunk>> chunks[2];
  bool hasSystemChannel() const override { return system; }
  void stopCapture() override { ++*stops; }
  // Only parks the callback. A test calls it later to play the moment the files are complete,
  // which lets it look at the state in between.
  void close(std::function<void()> done) override { *pendingClose = std::move(done); }
  void closeNow() override { ++*closesNow; }
  std::optional<NoteLive::Chunk> cutLive(int channel) override {
    auto& list = chunks[channel];
    if (list.empty()) return std::nullopt;
    auto c = list.front();
    list.erase(list.begin());
    return c;
  }
};

struct NoteTakerTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  // Members are initialised in declaration order, so home and queue have to stay above this line.
  Defaults defaults{home.path() / "defaults.json", queue};
  // Only a path: nothing creates the folder here, so a test that needs it before the taker runs
  // makes it itself.
  fs::path folder = home.path() / "Notes";
  SpeechModelState speech = SpeechModelState::ready;
  bool micAllowed = true;
  std::optional<RecordingFailure> failure;
  std::optional<std::string> systemError;
  // The clock stands still until a test adds to it, so start and end times can be compared
  // exactly.
  Instant now = instantFromUnix(1'767'000'000);
  std::vector<std::string> log;
  std::vector<std::vector<Uuid>> processed;
  // One entry per call: a time when the pill shows a recording, nullopt when it is cleared.
  std::vector<std::optional<Instant>> pillNotes;
  std::vector<std::pair<std::string, std::string>> cards;  // symbol, text
  std::vector<std::string> sounds;
  int stops = 0, closesNow = 0, notices = 0;
  std::function<void()> pendingClose;
  // Not owning: the recording itself moves into the taker, so use this only while that recording
  // is running.
  FakeRecording* lastRecording = nullptr;
  platform::lang::OverrideGuard english{platform::lang::Lang::En};

  NoteTakerServices services() {
    NoteTakerServices s;
    s.speechState = [this] { return speech; };
    s.microphoneAllowed = [this] { return micAllowed; };
    s.now = [this] { return now; };
    s.frontApp = [] { return std::optional<std::string>("Zoom"); };
    s.startRecording = [this](const fs::path& where) -> std::expected<StartedRecording, RecordingFailure> {
      // Checked inside the callback because the order matters: by the time the recorders are asked
      // to start, the folder must already be there.
      EXPECT_TRUE(fs::is_directory(where)) << "the note's folder exists before the recorders";
      // Returns before a recording is made, so lastRecording and the counters keep their earlier
      // values.
      if (failure) return std::unexpected(*failure);
      auto r = std::make_unique<FakeRecording>();
      r->stops = &stops;
      r->closesNow = &closesNow;
      r->pendingClose = &pendingClose;
      // A system audio error does not fail the start: the recording comes back without a system
      // channel, and the reason travels beside it.
      r->system = !systemError;
      lastRecording = r.get();
      return StartedRecording{std::move(r), systemError};
    };
    s.setPillNote = [this](std::optional<Instant> at) { pillNotes.push_back(at); };
    s.announce = [this](std::string_view symbol, std::string_view, const std::string& text, double seconds) {
      EXPECT_EQ(seconds, 8);
      cards.emplace_back(std::string(symbol), text);
    };
    s.play = [this](std::string_view name) { sounds.emplace_back(name); };
    s.process = [this](std::vector<Uuid> ids) { processed.push_back(std::move(ids)); };
    s.log = [this](const std::string& line) { log.push_back(line); };
    s.firstUseNotice = [this] { ++notices; };
    return s;
  }

  // A non-empty text is written in place of the encoded note, which is how a test plants a
  // note.json that cannot be decoded.
  void writeNote(const Note& n, const std::string& text = "") {
    fs::create_directories(folder / n.id.text());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any taker reads it.
    std::ofstream(folder / n.id.text() / "note.json") << (text.empty() ? encodeNote(n) : text);
  }
  // A note that does not decode fails the test but still returns a default Note, so the caller's
  // remaining checks run instead of reading an empty result.
  Note stored(const Uuid& id) {
    std::ifstream in(folder / id.text() / "note.json");
    auto n = decodeNote(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_TRUE(n) << (n ? "" : n.error());
    return n ? *n : Note{};
  }
};

TEST_F(NoteTakerTest, AStartWritesARecordingNoteAndStopHandsItToProcessing) {
  NoteTaker taker(folder, defaults, services());
  taker.start();
  ASSERT_TRUE(taker.isRecording()) << taker.startError().value_or("");
  // A copy, so its id can still be used once the taker has no current recording.
  const Note recording = *taker.recording();
  EXPECT_EQ(recording.status, NoteStatus::recording);
  EXPECT_EQ(recording.app, "Zoom");
  EXPECT_EQ(recording.start, now);
  EXPECT_TRUE(recording.title.starts_with("Call ")) << recording.title;
  EXPECT_EQ(taker.notes().front().id, recording.id) << "listed at the top at once";
  EXPECT_EQ(stored(recording.id), recording) << "note.json exists for the whole recording";
  struct stat st{};
  ASSERT_EQ(::stat((folder / recording.id.text()).c_str(), &st), 0);
  // The mask drops the file type bits that stat reports along with the permissions. What is left
  // must give access to the owner alone: 0700 for the folder, 0600 for the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / recording.id.text() / "note.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(pillNotes, (std::vector<std::optional<Instant>>{now}));
  EXPECT_EQ(sounds, std::vector<std::string>{"blip"});
  EXPECT_EQ(notices, 1);

  taker.start();  // a second start while recording changes nothing
  EXPECT_EQ(taker.recording()->id, recording.id);
  EXPECT_EQ(taker.notes().size(), 1u);

  now += std::chrono::seconds(90);
  taker.stop();
  EXPECT_FALSE(taker.isRecording());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(pillNotes.back(), std::nullopt);
  // Read back before pendingClose runs: the processing status and the end time are on disk while
  // the files are still being closed, so a quit in that gap loses neither.
  const Note after = stored(recording.id);
  EXPECT_EQ(after.status, NoteStatus::processing);
  EXPECT_EQ(after.end, now);
  EXPECT_TRUE(processed.empty()) << "processing waits for the files";
  ASSERT_TRUE(pendingClose);
  pendingClose();
  EXPECT_EQ(processed, (std::vector<std::vector<Uuid>>{{recording.id}}));
  taker.stop();
  taker.shutdown();
  EXPECT_EQ(stops, 1) << "stop and shutdown without a recording change nothing";
}

// Each case breaks one thing. Only a failure in the recorder stage leaves the note's folder
// behind; a microphone stage failure leaves none and shows the refused text instead of its own "no
// source". The list stays empty in every case, even where a folder is kept.
TEST_F(NoteTakerTest, StartFailures) {
  struct Case {
    const char* what;
    std::function<void(NoteTakerTest&)> set;
    std::string error;
    bool folderKept;
  } cases[] = {
      {"models missing", [](NoteTakerTest& t) { t.speech = SpeechModelState::missing; }, NoteTexts::modelsMissing(), false},
      {"models unsupported", [](NoteTakerTest& t) { t.speech = SpeechModelState::unsupported; }, NoteTexts::modelsMissing(), false},
      {"microphone refused", [](NoteTakerTest& t) { t.micAllowed = false; }, NoteTexts::microphoneRefused(), false},
      {"a recorder fails",
       [](NoteTakerTest& t) { t.failure = RecordingFailure{RecordingFailure::Stage::recorder, "disk full"}; }, "disk full", true},
      {"the microphone capture fails",
       [](NoteTakerTest& t) { t.failure = RecordingFailure{RecordingFailure::Stage::microphone, "no source"}; },
       NoteTexts::microphoneRefused(), false},
  };
  // All cases share one fixture, so the script is put back and the folder removed first; otherwise
  // one case's failure or leftover folder would count in the next.
  for (const Case& c : cases) {
    speech = SpeechModelState::ready;
    micAllowed = true;
    failure.reset();
    fs::remove_all(folder);
    c.set(*this);
    NoteTaker taker(folder, defaults, services());
    taker.start();
    EXPECT_FALSE(taker.isRecording()) << c.what;
    EXPECT_EQ(taker.startError(), c.error) << c.what;
    EXPECT_TRUE(taker.notes().empty()) << c.what;
    std::size_t folders = 0;
    std::error_code ec;
    // The notes folder may not exist after an early refusal. The error_code overload then ends the
    // loop with a count of 0 instead of throwing.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++folders;
    EXPECT_EQ(folders, c.folderKept ? 1u : 0u) << c.what;
  }
  EXPECT_TRUE(pillNotes.empty());
  EXPECT_TRUE(sounds.empty());
}

TEST_F(NoteTakerTest, WithoutSystemAudioTheRecordingGoesOnAndSaysWhy) {
  systemError = "no monitor of the output device";
  NoteTaker taker(folder, defaults, services());
  taker.start();
  ASSERT_TRUE(taker.isRecording());
  EXPECT_EQ(log, std::vector<std::string>{"[Notetaker] system audio unavailable: no monitor of the output device"});
  // Five seconds at 16 kHz, 80,000 samples, with the last 8,000 (half a second) silent. The name
  // hides the fixture's model state within this test.
  std::vector<float> speech(16000 * 5, 0.2f);
  std::fill(speech.end() - 8000, speech.end(), 0.0f);
  lastRecording->chunks[0].push_back(NoteLive::Chunk{1, speech});
  // Queued although the recording reports no system channel: the single transcription below shows
  // that this chunk is left alone.
  lastRecording->chunks[1].push_back(NoteLive::Chunk{0, speech});
  int calls = 0;
  taker.liveTick([&](const std::vector<float>&) {
    ++calls;
    return std::optional<std::string>("hello");
  });
  EXPECT_EQ(calls, 1) << "only the microphone";
  ASSERT_EQ(taker.recording()->lines.size(), 1u);
  EXPECT_EQ(taker.recording()->lines[0].speaker, "me");
}

// The microphone chunk is placed at 5 and the system one at 2. "mine" is the first answer and
// "theirs" the second, yet "theirs" ends up as the first line: channel 0 is transcribed first, and
// the lines are then ordered by their place in time, not by when their text arrived.
TEST_F(NoteTakerTest, LiveLinesFromBothChannelsInterleaveAndQuietChunksAreNotTranscribed) {
  NoteTaker taker(folder, defaults, services());
  taker.start();
  ASSERT_TRUE(taker.isRecording());
  lastRecording->chunks[0].push_back(NoteLive::Chunk{5, std::vector<float>(16000 * 4, 0.1f)});
  lastRecording->chunks[1].push_back(NoteLive::Chunk{2, std::vector<float>(16000 * 4, 0.1f)});
  // Amplitude 0.001 against 0.1 in the other chunks. It is second in its channel's queue, hence
  // the second tick.
  lastRecording->chunks[1].push_back(NoteLive::Chunk{6, std::vector<float>(16000 * 4, 0.001f)});
  std::vector<std::string> said{"mine", "theirs"};
  int calls = 0;
  auto transcribe = [&](const std::vector<float>&) { return std::optional<std::string>(said[std::size_t(calls++)]); };
  taker.liveTick(transcribe);
  taker.liveTick(transcribe);
  EXPECT_EQ(calls, 2) << "the quiet chunk is dropped untranscribed";
  const auto& lines = taker.recording()->lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].speaker, "others");
  EXPECT_EQ(lines[0].text, "theirs");
  EXPECT_EQ(lines[1].speaker, "me");
  taker.stop();
  EXPECT_EQ(stored(taker.notes().front().id).lines.size(), 2u) << "the live lines are saved at the stop";
}

TEST_F(NoteTakerTest, ShutdownCompletesTheFilesAndLeavesTheNoteForTheNextStart) {
  Uuid id;
  {
    NoteTaker taker(folder, defaults, services());
    taker.start();
    id = taker.recording()->id;
    now += std::chrono::seconds(30);
    // Uses closeNow instead of the close callback, so there is no later moment at which processing
    // could be handed the note; it stays on disk as processing.
    taker.shutdown();
    EXPECT_EQ(closesNow, 1);
    EXPECT_TRUE(processed.empty());
    EXPECT_EQ(pillNotes.size(), 1u) << "the pill is left alone";
    const Note n = stored(id);
    EXPECT_EQ(n.status, NoteStatus::processing);
    EXPECT_EQ(n.end, now);
  }
  // The constructor itself hands over the interrupted note, so the services must be fully set up
  // before it runs.
  NoteTaker next(folder, defaults, services());
  EXPECT_EQ(processed, (std::vector<std::vector<Uuid>>{{id}})) << "picked up at the next start";
  // The fake process only notes the ids, so the note on disk is still in processing and a third
  // taker finds it again. Without models it cannot be processed and is marked failed, with the
  // reason stored.
  speech = SpeechModelState::missing;
  processed.clear();
  NoteTaker withoutModels(folder, defaults, services());
  EXPECT_TRUE(processed.empty());
  const Note failed = stored(id);
  EXPECT_EQ(failed.status, NoteStatus::failed);
  EXPECT_EQ(failed.error, NoteTexts::modelsMissing());
}

TEST_F(NoteTakerTest, ACrashedRecordingTakesItsEndFromTheMicrophoneFile) {
  Note crashed;
  crashed.title = "crashed";
  crashed.start = instantFromUnix(1'700'000'000);
  writeNote(crashed);
  // One byte is no audio, so the end expected below can only come from the file's modification
  // time.
  std::ofstream(folder / crashed.id.text() / "mic.wav") << "x";
  // Access time, then modification time, both 100 seconds after the note's start.
  const timespec times[2] = {{1'700'000'100, 0}, {1'700'000'100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / crashed.id.text() / "mic.wav").c_str(), times, 0), 0);
  Note noFile = crashed;
  // Without a new id this note would overwrite the first one's folder. Its earlier start puts it
  // second in the list.
  noFile.id = Uuid::random();
  noFile.start = instantFromUnix(1'600'000'000);
  writeNote(noFile);
  // With models ready, the notes would go to processing; unsupported ones make them end as failed
  // here.
  speech = SpeechModelState::unsupported;
  NoteTaker taker(folder, defaults, services());
  ASSERT_EQ(taker.notes().size(), 2u);
  EXPECT_EQ(taker.notes()[0].end, instantFromUnix(1'700'000'100));
  EXPECT_EQ(taker.notes()[0].status, NoteStatus::failed);
  EXPECT_FALSE(taker.notes()[1].end) << "no microphone file: the end stays absent";
}

TEST_F(NoteTakerTest, NotesAreListedNewestFirstAndInterruptedOnesProcessedInThatOrder) {
  std::vector<Note> written;
  // Out of order on purpose, with 300 twice. The checks leave open which of the two equal starts
  // comes first: they compare with >= and take the expected order from the list itself.
  const double starts[] = {100, 300, 200, 300};
  for (double start : starts) {
    Note n;
    n.title = "t";
    n.start = instantFromUnix(start);
    n.status = NoteStatus::processing;
    n.end = instantFromUnix(start + 1);
    writeNote(n);
    written.push_back(n);
  }
  NoteTaker taker(folder, defaults, services());
  ASSERT_EQ(taker.notes().size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_GE(taker.notes()[i - 1].start, taker.notes()[i].start);
  ASSERT_EQ(processed.size(), 1u);
  std::vector<Uuid> order;
  for (const Note& n : taker.notes()) order.push_back(n.id);
  EXPECT_EQ(processed[0], order) << "one run, in list order";
}

TEST_F(NoteTakerTest, AnUnreadableFolderIsSkippedAndLoggedAndLeftAlone) {
  Note good;
  good.title = "good";
  // A ready note is finished, so it is listed without being handed to processing.
  good.status = NoteStatus::ready;
  writeNote(good);
  Note broken = good;
  broken.id = Uuid::random();
  writeNote(broken, "{\"id\": \"nope\"}");
  fs::create_directories(folder / "empty-folder");
  // A plain file among the note folders: it is read as the vocabulary and adds no line to the log.
  std::ofstream(folder / "vocabulary.json") << R"(["Elementor", "Kubernetes"])";
  // Points at the good note, so following the link would list that note twice.
  fs::create_directory_symlink(folder / good.id.text(), folder / "linked");
  NoteTaker taker(folder, defaults, services());
  ASSERT_EQ(taker.notes().size(), 1u);
  EXPECT_EQ(taker.notes()[0].id, good.id);
  EXPECT_EQ(taker.vocabulary(), (std::vector<std::string>{"Elementor", "Kubernetes"}));
  // Directory order is unspecified, hence the sort. The random id still comes first: its text is
  // hexadecimal, and even one starting with "e" has a second digit that sorts before the "m" of
  // "empty-folder".
  std::sort(log.begin(), log.end());
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  EXPECT_TRUE(log[0].starts_with("[Notetaker] skipped " + broken.id.text() + ": ")) << log[0];
  EXPECT_EQ(log[1], "[Notetaker] skipped empty-folder: No such file or directory");
  EXPECT_EQ(log[2], "[Notetaker] skipped linked: a link, not a folder");
  std::ifstream in(folder / broken.id.text() / "note.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"id\": \"nope\"}") << "left untouched";
}

TEST_F(NoteTakerTest, TheSummaryEngineIsKeptInTheDefaults) {
  {
    NoteTaker taker(folder, defaults, services());
    EXPECT_EQ(taker.summaryEngine(), NoteSummaryEngine::off) << "no on-device model here";
    taker.setSummaryEngine(NoteSummaryEngine::claude);
  }
  EXPECT_EQ(defaults.stringValue("noteSummaryEngine"), "claude");
  EXPECT_EQ(NoteTaker(folder, defaults, services()).summaryEngine(), NoteSummaryEngine::claude);
  // Names are matched by case: "Claude" is not a known engine and reads as off, the same as no
  // value at all.
  defaults.setString("noteSummaryEngine", "Claude");
  EXPECT_EQ(NoteTaker(folder, defaults, services()).summaryEngine(), NoteSummaryEngine::off);
  // The settings row writes the key while the note taker runs: it follows.
  NoteTaker running(folder, defaults, services());
  defaults.setString("noteSummaryEngine", "claude");
  EXPECT_EQ(running.summaryEngine(), NoteSummaryEngine::claude);
}

// The first two toggles start and stop without a card; once a start is refused, the card gives the
// reason.
TEST_F(NoteTakerTest, TheToggleStopsStartsOrSaysWhyNot) {
  NoteTaker taker(folder, defaults, services());
  taker.toggleFromPill();
  EXPECT_TRUE(taker.isRecording());
  taker.toggleFromPill();
  EXPECT_FALSE(taker.isRecording());
  EXPECT_TRUE(cards.empty());
  micAllowed = false;
  taker.toggleFromPill();
  EXPECT_EQ(cards, (std::vector<std::pair<std::string, std::string>>{{"exclamationmark.circle.fill", NoteTexts::microphoneRefused()}}));
  // The microphone is still refused at this point, so the second card also shows that the models
  // are checked before the microphone.
  speech = SpeechModelState::missing;
  taker.toggleFromPill();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[1], (std::pair<std::string, std::string>{"arrow.down.circle.fill", NoteTexts::modelsMissing()}));
}

TEST_F(NoteTakerTest, ASaveThatFailsIsLoggedAndChangesNothing) {
  // The output stream below does not create missing folders, so without this line the blocking
  // file would not exist and the save would have nothing to fail on.
  fs::create_directories(folder);
  NoteTaker taker(folder, defaults, services());
  Note n;
  n.title = "t";
  // Takes the name the note's folder needs, so the directory cannot be created.
  std::ofstream(folder / n.id.text()) << "a file where the folder goes";
  taker.save(n);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("[Notetaker] could not save a note: ")) << log[0];
}

TEST_F(NoteTakerTest, TheFirstRecordingsNoticeIsDueOnceAndRemembered) {
  EXPECT_TRUE(takeFirstRecordingNotice(defaults));
  EXPECT_FALSE(takeFirstRecordingNotice(defaults));
  // A second Defaults on the same path has only the file to go by, so the flag must already have
  // been written there.
  Defaults again(home.path() / "defaults.json", queue);
  EXPECT_FALSE(takeFirstRecordingNotice(again)) << "kept in the defaults";
  EXPECT_NE(NoteTexts::recordingNotice().find("tell the others"), std::string::npos);
}

TEST(NoteTexts, DefaultTitleAndPersonNames) {
  platform::lang::OverrideGuard english{platform::lang::Lang::En};
  const Instant at = instantFromUnix(1'767'032'400);  // 2025-12-29 18:20 UTC
  // The title shows local time, so the zone is fixed; tzset makes the C library read the new
  // value.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(NoteTexts::defaultTitle(at, "en_GB"), "Call 29 Dec 18:20");
  EXPECT_EQ(NoteTexts::personName(2), "Person 2");
  platform::lang::OverrideGuard spanish{platform::lang::Lang::Es};
  EXPECT_EQ(NoteTexts::personName(3), "Persona 3");
  EXPECT_TRUE(NoteTexts::modelsMissing().find("pocketsphinx-en-us") != std::string::npos);
}

TEST(NoteTaker, LevelsOfAWavFileInBlocks) {
  tw_test::TempHome home;
  const fs::path wav = home.path() / "a.wav";
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  // 16,000 silent frames and 640 loud ones. At 320 frames per value that makes 50 + 2 = 52 values,
  // the last two loud.
  std::vector<float> samples(16000 + 640, 0.0f);
  // The sign alternates, so a plain average would come out near 0; the expected 0.5 needs the
  // magnitude of the samples.
  for (std::size_t i = 16000; i < samples.size(); ++i) samples[i] = (i % 2) ? 0.5f : -0.5f;
  sf_writef_float(f, samples.data(), sf_count_t(samples.size()));
  // Closing completes the header and flushes the data, so it has to come before the file is read
  // back.
  sf_close(f);
  auto curve = NoteTaker::levels(wav);
  ASSERT_EQ(curve.size(), 52u) << "50 frames per block of 16000, then 2";
  EXPECT_EQ(curve[0], 0);
  // 16-bit samples store 0.5 with a small rounding error, hence the tolerance.
  EXPECT_NEAR(curve[51], 0.5f, 0.001f);
  EXPECT_TRUE(NoteTaker::levels(home.path() / "missing.wav").empty());
}

}  // namespace
}  // namespace pemma
