// The listening engine over stand-in captures and spotters on a test
// clock: the held-off switch, pauses, wake and direct command windows and
// how they end, ducking, and the pipeline's recovery (back-off, error
// streaks, rebuild limits, stalls, a deaf or unavailable recogniser,
// device changes, start failures).

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/VoiceEngine.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace pemma {
namespace {

// Stands in for the microphone. Tests drive it by calling its callbacks and by setting the two
// times the engine reads to judge silence and stalls.
struct FakeCapture : VoiceCapture {
  std::optional<CaptureError> failure;
  bool running = false, bypass = false;
  /// Whether it runs, readable after the engine has dropped it.
  std::shared_ptr<bool> live = std::make_shared<bool>(false);
  ~FakeCapture() override { *live = false; }
  int resets = 0;
  // The last voice lies well before the clock's start at 1000, so a fresh capture does not look as
  // if someone had just spoken.
  double lastBuffer = 0, lastVoiced = -100;
  std::optional<CaptureError> start() override {
    if (failure) return failure;
    running = *live = true;
    return std::nullopt;
  }
  void stop() override { running = *live = false; }
  // Exactly one chunk is handed out, so the spotter's preroll count shows how many windows
  // received the sound from before their opening.
  std::vector<AudioChunk> takePreroll() override { return {AudioChunk{}}; }
  void setBypassVAD(bool b) override { bypass = b; }
  void requestVADReset() override { ++resets; }
  double lastBufferTime() const override { return lastBuffer; }
  double lastVoicedTime() const override { return lastVoiced; }
};

// Replaces only the recogniser. The window state is the real SpotterWindow, so phases, transcripts
// and actions follow the same rules the tests want to check.
struct FakeSpotter : VoiceSpotter {
  SpotterWindow window;
  bool refuse = false;
  int begun = 0, prerolls = 0;
  std::vector<bool> phases;  ///< commandPhase of each begun window
  bool beginWindow(const std::string&, std::vector<AudioChunk> preroll, bool commandPhase) override {
    // A refusal leaves the window and the counters untouched, so begun counts accepted windows
    // only.
    if (refuse || window.active()) return false;
    ++begun;
    prerolls += static_cast<int>(preroll.size());
    phases.push_back(commandPhase);
    window.begin(commandPhase);
    return true;
  }
  WindowStats endWindow() override { return window.end(); }
  bool active() override { return window.active(); }
  SpotterWindow::Phase phase() override { return window.phase(); }
  void append(const AudioChunk&) override {}
  /// The recogniser reports; the action goes to the engine's callbacks.
  void report(std::optional<RecogResult> r, std::optional<RecogError> e = std::nullopt) {
    // Passing the window's current generation makes each report count as fresh. The callbacks run
    // before report() returns, so a test can check the engine's reaction on the next line.
    const auto a = window.handle(window.generation(), r, e).action;
    switch (a.kind) {
      case RecogAction::Kind::wake: onWake(a.text); break;
      case RecogAction::Kind::commandUpdate: onCommandUpdate(a.text); break;
      case RecogAction::Kind::commandEnd: onCommandEnd(); break;
      case RecogAction::Kind::windowEnded: onWakeWindowEnded(a.unexpected); break;
      case RecogAction::Kind::none: break;
    }
  }
};

struct FakePlayers : VoicePlayers {
  bool spotify = false, music = false;
  int spotifyLevel = 60, musicLevel = 40;
  bool spotifyPlaying() override { return spotify; }
  int spotifyVolume() override { return spotifyLevel; }
  void setSpotifyVolume(int v) override { spotifyLevel = v; }
  bool musicPlaying() override { return music; }
  // Answers at once, so the ducking of both players is complete by the time wake() returns.
  void musicVolume(std::function<void(std::optional<int>)> done) override { done(musicLevel); }
  void setMusicVolume(int v) override { musicLevel = v; }
};

struct VoiceEngineTest : ::testing::Test {
  // Declared before the queue that reads it through its clock. Time moves only when a test changes
  // this value.
  double now = 1000;
  MainQueue queue{[this] { return now; }};
  Bus bus;
  FakePlayers players;
  std::vector<std::string> logs;
  std::vector<BusObject> woke, finished;
  bool speakerBusy = false, approval = false, recognizer = true, volumeCommand = false;
  IslandView view = IslandView::overview;
  IslandMode mode = IslandMode::compact;
  std::optional<CaptureError> captureFailure;
  // Plain pointers to objects the engine owns. They dangle once the engine drops a capture, so
  // tests use the count here and the shared flags below for captures that are gone.
  std::vector<FakeCapture*> captures;
  std::vector<std::shared_ptr<bool>> captureLive;
  std::vector<FakeSpotter*> spotters;
  // Declared last and therefore destroyed first, while the queue, the bus, the players and the
  // logs it refers to still exist.
  std::unique_ptr<VoiceEngine> engine;

  VoiceEngineServices services(bool hold) {
    VoiceEngineServices s;
    s.makeCapture = [this] {
      auto c = std::make_unique<FakeCapture>();
      // The failure is copied when the capture is made, so captureFailure has to be set before the
      // engine starts its pipeline.
      c->failure = captureFailure;
      // A new capture counts as having just delivered sound. With the default of 0 it would seem
      // silent for a thousand seconds and trip the stall check.
      c->lastBuffer = now;
      captures.push_back(c.get());
      captureLive.push_back(c->live);
      return c;
    };
    s.makeSpotter = [this] {
      auto sp = std::make_unique<FakeSpotter>();
      spotters.push_back(sp.get());
      return sp;
    };
    // Only en-US has a recogniser, while the automatic list offers fr-FR alone, so each test that
    // starts a pipeline also goes through the fallback.
    s.hasRecognizer = [this](const std::string& l) { return recognizer && l == "en-US"; };
    s.automaticLocales = [] { return std::vector<std::string>{"fr-FR"}; };
    s.listenLanguage = [] { return std::string("auto"); };
    s.speakerBusy = [this] { return speakerBusy; };
    s.view = [this] { return view; };
    s.mode = [this] { return mode; };
    s.pendingApproval = [this] { return approval; };
    s.pillNames = [] { return std::vector<std::string>{"Claude", "Codex"}; };
    // Reading the flag also clears it, so one volume command affects one restore only.
    s.takeVolumeCommandExecuted = [this] { return std::exchange(volumeCommand, false); };
    s.log = [this](const std::string& l) { logs.push_back(l); };
    s.players = &players;
    s.holdEnabled = hold;
    return s;
  }

  void make(bool hold = true) {
    // The observers are in place before the engine exists, so no notice it posts can be missed.
    bus.observe(lumkin::voiceWoke, [this](const BusObject& o) { woke.push_back(o); });
    bus.observe(lumkin::voiceFinished, [this](const BusObject& o) { finished.push_back(o); });
    engine = std::make_unique<VoiceEngine>(queue, bus, services(hold));
  }
  // Valid only while a pipeline runs: during a pause or before a rebuild has finished, the
  // engine's pointer is null and must be checked first.
  FakeCapture& capture() { return *static_cast<FakeCapture*>(engine->capture()); }
  FakeSpotter& spotter() { return *static_cast<FakeSpotter*>(engine->spotter()); }
  /// Moves the clock, the capture still delivering buffers.
  void advance(double seconds) {
    // Time moves in steps of at most 0.25 s and due work runs after each one, so a timer can fire
    // up to a quarter second late. That is why the tests check a little before and a little after
    // a limit. The buffer time is refreshed before the queue runs, or long waits would look like a
    // stall.
    const double end = now + seconds;
    while (now < end) {
      now = std::min(end, now + 0.25);
      if (engine->capture()) capture().lastBuffer = now;
      queue.runReady();
    }
  }
  bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }
  int rebuilds() const {
    return static_cast<int>(std::count_if(logs.begin(), logs.end(),
                                          [](const std::string& l) { return l.starts_with("[Voice] pipeline rebuild"); }));
  }
  void wake() {
    // The voice start opens the window in its wake phase. Without it no window would be active to
    // receive the words.
    capture().onVoiceStart();
    spotter().report(RecogResult{"okay olvane", false});
  }
};

TEST_F(VoiceEngineTest, SwitchHoldsItselfOffWithoutTheSeam) {
  make(false);
  std::vector<bool> seen;
  engine->onChange = [&] { seen.push_back(engine->isEnabled()); };
  engine->setEnabled(true);
  EXPECT_FALSE(engine->isEnabled());
  // The switch is reported as on and then as off again, so an observer ends up with the true
  // state. No capture is made in between.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_TRUE(captures.empty());
  // Listening directly must not get round the held-off switch: no window opens and neither notice
  // is posted.
  engine->startListeningDirectly(3);
  advance(5);
  EXPECT_TRUE(woke.empty());
  EXPECT_TRUE(finished.empty());
  EXPECT_TRUE(logged("[Voice] build unknown"));
}

TEST_F(VoiceEngineTest, WakeOpensACommandWindowThatSilenceCloses) {
  make();
  ASSERT_NE(engine->capture(), nullptr);
  EXPECT_EQ(engine->locale(), "en-US");  // fr-FR has no recogniser here
  EXPECT_EQ(spotter().additionalContextualStrings, (std::vector<std::string>{"Claude", "Codex"}));
  wake();
  ASSERT_EQ(woke.size(), 1u);
  // A wake by voice carries no payload, while a direct window posts the text "direct" instead.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(woke[0]));
  EXPECT_TRUE(engine->isListeningForCommand());
  EXPECT_TRUE(capture().bypass);
  // The recogniser repeats the whole phrase each time, so the engine has to cut off the wake words
  // before it keeps the command.
  spotter().report(RecogResult{"okay olvane open the", false});
  capture().lastVoiced = now;
  EXPECT_EQ(engine->commandTranscript(), "open the");
  // "the" extends the turn to 2.6 s; the user is still talking at the check.
  advance(2.5);
  EXPECT_TRUE(finished.empty());
  spotter().report(RecogResult{"okay olvane open the mail", false});
  // The time is set ahead of the clock on purpose. When the silence check runs, the last sound is
  // still recent, so the window stays open at 1.75 s and closes within the next half second.
  capture().lastVoiced = now + 1.5;  // loud again just before the check
  advance(1.75);
  EXPECT_TRUE(finished.empty());
  advance(0.5);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(std::get<std::string>(finished[0]), "open the mail");
  EXPECT_FALSE(engine->isListeningForCommand());
  EXPECT_EQ(engine->commandTranscript(), "open the mail");  // kept for the views
  EXPECT_FALSE(capture().bypass);
  EXPECT_FALSE(spotter().active());
  EXPECT_TRUE(logged("[Voice] command end (had transcript: true)"));
}

TEST_F(VoiceEngineTest, WakeWithoutWordsEndsAfterFiveSecondsAndAHardEndAtTwenty) {
  make();
  wake();
  // The limit of 5 s lies between the two checks, at 4.75 s and 5.25 s after the wake.
  advance(4.75);
  EXPECT_TRUE(finished.empty());
  advance(0.5);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(finished[0]));

  // Words that keep coming: the window still ends 20 s after the wake.
  wake();
  // Inside this test the name now means the moment of the second wake and hides the fixture's list
  // of notices.
  const double woke = now;
  while (finished.size() == 1 && now - woke < 30) {
    // The text grows by one letter per quarter second, for example five letters after one second,
    // and the voice time is renewed as well. Silence therefore cannot close the window, and only
    // the hard end is left. The 30 s bound ends the loop if that fails.
    spotter().report(RecogResult{"okay olvane " + std::string(static_cast<std::size_t>((now - woke) * 4) + 1, 'a'), false});
    capture().lastVoiced = now;
    advance(0.25);
  }
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_NEAR(now - woke, 20, 0.3);
}

