// The listening engine on its real parts: a PulseAudio server whose default
// source is a virtual microphone, the pocketsphinx spotter, and flite's
// voice played into that microphone as the user: the wake phrase and a
// command open and close a command window with the words heard, other
// speech opens a wake window and closes it without waking, silence opens
// nothing, and a direct window hears a command without the wake phrase.
// The program's engine builds the model's session at a command's first word.

#include <Pemma/Voice/ProgramVoice.hpp>
#include <Pemma/Voice/PulseCapture.hpp>
#include <Pemma/Voice/SphinxSpotter.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/VoiceBrain.hpp>
#include <OlvaneKit/Voice/VoiceEngine.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <sys/wait.h>

#include <platform/process.hpp>

#include "pulse_server.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct VoiceListeningTest : ::testing::Test {
  tw_test::TempHome home;
  tw_test::PulseServer pulse;
  MainQueue queue;
  Bus bus;
  std::vector<std::string> logs;
  std::vector<BusObject> woke, finished;
  std::unique_ptr<VoiceEngine> engine;

  void SetUp() override {
    if (!pulse.ready()) FAIL() << "no PulseAudio server (scripts/deps installs pulseaudio and pulseaudio-utils)";
    if (!platform::process::find_program("flite")) FAIL() << "no flite (scripts/deps installs flite)";
    if (!SphinxModel::installed()) FAIL() << "no pocketsphinx model (scripts/deps installs pocketsphinx-en-us)";
    bus.observe(lumkin::voiceWoke, [this](const BusObject& o) { woke.push_back(o); });
    bus.observe(lumkin::voiceFinished, [this](const BusObject& o) { finished.push_back(o); });
    quietRoom();
    engine = makeEngine();
    ASSERT_NE(engine->capture(), nullptr) << (engine->audioError() ? *engine->audioError() : "");
  }
  /// The engine on the real microphone and spotter, its log lines kept in `logs`.
  virtual std::unique_ptr<VoiceEngine> makeEngine() {
    VoiceEngineServices s;
    const auto log = [this](const std::string& l) { logs.push_back(l); };
    s.makeCapture = [this, log] { return std::make_unique<PulseCapture>(queue, log); };
    s.makeSpotter = [this, log] { return std::make_unique<SphinxSpotter>(queue, log); };
    s.hasRecognizer = sphinxHasRecognizer;
    s.speakerBusy = [] { return false; };
    s.log = log;
    s.holdEnabled = true;
    return std::make_unique<VoiceEngine>(queue, bus, std::move(s));
  }
  void TearDown() override {
    engine.reset();
    if (room_ > 0) {
      platform::process::kill_group(room_);
      ::waitpid(room_, nullptr, 0);
    }
  }

  /// A null sink's monitor delivers nothing while nothing plays into it; a
  /// real microphone always does. Silence played into the microphone's
  /// sink makes the virtual one behave like a quiet room.
  void quietRoom() {
    auto child = platform::process::spawn_detached(
        {.argv = {"pacat", "--playback", "-d", "voice_mic_feed", "--raw", "--format=s16le", "--rate=16000",
                  "--channels=1", "--latency-msec=20", "/dev/zero"}});
    ASSERT_TRUE(child.has_value());
    room_ = *child;
  }

  /// flite's voice saying `text`, as a WAV file.
  fs::path say(const std::string& text) {
    const fs::path wav = home.path() / (std::to_string(files_++) + ".wav");
    auto r = platform::process::run(
        {.argv = {"flite", "-voice", "kal16", "-t", text, "-o", wav.string()}, .timeout = std::chrono::seconds(30)});
    EXPECT_TRUE(r && r->ok());
    return wav;
  }

  /// Plays the files into the microphone one after the other while the
  /// main queue runs, then runs it until `done` or the limit.
  template <class F>
  bool speakAndWait(std::vector<fs::path> wavs, F done, std::chrono::seconds limit = 60s) {
    std::atomic<bool> spoken = false;
    std::thread speaker([&] {
      for (const auto& w : wavs) pulse.speak(w);
      spoken = true;
    });
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!(spoken && done()) && std::chrono::steady_clock::now() < until) {
      queue.runReady();
      std::this_thread::sleep_for(5ms);
    }
    speaker.join();
    return done();
  }
  bool logged(std::string_view prefix) const {
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  /// Runs the main queue for `seconds`.
  void run(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      queue.runReady();
      std::this_thread::sleep_for(5ms);
    }
  }
  /// Waits until the microphone delivers, then lets the detector learn
  /// the room's silence.
  void settle() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!(engine->capture() && steadySeconds() - engine->capture()->lastBufferTime() < 0.3 &&
             (!logsHere || logged("[Voice] tap buffers"))) &&
           std::chrono::steady_clock::now() < until)
      run(0.05);
    run(1.5);
  }
  /// The engine's log lines reach `logs` (the program's engine writes the app log).
  bool logsHere = true;

 private:
  int files_ = 0;
  pid_t room_ = -1;
};

