// The voice controller with fake services: when replies are read, what the
// buttons say, the messages of the reading side, and dictation requests.

#include <tarnwick_app/voice/control.hpp>
#include <tarnwick_app/supervision/summarizer.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

using namespace tarnwick::voice;
using namespace std::chrono_literals;
using control::Inputs;
using control::KeyState;
using control::VoiceControl;
using tarnwick_core::settings::Settings;
using tarnwick_core::settings::VoiceEngine;
using tarnwick_core::settings::VoiceReadMode;

namespace {

// Records what the reader would run; every child ends at once with code 0.
struct FakeSpawner : reader::Spawner {
  // One entry per spawn call, with the text handed to the child as its input, so a test can tell
  // what would have been spoken.
  struct Run {
    std::string program;
    std::vector<std::string> args;
    std::string input;
  };
  // Guards runs: spawn appends to it while a test may be reading it through inputs_to.
  std::mutex lock;
  std::vector<Run> runs;
  struct Done : reader::Proc {
    // The engaged optional means finished at the first poll, and the expected inside holds a
    // value, so the run counts as a success and not as a failure to start.
    std::optional<std::expected<reader::Output, std::string>> try_finish() override {
      return std::expected<reader::Output, std::string>(reader::Output{.exited = true, .code = 0});
    }
    void kill() override {}
  };
  std::expected<std::unique_ptr<reader::Proc>, std::string> spawn(const std::string& p, const std::vector<std::string>& a,
                                                                   const std::string& in) override {
    // The run is recorded before the kind of child is chosen, so voice listings also land in runs;
    // inputs_to has to leave them out again.
    std::lock_guard g(lock);
    runs.push_back({p, a, in});
    if (a == std::vector<std::string>{"--voices"}) return std::unique_ptr<reader::Proc>(new Listing);
    return std::unique_ptr<reader::Proc>(new Done);
  }
  // Answers the voice listing with a header row and one voice. The table writes the name with
  // underscores, English_(America), where the settings in SetUp say "English (America)".
  struct Listing : reader::Proc {
    std::optional<std::expected<reader::Output, std::string>> try_finish() override {
      return std::expected<reader::Output, std::string>(reader::Output{
          .out = "Pty Language Age/Gender VoiceName File Other\n 2  en-us  --/M  English_(America)  gmw/en-US\n",
          .exited = true,
          .code = 0});
    }
    void kill() override {}
  };
  // Only runs with exactly three arguments count as speech, which drops the one-argument --voices
  // query. The texts come back as a copy in spawn order, so the caller can walk them without
  // holding the lock.
  std::vector<std::string> inputs_to(const std::string& program) {
    std::lock_guard g(lock);
    std::vector<std::string> out;
    for (const auto& r : runs)
      if (r.program == program && r.args.size() == 3) out.push_back(r.input);
    return out;
  }
};

// What the fake key store and summarizer answer. Their jobs run on threads
// of their own, which may still be running when a test ends: they hold this,
// never the test.
struct Answers {
  // Guards key and summary, which a test may change while a job reads them. The counter needs no
  // lock because it is atomic.
  std::mutex lock;
  std::optional<std::string> key;
  std::atomic<int> summaries{0};
  std::string summary = "A short summary.";
};

// Builds a fresh controller for each test, with the system voice chosen and automatic reading on.
// The controller is driven only by tick: a test sets flags or settings, ticks, and looks at
// messages, state and recorded runs.
struct Voice : ::testing::Test {
  std::shared_ptr<FakeSpawner> spawner = std::make_shared<FakeSpawner>();
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  Settings settings;
  std::unique_ptr<VoiceControl> voice;

  // PULSE_SERVER must be set before any dictation starts: its socket path does not exist, so no
  // sound server answers, and the microphone test counts on that.
  void SetUp() override {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/voice-test", 1);
    settings.voice_enabled = true;
    settings.voice_engine = VoiceEngine::Mac;
    settings.voice_mac_voice = "English (America)";
    settings.voice_auto_read = true;
    control::Services s;
    // An unset key is a successful answer meaning that there is none, which is different from the
    // error side of the expected.
    s.get_key = [a = answers]() -> std::expected<std::optional<std::string>, std::string> {
      std::lock_guard g(a->lock);
      return a->key;
    };
    s.fetch_models = [](const std::string&) -> std::expected<std::vector<tarnwick_core::voice::elevenlabs::Model>,
                                                             reader::ReaderError> { return {}; };
    s.fetch_mac_voices = []() -> std::expected<std::vector<reader::MacVoice>, reader::ReaderError> {
      return std::vector<reader::MacVoice>{{"English (America)", "en-us"}};
    };
    // The counter goes up before the answer is returned, so a test that sees the new count knows
    // that the job has begun, not that its result has arrived.
    s.summarize = [a = answers](tarnwick_core::model::Agent, const std::string&, const std::atomic<bool>&)
        -> std::expected<std::string, std::string> {
      ++a->summaries;
      std::lock_guard g(a->lock);
      return a->summary;
    };
    // The controller and the fixture share this spawner, which is how spoken() sees what the
    // controller ran.
    s.reader_deps.spawner = spawner;
    voice = std::make_unique<VoiceControl>(std::move(s));
  }
  void TearDown() override { ::unsetenv("PULSE_SERVER"); }