TEST_F(VoiceEngineTest, CancelAndEndPhrasesCloseTheWindowAtOnce) {
  struct Case {
    const char* words;
    bool conversation;
    bool ends;
  };
  // "annule" and "Never mind." close the window in either mode, the latter despite its capital and
  // full stop. "merci" and "c'est bon" do so only within a conversation. "merci pour tout" stays
  // open because the whole command has to match, not just its beginning.
  const Case cases[] = {
      {"annule", false, true},       {"annule", true, true},  {"merci", false, false},
      {"merci", true, true},         {"merci pour tout", true, false},
      {"c'est bon", true, true},     {"Never mind.", false, true},
  };
  make();
  for (const Case& c : cases) {
    finished.clear();
    engine->isInConversation = c.conversation;
    wake();
    spotter().report(RecogResult{std::string("okay olvane ") + c.words, false});
    EXPECT_EQ(finished.size(), c.ends ? 1u : 0u) << c.words << " " << c.conversation;
    // Rows that do not end leave their window open. Closing it here lets the next wake() open a
    // new one.
    engine->endConversation();
    EXPECT_FALSE(engine->isListeningForCommand());
  }
}

TEST_F(VoiceEngineTest, RevisionWithTheSameWordCountKeepsTheTimer) {
  make();
  wake();
  spotter().report(RecogResult{"okay olvane mets la", false});  // 2.6 s: "la" extends
  advance(1.0);
  spotter().report(RecogResult{"okay olvane met la", false});  // same count: no new timer, no phrase test
  EXPECT_EQ(engine->commandTranscript(), "met la");
  // This reaches 2.75 s after the first words, past their 2.6 s. Had the revision at 1.0 s started
  // a new timer of that length, the window would still be open until 3.6 s.
  advance(1.75);
  EXPECT_EQ(finished.size(), 1u);
}