TEST_F(VoiceListeningTest, WakePhraseAndCommandGiveTheWordsHeard) {
  const auto wake = say("okay olvane");
  // "mail" and "male" sound alike to the recogniser: a command without homophones.
  const auto command = say("play some music");
  settle();
  ASSERT_TRUE(speakAndWait({wake, command}, [&] { return !finished.empty(); }));
  ASSERT_EQ(woke.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(woke[0]));
  const auto* words = std::get_if<std::string>(&finished[0]);
  ASSERT_NE(words, nullptr) << "no words heard";
  // Word for word: the partial hypotheses alone hear "place a music".
  EXPECT_EQ(*words, "play some music");
  EXPECT_TRUE(logged("[Voice] vad start"));
  EXPECT_TRUE(logged("[Voice] wake"));
  EXPECT_TRUE(logged("[Voice] audio format: input "));
  EXPECT_FALSE(engine->isListeningForCommand());
}

TEST_F(VoiceListeningTest, OtherSpeechOpensAWindowWithoutWaking) {
  const auto other = say("the weather is nice today, open the window please");
  settle();
  ASSERT_TRUE(speakAndWait({other}, [&] { return logged("[Voice] window close"); })) << ::testing::PrintToString(logs);
  EXPECT_TRUE(logged("[Voice] window open"));
  EXPECT_TRUE(woke.empty());
  EXPECT_TRUE(finished.empty());
}

TEST_F(VoiceListeningTest, SilenceOpensNothing) {
  settle();
  settle();
  EXPECT_FALSE(logged("[Voice] vad start"));
  EXPECT_FALSE(logged("[Voice] window open"));
  EXPECT_TRUE(woke.empty());
}

TEST_F(VoiceListeningTest, DirectWindowHearsACommandWithoutTheWakePhrase) {
  const auto command = say("play some music");
  settle();
  engine->startListeningDirectly(8);
  ASSERT_EQ(woke.size(), 1u);
  ASSERT_TRUE(speakAndWait({command}, [&] { return !finished.empty(); }));
  const auto* words = std::get_if<std::string>(&finished[0]);
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(*words, "play some music");
}

// Talking to the assistant (its shortcut or the tray): what is being said
// stops and a window opens without the wake phrase. A command said in it
// is heard; with nothing said it closes after 3 s, empty-handed.
TEST_F(VoiceListeningTest, TalkingToTheAssistantStopsSpeechAndListensThreeSeconds) {
  const auto command = say("play some music");
  settle();
  int stops = 0;
  talkToAssistant(*engine, [&] { ++stops; });
  EXPECT_EQ(stops, 1);
  ASSERT_EQ(woke.size(), 1u);
  EXPECT_EQ(woke[0], BusObject(std::string("direct")));
  EXPECT_TRUE(engine->isListeningForCommand());
  EXPECT_TRUE(logged("[Voice] direct listen start (firstWordTimeout: 3.0s)"));
  ASSERT_TRUE(speakAndWait({command}, [&] { return !finished.empty(); }));
  const auto* words = std::get_if<std::string>(&finished[0]);
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(*words, "play some music");

  // Nothing said: the window ends on its own, a little after 3 s.
  run(1.0);
  talkToAssistant(*engine, [&] { ++stops; });
  EXPECT_EQ(stops, 2);
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(speakAndWait({}, [&] { return finished.size() == 2; }, 30s));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(finished[1]));
  EXPECT_GE(took, 2.9);
  EXPECT_FALSE(engine->isListeningForCommand());
}

/// A stand-in for the on-device model, which this system lacks: it counts
/// the sessions made and where each was prewarmed.
class PrewarmCountingModel final : public LanguageModel {
 public:
  struct Session final : LanguageModelSession {
    std::atomic<int> prewarms{0};
    std::atomic<bool> onMainThread{false};
    std::thread::id main;
    void prewarm() override {
      onMainThread = std::this_thread::get_id() == main;
      ++prewarms;
    }
    bool streamResponse(const std::string&, const std::function<bool(const std::string&)>&) override { return false; }
    std::optional<std::string> respond(const std::string&) override { return std::nullopt; }
  };
  std::vector<std::shared_ptr<Session>> made;  ///< main thread
  LocalModelStatus status() const override { return LocalModelStatus::available; }
  std::shared_ptr<LanguageModelSession> makeSession(std::vector<ModelTool>, std::string) override {
    made.push_back(std::make_shared<Session>());
    made.back()->main = std::this_thread::get_id();
    return made.back();
  }
};

/// The engine as main makes it, with a brain that has a model.
struct ProgramListening : VoiceListeningTest {
  tw_test::ScopedEnv env{{{"PEMMA_TEST_VOICE_ENABLED", "1"}}};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  std::shared_ptr<PrewarmCountingModel> model = std::make_shared<PrewarmCountingModel>();
  VoiceBrain brain{model, nullptr, queue};