  // Without a reply, both reply fields stay unset. The settings go in by pointer, so a change to
  // them reaches the next tick even through Inputs built earlier.
  Inputs in(std::optional<std::string> reply, std::uint8_t state = 1) {
    Inputs i{.target = std::string("s1"), .settings = &settings, .agent_kind = tarnwick_core::model::Agent::ClaudeCode,
             .agent_state = state};
    if (reply) {
      i.reply_session = "s1";
      i.reply_text = reply;
    }
    return i;
  }
  // Ticks until `done` holds (at most about 20 s); the messages seen.
  std::vector<std::string> tick_until(const Inputs& i, const std::function<bool()>& done) {
    std::vector<std::string> messages;
    for (int n = 0; n < 2000; ++n) {
      auto out = voice->tick(i);
      messages.insert(messages.end(), out.messages.begin(), out.messages.end());
      // Checked after the tick, so at least one tick runs even if the condition already holds.
      // Running out of time is not a failure here, which is why callers assert the result
      // afterwards.
      if (done()) break;
      std::this_thread::sleep_for(10ms);
    }
    return messages;
  }
  // Compares whole inputs, so the text must match exactly what one run received, after any markup
  // has been removed.
  bool spoken(const std::string& text) {
    auto said = spawner->inputs_to("espeak-ng");
    return std::find(said.begin(), said.end(), text) != said.end();
  }
};

}  // namespace

TEST_F(Voice, AReplyAlreadyThereIsRememberedAndTheNextOneIsReadOnceTheTurnEnds) {
  // The first reply seen for a session only sets the starting point, and repeating it must not
  // start a reading.
  for (int n = 0; n < 20; ++n) voice->tick(in("Old reply."));
  // State 0 holds the new reply back; the same text with the default state 1 is then read, with
  // its asterisks stripped.
  for (int n = 0; n < 20; ++n) voice->tick(in("New **reply**.", 0));  // the agent still works
  EXPECT_TRUE(spawner->inputs_to("espeak-ng").empty());
  tick_until(in("New **reply**."), [&] { return spoken("New reply."); });
  EXPECT_TRUE(spoken("New reply."));
  // Waits for the reading to end before ticking again, so the next loop shows that a finished
  // reply is not started a second time.
  tick_until(in("New **reply**."), [&] { return !voice->reading(); });
  for (int n = 0; n < 20; ++n) voice->tick(in("New **reply**."));
  // Comparing the whole list, not just looking for the text, proves that there was exactly one
  // reading.
  EXPECT_EQ(spawner->inputs_to("espeak-ng"), (std::vector<std::string>{"New reply."}));
  EXPECT_FALSE(spoken("Old reply."));
}

TEST_F(Voice, ElevenLabsReadsAutomaticallyOnlyWithALimitAndNeverOverIt) {
  settings.voice_engine = VoiceEngine::Elevenlabs;
  settings.voice_id = "v1";
  settings.voice_model = "m1";
  {
    std::lock_guard g(answers->lock);
    answers->key = "key";
  }
  // The key is fetched on a thread, so it takes some ticks to become Present. The same ticks make
  // "First." the starting point, which leaves "Second reply." as a new reply.
  tick_until(in("First."), [&] { return voice->key_state.kind == KeyState::Kind::Present; });
  for (int n = 0; n < 5; ++n) voice->tick(in("Second reply."));
  EXPECT_FALSE(voice->reading());  // no limit: recorded, not read
  // Raising a limit must not bring back "Second reply.", which was already recorded. The third
  // text has 18 characters, more than 5, so the tick reports it and starts nothing.
  settings.voice_auto_read_limit = 5;
  auto out = voice->tick(in("Third reply, long."));
  EXPECT_EQ(out.messages,
            (std::vector<std::string>{"The reply has 18 characters, over the auto-read limit of 5. It was not read."}));
  EXPECT_FALSE(voice->reading());
}