TEST_F(VoiceEngineTest, WordsHeardWhileSpeakingAreDroppedAndLoggedOnce) {
  make();
  wake();
  speakerBusy = true;
  // The microphone also picks up the spoken answer, so words that arrive while the speaker is busy
  // must not become a command. The transcript stays empty, and two reports leave a single log
  // line.
  spotter().report(RecogResult{"okay olvane hello", false});
  spotter().report(RecogResult{"okay olvane hello there", false});
  EXPECT_EQ(engine->commandTranscript(), "");
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "[Voice] words heard while tarnwick was speaking: ignored"), 1);
}

TEST_F(VoiceEngineTest, WakesAreDroppedWithTheirReasons) {
  struct Case {
    bool approval;
    IslandView view;
    IslandMode mode;
    const char* log;
  };
  // Each row has one reason to drop the wake: a pending approval, even with the island compact, or
  // an expanded island that shows a question or the chat.
  const Case cases[] = {
      {true, IslandView::overview, IslandMode::compact, "[Voice] wake ignored: approval shown"},
      {false, IslandView::question, IslandMode::expanded, "[Voice] wake ignored: question shown"},
      {false, IslandView::prompt, IslandMode::expanded, "[Voice] wake ignored: chat shown"},
  };
  make();
  for (const Case& c : cases) {
    approval = c.approval;
    view = c.view;
    mode = c.mode;
    wake();
    EXPECT_TRUE(logged(c.log)) << c.log;
    EXPECT_FALSE(engine->isListeningForCommand());
    EXPECT_FALSE(spotter().active());
    // Ends the voice segment so that the next row's voice start counts as a new one.
    capture().onVoiceEnd();
  }
  EXPECT_TRUE(woke.empty());
}