  std::unique_ptr<VoiceEngine> makeEngine() override {
    logsHere = false;
    auto made = makeProgramVoiceEngine(queue, bus, state, defaults, brain);
    made->setEnabled(true);
    return made;
  }
  /// Talks to the assistant until its window opens: on a loaded machine the
  /// engine may still be taking its microphone and recogniser up.
  bool talk() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!engine->isListeningForCommand() && std::chrono::steady_clock::now() < until) {
      talkToAssistant(*engine, [] {});
      if (!engine->isListeningForCommand()) run(0.2);
    }
    return engine->isListeningForCommand();
  }
  /// Opens a window, plays `wavs` into it and returns what its end posted.
  /// A window the engine closes without an answer (its microphone stalled
  /// and the pipeline was built again, as a loaded machine's may at start)
  /// is opened once more, up to three times; none when no window ended.
  template <class F>
  std::optional<BusObject> window(const std::vector<fs::path>& wavs, F whileOpen) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!talk()) return std::nullopt;
      const std::size_t before = finished.size();
      speakAndWait(wavs, [&] {
        whileOpen(finished.size() > before);
        return finished.size() > before || !engine->isListeningForCommand();
      });
      if (finished.size() > before) return finished[before];
      run(0.5);
    }
    return std::nullopt;
  }
};

// The model's session is built as the first word of a command is heard,
// while the user still speaks, and prewarmed off the main thread; a window
// in which nothing is said builds none, and the words after the first
// build no other.
TEST_F(ProgramListening, TheFirstWordHeardPrewarmsTheModelsSession) {
  const auto command = say("play some music");
  settle();
  const auto silent = window({}, [](bool) {});
  ASSERT_TRUE(silent) << "the silent window never closed";
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*silent)) << "the silent window heard words";
  EXPECT_TRUE(model->made.empty()) << "a window without a word built a session";
  EXPECT_EQ(brain.sessionBox, nullptr);

  bool builtWhileSpeaking = false;
  const auto spoken = window({command}, [&](bool ended) {
    if (brain.sessionBox && !ended) builtWhileSpeaking = true;
  });
  ASSERT_TRUE(spoken) << "the spoken window never closed";
  const auto* words = std::get_if<std::string>(&*spoken);
  ASSERT_NE(words, nullptr) << "the command was not heard";
  EXPECT_EQ(*words, "play some music");
  EXPECT_TRUE(builtWhileSpeaking) << "no session was built before the command ended";
  ASSERT_EQ(model->made.size(), 1u) << "one session for the command's words";
  ASSERT_NE(brain.sessionBox, nullptr);
  EXPECT_EQ(brain.sessionBox->session, model->made[0]);
  const auto session = model->made[0];
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (session->prewarms == 0 && std::chrono::steady_clock::now() < until) run(0.05);
  EXPECT_EQ(session->prewarms, 1);
  EXPECT_FALSE(session->onMainThread) << "the prewarm ran on the main thread";
}

}  // namespace
}  // namespace pemma

#include <Pemma/Voice/ProgramVoice.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>

namespace pemma {
namespace {

/// The program's engine: without the test seam nothing listens, even with a
/// microphone; with PEMMA_TEST_VOICE_ENABLED=1 the pipeline runs.
TEST(ProgramVoice, OnlyTheTestSeamKeepsTheEngineOn) {
  tw_test::TempHome home;
  tw_test::PulseServer pulse;
  if (!pulse.ready()) FAIL() << "no PulseAudio server (scripts/deps installs pulseaudio and pulseaudio-utils)";
  if (!SphinxModel::installed()) FAIL() << "no pocketsphinx model (scripts/deps installs pocketsphinx-en-us)";
  MainQueue queue;
  Bus bus;
  Defaults defaults(home.path() / "defaults.json", queue);
  AppState state(defaults);
  struct Case {
    const char* value;
    bool listens;
  };
  for (const Case c : {Case{nullptr, false}, Case{"0", false}, Case{"1", true}}) {
    if (c.value)
      ::setenv("PEMMA_TEST_VOICE_ENABLED", c.value, 1);
    else
      ::unsetenv("PEMMA_TEST_VOICE_ENABLED");
    auto engine = makeProgramVoiceEngine(queue, bus, state, defaults, VoiceBrain::shared());
    engine->setEnabled(true);
    EXPECT_EQ(engine->isEnabled(), c.listens) << (c.value ? c.value : "unset");
    EXPECT_EQ(engine->capture() != nullptr, c.listens) << (c.value ? c.value : "unset");
    EXPECT_EQ(engine->locale().has_value(), c.listens);
  }
  ::unsetenv("PEMMA_TEST_VOICE_ENABLED");
}

/// In a checkout the engine's build line names the source's git hash.
TEST(ProgramVoice, TheBuildIsTheSourcesGitHash) {
  if (!std::filesystem::exists(std::filesystem::path(TW_SOURCE_DIR) / ".git")) GTEST_SKIP() << "not a checkout";
  const std::string id = programBuildId();
  EXPECT_EQ(id.size(), 12u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
}

}  // namespace
}  // namespace pemma