TEST_F(Voice, TheReadButtonReadsTheReplyStopsAReadingAndSaysWhenThereIsNone) {
  // A button press is a flag that the next tick acts on, and the answer comes back from that same
  // tick.
  voice->read_requested = true;
  EXPECT_EQ(voice->tick(in(std::nullopt)).messages, (std::vector<std::string>{"The session has no reply to read."}));
  // Records the reply as already there, so automatic reading leaves it alone and the reading below
  // can only come from the button.
  voice->tick(in("Said before."));
  voice->read_requested = true;
  voice->tick(in("Said before."));
  EXPECT_TRUE(voice->reading());
  voice->read_requested = true;
  voice->tick(in("Said before."));
  EXPECT_FALSE(voice->reading());  // the second press stops
  // An empty read_disabled means that the button can be pressed. The buttons exist only while
  // voice is enabled, so this dereference relies on the setting made in SetUp.
  EXPECT_EQ(voice->buttons(settings)->read_disabled, std::nullopt);
}

TEST_F(Voice, SummariesAreReadAndTheirFailuresSaid) {
  settings.voice_read_mode = VoiceReadMode::Summary;
  voice->tick(in("Before."));
  tick_until(in("A long reply with `code`."), [&] { return spoken("A short summary."); });
  // Many ticks saw the same reply, yet it must be summarized only once.
  EXPECT_EQ(answers->summaries.load(), 1);
  EXPECT_TRUE(spoken("A short summary."));
  {
    std::lock_guard g(answers->lock);
    // Nothing but white space counts as an empty summary and takes the failure path.
    answers->summary = "  \n ";
  }
  std::vector<std::string> said;
  said = tick_until(in("Another reply."), [&] { return !said.empty() || answers->summaries.load() == 2; });
  // A count of 2 shows only that the second job began, so ticking goes on until pending_summary
  // clears. The failure may arrive in either loop, so the messages of both are joined.
  auto more = tick_until(in("Another reply."), [&] { return !voice->pending_summary; });
  said.insert(said.end(), more.begin(), more.end());
  EXPECT_EQ(said, (std::vector<std::string>{"The summary failed, so nothing was read: The agent returned an empty summary."}));
  Inputs shell = in("Shell reply.");
  shell.agent_kind = tarnwick_core::model::Agent::Shell;
  settings.voice_auto_read.reset();  // only the explicit read speaks below
  voice->tick(shell);
  voice->read_requested = true;
  EXPECT_EQ(voice->tick(shell).messages,
            (std::vector<std::string>{"This session has no agent CLI that can summarize. Pick «Full» in Settings → Voice."}));
}

TEST_F(Voice, DictationStartsNeedALanguageAndARefusalIsRepeatedUntilTheSettingsChange) {
  voice->dictate_requested = true;
  EXPECT_EQ(voice->tick(in(std::nullopt)).messages,
            (std::vector<std::string>{"Pick a dictation language in Settings → Voice."}));
  // A missing language is only a message: the state stays at its default and nothing is remembered
  // as a failure.
  EXPECT_EQ(voice->dictation.state, tarnwick_core::voice::dictation::DictationState{});
  settings.voice_locale = "fr-FR";
  voice->dictate_requested = true;
  // An unsupported language is reported through the Failed state and the disabled button, not as a
  // message. Only the next attempt, here by holding the key, repeats it as one.
  EXPECT_TRUE(voice->tick(in(std::nullopt)).messages.empty());
  const std::string refusal = "This computer has no speech recognizer for fr-FR.";
  EXPECT_EQ(voice->dictation.state,
            tarnwick_core::voice::dictation::DictationState(tarnwick_core::voice::dictation::state::Failed{refusal}));
  EXPECT_EQ(voice->buttons(settings)->dictate_disabled, refusal);
  voice->hold_started = true;
  EXPECT_EQ(voice->tick(in(std::nullopt)).messages, (std::vector<std::string>{refusal}));
  // Applying settings forgets the refusal, since the language may have changed, and the button
  // works again.
  voice->settings_applied();
  EXPECT_EQ(voice->buttons(settings)->dictate_disabled, std::nullopt);
  // With voice off, one tick removes the buttons and resets both the dictation and the remembered
  // replies.
  settings.voice_enabled.reset();
  voice->tick(in(std::nullopt));
  EXPECT_EQ(voice->buttons(settings), std::nullopt);
  EXPECT_EQ(voice->dictation, tarnwick_core::voice::dictation::Dictation{});
  EXPECT_TRUE(voice->replies_seen.empty());
}