TEST_F(VoiceEngineTest, PausesStopThePipelineAndTheirEndRestartsIt) {
  make();
  wake();
  engine->setScreenLocked(true);
  // A pause drops the whole capture instead of muting it. The shared flag checked below confirms
  // that the old one no longer runs.
  EXPECT_EQ(engine->capture(), nullptr);
  EXPECT_FALSE(engine->isListeningForCommand());
  EXPECT_TRUE(finished.empty());  // closed without the finished notice
  EXPECT_FALSE(*captureLive[0]);
  engine->setScreenLocked(false);
  ASSERT_NE(engine->capture(), nullptr);
  EXPECT_EQ(captures.size(), 2u);

  // Dictation counts sessions and never goes below zero.
  bus.post(lumkin::dictationDidStart);
  EXPECT_EQ(engine->capture(), nullptr);
  bus.post(lumkin::dictationDidEnd);
  // One end more than there were starts. If the count fell to -1, the next dictation would only
  // bring it back to 0 and the engine would go on listening during it.
  bus.post(lumkin::dictationDidEnd);
  EXPECT_EQ(engine->dictationActive(), 0);
  EXPECT_NE(engine->capture(), nullptr);
  // Both setters have the same signature, so member pointers let one loop check them.
  for (auto pause : {&VoiceEngine::setScreenSleeping, &VoiceEngine::setLowPowerMode}) {
    (engine.get()->*pause)(true);
    EXPECT_EQ(engine->capture(), nullptr);
    (engine.get()->*pause)(false);
    EXPECT_NE(engine->capture(), nullptr);
  }
  engine->setScreenLocked(true);
  EXPECT_TRUE(engine->paused());
}

TEST_F(VoiceEngineTest, DirectWindowsWaitForTheirFirstWordAndEndHard) {
  make();
  engine->startListeningDirectly(3);
  ASSERT_EQ(woke.size(), 1u);
  EXPECT_EQ(std::get<std::string>(woke[0]), "direct");
  EXPECT_TRUE(logged("[Voice] direct listen start (firstWordTimeout: 3.0s)"));
  // A direct window begins in the command phase, with no wake words needed, and receives the
  // preroll so that a word already begun is not cut off.
  EXPECT_EQ(spotter().phases, (std::vector<bool>{true}));
  EXPECT_EQ(spotter().prerolls, 1);
  advance(2.75);
  EXPECT_TRUE(finished.empty());
  advance(0.5);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(finished[0]));

  struct Case {
    double timeout, hardEnd;
  };
  // The hard end depends on the first-word wait: with 15 s the window may last 25 s, while with 5
  // s it stays at the 20 s of a spoken wake.
  for (const Case c : {Case{15, 25}, Case{5, 20}}) {
    finished.clear();
    engine->startListeningDirectly(c.timeout);
    const double start = now;
    while (finished.empty() && now - start < 40) {
      // The reports contain no wake words, which a direct window accepts as a command right away.
      // Changing text and fresh voice times keep silence from ending it.
      spotter().report(RecogResult{std::string(static_cast<std::size_t>((now - start) * 4) + 1, 'a') + " b", false});
      capture().lastVoiced = now;
      advance(0.25);
    }
    EXPECT_NEAR(now - start, c.hardEnd, 0.3) << c.timeout;
  }
}

TEST_F(VoiceEngineTest, RefusedDirectWindowRetriesOnceThenGivesUp) {
  make();
  spotter().refuse = true;
  engine->startListeningDirectly(3);
  EXPECT_TRUE(logged("[Voice] direct listen refused (alreadyActive/unavailable), retrying in 150ms"));
  // One step of 0.25 s is enough to pass the 150 ms retry.
  advance(0.25);
  EXPECT_TRUE(logged("[Voice] direct listen still refused, giving up"));
  // Giving up still posts the finished notice, so whoever reacted to the start of listening can
  // return to rest.
  ASSERT_EQ(finished.size(), 1u);

  spotter().refuse = true;
  engine->startListeningDirectly(3);
  // The refusal is lifted between the first try and the retry, so the retry succeeds. The count of
  // one shows that none of the refused tries opened a window.
  spotter().refuse = false;
  advance(0.25);
  EXPECT_EQ(spotter().begun, 1);
  EXPECT_TRUE(engine->isListeningForCommand());
}

TEST_F(VoiceEngineTest, PlayersAreLoweredAndRestored) {
  make();
  players.spotify = players.music = true;
  wake();
  // Both players go down to the same level from different ones, 60 and 40, so each original level
  // has to be remembered separately.
  EXPECT_EQ(players.spotifyLevel, 25);
  EXPECT_EQ(players.musicLevel, 25);
  EXPECT_TRUE(logged("[Voice] music duck spotify 60 \u2192 25"));
  // A cancel phrase closes the window at once, which triggers the restore without waiting for
  // silence.
  spotter().report(RecogResult{"okay olvane annule", false});
  EXPECT_EQ(players.spotifyLevel, 60);
  EXPECT_EQ(players.musicLevel, 40);

  // A command that set the volume itself keeps its volume.
  wake();
  // The level is changed while the music is lowered, as a spoken volume command would do. The
  // skipped restore covers both players, so the other one remains at 25.
  players.spotifyLevel = 80;
  volumeCommand = true;
  spotter().report(RecogResult{"okay olvane annule", false});
  EXPECT_EQ(players.spotifyLevel, 80);
  EXPECT_EQ(players.musicLevel, 25);
  EXPECT_TRUE(logged("[Voice] music restore skipped (volume command)"));
  EXPECT_FALSE(engine->isDuckingMusic());
}