TEST_F(Voice, WithoutAMicrophoneTheStartFailsWithThePartsText) {
  settings.voice_locale = "en-US";
  if (control::VoiceControl* v = voice.get(); macos::available_locales().empty()) {
    (void)v;
    // FAIL leaves the test at once, so a missing model is named as the cause instead of showing up
    // below as a wrong failure text.
    FAIL() << "the English speech model is missing (scripts/deps installs pocketsphinx-en-us)";
  }
  voice->dictate_requested = true;
  voice->tick(in(std::nullopt));
  // The start takes more than one tick: the first leaves it in Starting, and the missing
  // microphone is found while ticking on.
  EXPECT_TRUE(std::holds_alternative<tarnwick_core::voice::dictation::state::Starting>(voice->dictation.state));
  tick_until(in(std::nullopt), [&] { return !tarnwick_core::voice::dictation::running(voice->dictation.state); });
  EXPECT_EQ(voice->dictation.state, tarnwick_core::voice::dictation::DictationState(
                                        tarnwick_core::voice::dictation::state::Failed{"No microphone input is available."}));
}

TEST(VoiceButtons, TheReadButtonSaysWhatIsMissing) {
  struct Case {
    std::optional<VoiceEngine> engine;
    KeyState key;
    std::optional<std::string> mac, voice_id, model;
    std::optional<std::string> want;
  };
  using K = KeyState::Kind;
  // With no engine chosen, the key decides: Absent falls back to the system voice, while Unknown
  // and Failed report on the key. An explicit Mac engine ignores the key, voice id and model, and
  // a blank " " counts as no system voice.
  const std::vector<Case> cases = {
      {std::nullopt, {K::Absent, ""}, std::nullopt, "v", "m", "Pick a system voice in Settings → Voice."},
      {VoiceEngine::Mac, {K::Present, ""}, " ", "v", "m", "Pick a system voice in Settings → Voice."},
      {VoiceEngine::Mac, {K::Unknown, ""}, "Alex", std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, {K::Unknown, ""}, "Alex", "v", "m", "Checking the API key…"},
      {VoiceEngine::Elevenlabs, {K::Present, ""}, std::nullopt, std::nullopt, "m", "Pick a voice in Settings → Voice."},
      {VoiceEngine::Elevenlabs, {K::Present, ""}, std::nullopt, "v", std::nullopt, "Pick a model in Settings → Voice."},
      {VoiceEngine::Elevenlabs, {K::Absent, ""}, "Alex", "v", "m",
       "There is no ElevenLabs API key. Add one in Settings → Voice."},
      {std::nullopt, {K::Failed, "keyring locked"}, "Alex", "v", "m", "keyring locked"},
      {VoiceEngine::Elevenlabs, {K::Present, ""}, std::nullopt, "v", "m", std::nullopt},
  };
  for (const auto& c : cases) {
    Settings s;
    s.voice_engine = c.engine;
    s.voice_mac_voice = c.mac;
    s.voice_id = c.voice_id;
    s.voice_model = c.model;
    EXPECT_EQ(control::read_disabled_reason(s, c.key), c.want) << c.want.value_or("none");
  }
  EXPECT_NE(control::fingerprint("a"), control::fingerprint("b"));
  EXPECT_NE(control::fingerprint(""), 0u);
}

TEST(VoiceSummaries, CodexSummarisesWithItsToolsOffAsTheReplyItReadsIsUntrusted) {
  auto codex = tarnwick::summarizer::summary_command(tarnwick_core::model::Agent::Codex, "/tmp/out.txt");
  ASSERT_TRUE(codex);
  const auto& argv = codex->argv;
  for (const char* tool : {"shell_tool", "unified_exec", "apps", "browser_use", "computer_use", "view_image"}) {
    auto it = std::find(argv.begin(), argv.end(), tool);
    // Must stop the test here, because the next line looks at the argument before the one found.
    ASSERT_NE(it, argv.end()) << tool;
    EXPECT_EQ(*(it - 1), "--disable") << tool;
  }
  // The "-" has to come last, as the sign for standard input. The path before it must equal
  // reply_file, or the answer would be looked for in another place than it was written.
  EXPECT_EQ(argv.back(), "-");
  EXPECT_EQ(*(argv.end() - 2), "/tmp/out.txt");
  EXPECT_EQ(codex->reply_file, std::filesystem::path("/tmp/out.txt"));
}