TEST_F(VoiceEngineTest, FastFailingWindowsBackOffThenWaitForTheNextVoice) {
  make();
  capture().onVoiceStart();
  EXPECT_EQ(spotter().begun, 1);
  // Fails a window a quarter second after it opened, which counts as too fast to reopen at once.
  const auto failFast = [&] {
    advance(0.25);
    spotter().report(std::nullopt, RecogError{"VoiceRecognizer", NO_SPEECH_CODE});
  };
  failFast();
  EXPECT_TRUE(logged("[Voice] window backoff 0.50s (streak 1)"));
  // The pause doubles with each fast failure, 0.50 s and then 1.00 s. Waiting exactly that long
  // shows that the window reopens on time and without a new voice start.
  advance(0.5);
  EXPECT_EQ(spotter().begun, 2);
  failFast();
  EXPECT_TRUE(logged("[Voice] window backoff 1.00s (streak 2)"));
  advance(1.0);
  EXPECT_EQ(spotter().begun, 3);
  failFast();
  EXPECT_TRUE(logged("[Voice] window fast-fail limit (3), waiting for next VAD"));
  // The third failure stops the retries. Even 5 s later no window has opened, so a recogniser that
  // fails at once cannot keep the engine in a loop.
  advance(5);
  EXPECT_EQ(spotter().begun, 3);
  capture().onVoiceEnd();
  capture().onVoiceStart();  // a new voice resets the streak
  EXPECT_EQ(spotter().begun, 4);
  advance(1.25);
  spotter().report(std::nullopt, RecogError{"VoiceRecognizer", NO_SPEECH_CODE});
  EXPECT_EQ(spotter().begun, 5);  // a window of over a second reopens at once
}

TEST_F(VoiceEngineTest, ThreeUnexpectedErrorsInARowRebuild) {
  make();
  capture().onVoiceStart();
  const auto endWith = [&](bool error) {
    // Each window lasts longer than a second, which keeps the back-off out of play and lets the
    // next window open at once.
    advance(1.25);
    if (error)
      spotter().report(std::nullopt, RecogError{"pocketsphinx", -1});
    else
      spotter().report(RecogResult{"hello", true});
  };
  endWith(true);
  endWith(true);
  // The normal end in the middle resets the streak. Four errors have occurred before the check for
  // zero rebuilds, but no more than two in a row.
  endWith(false);
  endWith(true);
  endWith(true);
  EXPECT_EQ(rebuilds(), 0);
  endWith(true);
  EXPECT_TRUE(logged("[Voice] window error streak 3, rebuilding pipeline"));
  EXPECT_EQ(rebuilds(), 1);
  // The old pipeline is torn down at once and the new one follows after a delay, so code that runs
  // in between finds no capture.
  EXPECT_EQ(engine->capture(), nullptr);
  advance(0.5);
  EXPECT_NE(engine->capture(), nullptr);
  EXPECT_EQ(captures.size(), 2u);
}

TEST_F(VoiceEngineTest, RebuildsAreLimitedAndThenShowTheStalledNotice) {
  make();
  // Device changes at 0, 10, 20, 30, 40, 50 and 61 s after the first.
  const double start = now;
  // The first change comes 2 s after the start, as a change directly after a start would be
  // ignored. Six changes are followed by a rebuild, while the seventh, 61 s after the first, is
  // turned down and shows the notice.
  for (double at : {2.0, 12.0, 22.0, 32.0, 42.0, 52.0, 63.0}) {
    // Times are counted from the start, so the small steps of earlier rounds do not add up to a
    // drift.
    advance(start + at - now);
    ASSERT_NE(engine->capture(), nullptr) << at;
    capture().onConfigChange();
  }
  EXPECT_EQ(rebuilds(), 6);
  EXPECT_TRUE(logged("[Voice] rebuild limit reached (PulseAudio config change)"));
  EXPECT_EQ(engine->audioError(), std::string(STALLED_NOTICE));
}

TEST_F(VoiceEngineTest, DeviceChangeRightAfterAStartIsIgnored) {
  make();
  // Half a second after the start the change is taken as an effect of opening the device. At 3 s
  // it is a real one and leads to a rebuild.
  advance(0.5);
  capture().onConfigChange();
  EXPECT_EQ(rebuilds(), 0);
  advance(2.5);
  capture().onConfigChange();
  EXPECT_EQ(rebuilds(), 1);
}

TEST_F(VoiceEngineTest, StalledCaptureRebuilds) {
  make();
  advance(3);
  EXPECT_EQ(rebuilds(), 0);
  const double last = now;
  capture().lastBuffer = last;
  while (rebuilds() == 0 && now - last < 10) {
    // The clock is moved by hand because advance() would renew the buffer time at each step and
    // hide the stall.
    now += 0.25;
    queue.runReady();
  }
  EXPECT_EQ(rebuilds(), 1);
  EXPECT_NEAR(now - last, 2.5, 0.3);
  // The log contains the measured length, which depends on the step at which the check ran, so
  // only the digits before the point are compared.
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
    return l.starts_with("[Voice] audio stall 2.") && l.ends_with("s, rebuilding");
  }));
}

TEST_F(VoiceEngineTest, DeafRecognizerRebuildsAfterTwoSilentSegments) {
  make();
  for (int i = 0; i < 2; ++i) {
    capture().onVoiceStart();
    // The voice lasts over three seconds without a single report from the recogniser. One such
    // segment is tolerated, the second in a row causes the rebuild.
    advance(3.25);
    capture().onVoiceEnd();
  }
  EXPECT_TRUE(logged("[Voice] window close partials=0 words=0 olvane-like=no"));
  EXPECT_TRUE(logged("[Voice] recognizer returned nothing for 2 windows, rebuilding"));
  EXPECT_EQ(rebuilds(), 1);
}

TEST_F(VoiceEngineTest, SegmentsWhileSpeakingWaitForTheSpeaker) {
  make();
  speakerBusy = true;
  capture().onVoiceStart();
  EXPECT_TRUE(logged("[Voice] vad start deferred (speaker active)"));
  EXPECT_EQ(spotter().begun, 0);
  // The speaker is still busy when the segment ends. The deferred check must survive this and keep
  // waiting until the speaker falls silent.
  capture().onVoiceEnd();  // has no effect on the deferred check
  advance(1);
  EXPECT_EQ(spotter().begun, 0);
  speakerBusy = false;
  advance(0.5);
  EXPECT_TRUE(logged("[Voice] vad start (deferred)"));
  EXPECT_EQ(spotter().begun, 1);
  // The voice detector is reset once as the deferred window opens.
  EXPECT_EQ(capture().resets, 1);
}

TEST_F(VoiceEngineTest, UnavailableRecognizerForTenSecondsRebuilds) {
  make();
  // The spotter exists but accepts no window. A single voice start is enough, since the engine
  // itself has to notice that this goes on for ten seconds. The loop gives up at 1020, twenty
  // seconds after the clock's start.
  spotter().refuse = true;
  capture().onVoiceStart();
  while (rebuilds() == 0 && now < 1020) advance(0.25);
  EXPECT_TRUE(logged("[Voice] recognizer unavailable 10s, rebuilding"));
}

TEST_F(VoiceEngineTest, StartFailuresAreShown) {
  struct Case {
    std::optional<CaptureError> failure;
    bool recognizer;
    std::optional<std::string> audioError;
    bool unavailable;
  };
  // An error from the engine's own audio layer shows just its message, while one from PulseAudio
  // is preceded by its domain and code. A missing recogniser is no audio error and sets its own
  // flag instead.
  const Case cases[] = {
      {CaptureError{"VoiceAudio", -1, "No audio input device"}, true, "No audio input device", false},
      {CaptureError{"PulseAudio", 3, "Connection refused"}, true, "PulseAudio/3: Connection refused", false},
      {std::nullopt, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    captureFailure = c.failure;
    recognizer = c.recognizer;
    make();
    EXPECT_EQ(engine->capture(), nullptr);
    EXPECT_EQ(engine->audioError(), c.audioError);
    EXPECT_EQ(engine->recognizerUnavailable(), c.unavailable);
    // Destroying the engine lets the next row start from nothing. The log list belongs to the
    // fixture and is kept, so the lines of all rows can be checked after the loop.
    engine.reset();
  }
  EXPECT_TRUE(logged("[Voice] no suitable on-device recognizer \u2014 voice disabled"));
  EXPECT_TRUE(logged("[Voice] pipeline start failed: PulseAudio/3 Connection refused"));
}

}  // namespace
}  // namespace pemma
