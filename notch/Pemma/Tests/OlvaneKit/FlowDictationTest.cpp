// One dictation's whole life through the controller: the key's gestures
// (fed through the real gesture watcher), a scripted recogniser behind the
// real MacDictation, the real store on a temporary folder, the pill's real
// controller, the queue's timers on a clock the test moves; the paste, the
// mute and the model are recorded. Model steps and pastes run on the
// controller's own worker threads, so the checks wait on conditions.

#include <OlvaneKit/Flow/FlowDictation.hpp>
#include <OlvaneKit/Capture/ScreenCapture.hpp>
#include <OlvaneKit/Shared/AppState.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <tuple>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Flow/FlowAudioBands.hpp>
#include <OlvaneKit/Flow/FlowStore.hpp>
#include <OlvaneKit/Flow/MacDictation.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>
#include <OlvaneKit/Notes/ParakeetDictation.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

using Phase = FlowPillModel::Phase;
using Update = DictationRecogniser::Update;

// The X keycode the tests hold to talk. `SetUp` has the gesture watcher listen for it, and `key`
// sets the event's third field for this code alone.
constexpr std::uint8_t RIGHT_ALT = 108;

/// What the scripted recogniser does; shared by every recogniser made.
struct Script {
  std::mutex lock;
  std::string words = "hello world";
  bool failBeforeListening = false;
  bool refuses = false;  ///< no recogniser for the language
  // `stops` counts recordings that were finished. A cancelled one is dropped without a stop, and
  // the tests tell the two apart by this number.
  int made = 0, stops = 0;
  /// Words and confidence by locale (none: `words`, no confidence).
  std::map<std::string, std::pair<std::string, float>> byLocale;
  // Locales in the order the recognisers were started, also those refused.
  std::vector<std::string> started;
};

// A recogniser without sound. It copies the script's words when made, so two overlapping
// dictations can hear different things if the test changes `words` between them. The Script must
// outlive it, as it keeps a plain pointer.
struct Scripted : DictationRecogniser {
  Script* script;
  std::string words;  ///< the script's words when it was made
  float confidence = 0;
  bool stopped = false, toldListening = false, ended = false;
  explicit Scripted(Script* s) : script(s), words(s->words) { ++s->made; }
  bool start(const std::string& locale) override {
    // A locale with its own entry replaces the words copied at construction and sets the
    // confidence; other locales keep the copy and a confidence of 0.
    if (auto it = script->byLocale.find(locale); it != script->byLocale.end())
      std::tie(words, confidence) = it->second;
    script->started.push_back(locale);
    return !script->refuses;
  }
  // The first poll reports listening and the partial words together, and later ones the words
  // again. After a stop the next poll gives the final words and the end, and from then on the
  // updates are empty. A failing script reports failure and end at once, without ever listening.
  Update poll() override {
    Update u;
    if (ended) return u;
    if (script->failBeforeListening) {
      u.failed = u.ended = true;
      ended = true;
      return u;
    }
    if (!toldListening) {
      toldListening = true;
      u.listening = true;
    }
    u.confidence = confidence;
    if (stopped) {
      u.final = words;
      u.ended = ended = true;
    } else if (toldListening) {
      u.partial = words;
    }
    return u;
  }
  // Sets a flag only: the final words come with the next poll, so a turn of the loop is needed
  // after a stop.
  void stop() override {
    stopped = true;
    ++script->stops;
  }
};

// One call to the mute service with the seconds it was given, comparable as a whole.
struct Mute {
  std::string what;
  double seconds;
  bool operator==(const Mute&) const = default;
};

// Tests first set defaults, script and model, then call `make`, then drive the controller with
// keys and time. The controller is declared last, so it goes before the store, pill, queue and
// gesture watcher it was handed.
class FlowDictationTest : public ::testing::Test {
 public:
  tw_test::TempHome home;
  double clock = 1000;
  MainQueue queue{[this] { return clock; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  Instant wall = instantFromUnix(1'800'000'000);
  std::unique_ptr<FlowStore> store;
  FlowPillController pill;
  FlowAudioBands bands;
  FlowKeyWatch gesture;
  Script script;

  // Guards `pasted`, the one record here that a worker thread writes while the test reads it.
  std::mutex lock;  // the paste runs on a worker
  std::vector<std::string> pasted;
  FlowPasteResult pasteAnswer = FlowPasteResult::pasted;
  std::atomic<bool> pasteHeld{false};  ///< the paste waits (the clipboard's restore) while set
  std::vector<Mute> mutes;
  std::vector<std::string> sounds, copies, logs;
  // Every request to watch or stop watching: on or off, the key, and whether one tap is enough for
  // hands-free.
  std::vector<std::tuple<bool, FlowKey, bool>> watches;
  int soundSettings = 0, terminals = 0;
  // Copied into the services by `make`, so a test has to fill it before that.
  FlowCleanup::Services model;
  Bus bus;
  std::vector<std::string> posts;
  std::vector<bool> switches;  ///< what `enabledChanged` heard
  std::unique_ptr<FlowDictation> dictation;

  // The recogniser backend and the local model are set for the whole process, not for one
  // controller, so each test installs its own. The default language is fixed to keep the machine's
  // own settings out of the results.
  void SetUp() override {
    MacDictation::useBackend({.locales = [] { return std::vector<std::string>{"en-US"}; },
                              .make = [this] { return std::unique_ptr<DictationRecogniser>(new Scripted(&script)); },
                              .beep = [] {}});
    // The local model cannot run unless a test says so: the system's recogniser listens.
    Parakeet::install({});
    defaults.setString("dictationLanguage", "en-US");
    defaults.setBool("flowDictationEnabled", true);
    store = std::make_unique<FlowStore>(home.path() / "Zare", defaults, [this] { return wall; });
    gesture.watched = RIGHT_ALT;
    for (const char* name : {"lumkin.dictationDidStart", "lumkin.dictationDidEnd"})
      bus.observe(name, [this, name](const BusObject&) { posts.push_back(name); });
  }
  // The controller goes first: its recognisers point at `script`, and the backend's closure points
  // at this fixture, so neither may be left in use once the test object is gone.
  void TearDown() override {
    dictation.reset();
    MacDictation::useBackend({});
  }

  // Builds the controller over recording services and starts it. Apart from the paste, which a
  // worker runs, the vectors here are filled without a lock.
  void make() {
    FlowDictationServices s;
    s.watchKeys = [this](bool on, FlowKey key, bool oneTap) {
      watches.emplace_back(on, key, oneTap);
      // The real watcher follows the chosen key as the program's would; switching off leaves its
      // last key in place.
      if (on) gesture.watched = flowKeyCode(key);
    };
    s.trusted = [] { return true; };
    s.frontApp = [] { return FlowFrontApp{"gedit", "Text Editor"}; };
    s.paste = [this](const std::string& text) {
      {
        // The lock ends before the wait below. Held through it, it would block `until`, whose
        // condition reads `pasted`, and no test could see a text that is typed while its paste is
        // still running.
        std::lock_guard l(lock);
        pasted.push_back(text);
      }
      while (pasteHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return pasteAnswer;
    };
    s.muteEngage = [this](double t) { mutes.push_back({"engage", t}); };
    s.muteRelease = [this](double t) { mutes.push_back({"release", t}); };
    s.playSound = [this](std::string_view name) { sounds.emplace_back(name); };
    s.model = model;
    s.copy = [this](const std::string& text) { copies.push_back(text); };
    s.openSoundSettings = [this] { ++soundSettings; };
    s.openTerminal = [this] { ++terminals; };
    s.log = [this](const std::string& line) { logs.push_back(line); };
    s.bus = &bus;
    s.now = [this] { return wall; };
    s.enabledChanged = [this](bool on) { switches.push_back(on); };
    dictation = std::make_unique<FlowDictation>(defaults, *store, pill, bands, queue, gesture, s);
    dictation->start();
  }

  /// Time passes: the queue's clock and the wall clock, then one loop turn.
  void pass(double seconds) {
    // Time jumps in one step followed by one turn: `pass(1.0)` is a single late look at the queue,
    // not a second of small ones. Tests that need things to happen in between make several calls.
    clock += seconds;
    wall += secondsOf(seconds);
    turn();
  }
  // The controller takes its news first, then due timers run, then the pill sees the result, so
  // one turn can carry a change all the way to the pill's phase.
  void turn() {
    dictation->pump();
    queue.runReady();
    pill.tick(wall);
  }
  /// Loop turns until `done` holds (workers are real threads), at most 10 s.
  template <typename F>
  bool until(F done) {
    // Real time, as worker threads do not follow the test's clock. That clock stands still here,
    // so timers not yet due stay so, however long the wait.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      turn();
      {
        std::lock_guard l(lock);
        // The condition runs with the lock held: it may read `pasted` directly but must not call
        // `pastes()`, which takes the same lock and would never return.
        if (done()) return true;
      }
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  /// Every worker done and its answer taken.
  void settle() {
    // A failed assertion here leaves `settle` but not the test that called it. The extra turn
    // afterwards lets what the last worker brought reach the queue and the pill.
    ASSERT_TRUE(until([&] { return !dictation->busy(); }));
    turn();
  }

  // Sends one key event through the real gesture watcher and hands its verdict to the controller,
  // as the program's key loop would. It takes no turn of the loop, so timers and recognisers wait
  // for `turn` or `pass`.
  void key(std::uint8_t code, bool down, FlowModifiers mods = {}, std::string text = {}) {
    FlowKeyEvent e{code, down, code == RIGHT_ALT, mods, std::move(text)};
    dictation->react(gesture.handle(e, clock));
  }
  // Gestures that end by time, such as a tap with no second one, need this call; `pass` moves the
  // clock but does not ask the watcher.
  void tick() { dictation->react(gesture.tick(clock)); }
  /// Holds the key for `seconds` and lets it go.
  void hold(double seconds) {
    // The turn after the press lets the recogniser start listening before the time goes by. None
    // follows the release, so a caller sees the state right at it.
    key(RIGHT_ALT, true);
    turn();
    pass(seconds);
    key(RIGHT_ALT, false);
  }
  std::vector<std::string> pastes() {
    std::lock_guard l(lock);
    return pasted;
  }
};

TEST_F(FlowDictationTest, SwitchingDictationTellsWhoseRecordButtonThePillCarries) {
  make();
  ASSERT_TRUE(pill.dictationOn);
  dictation->setEnabled(false);
  EXPECT_FALSE(pill.dictationOn);
  dictation->setEnabled(true);
  EXPECT_TRUE(pill.dictationOn);
  // Starting the controller reports nothing; only the two changes are heard.
  EXPECT_EQ(switches, (std::vector<bool>{false, true}));
}

TEST_F(FlowDictationTest, HoldToTalkPastesAfterTheTailRecordsAndMutesAroundIt) {
  make();
  hold(1.0);
  EXPECT_EQ(pill.model.phase, Phase::thinking);
  EXPECT_EQ(sounds, std::vector<std::string>{"blip"});
  ASSERT_FALSE(mutes.empty());
  EXPECT_EQ(mutes.front(), (Mute{"engage", 0.15}));
  // The recogniser keeps listening for 0.6 s after the release.
  pass(0.5);
  EXPECT_EQ(script.stops, 0);
  // 0.65 s after the release, just past the tail of 0.6 s, the recogniser is stopped and its final
  // words go to the paste.
  pass(0.15);
  ASSERT_TRUE(until([&] { return pasted.size() == 1; }));
  EXPECT_EQ(script.stops, 1);
  EXPECT_EQ(pastes(), std::vector<std::string>{"hello world"});
  EXPECT_EQ(mutes.back(), (Mute{"release", 0.25}));
  settle();
  ASSERT_EQ(store->history().size(), 1u);
  EXPECT_EQ(store->history()[0].text, "hello world");
  EXPECT_EQ(store->history()[0].app, std::optional<std::string>("Text Editor"));
  // The length runs from press to release: the tail of 0.6 s is not counted as speech. The word
  // counts, in total and for the program in front, grow by the two words of "hello world".
  EXPECT_NEAR(store->history()[0].seconds, 1.0, 1e-6);
  EXPECT_EQ(store->totalWords(), 2);
  EXPECT_EQ(store->stats().apps.at("Text Editor"), 2);
  EXPECT_FALSE(dictation->recording());
  pass(0.01);
  EXPECT_EQ(pill.model.phase, Phase::idle);
  // The listening engine learns of it.
  EXPECT_EQ(posts, (std::vector<std::string>{"lumkin.dictationDidStart", "lumkin.dictationDidEnd"}));
}

// The capture's paste and the text share one clipboard and one front program, so the picture has
// to be through before the text is sent, and a picture that cannot be read must not hold the text
// back.
TEST_F(FlowDictationTest, AScreenCaptureWaitingOnItsCardGoesInBeforeTheDictatedText) {
  make();
  AppState app{defaults};
  std::vector<std::string> order;  // what reached the front program, in order
  ScreenCapture capture(app, bus,
                        {.putOnClipboard = [&](const std::string& png, bool transient) {
                           order.push_back("clipboard " + png + (transient ? " transient" : ""));
                           return true;
                         },
                         .sendPaste = [&] {
                           order.push_back("ctrl+v");
                           return true;
                         },
                         .after = [this](double seconds, std::function<void()> fn) { queue.after(seconds, std::move(fn)); },
                         .read = [](const std::string& path) -> std::optional<std::string> {
                           return path == "/captures/écran 1.png" ? std::optional<std::string>("PNG-1") : std::nullopt;
                         }});
  sendCapturesWithDictations(*dictation, capture);
  struct Case {
    std::optional<std::string> waiting;
    std::vector<std::string> order;
    bool cardStays;
  } cases[] = {
      {"/captures/écran 1.png", {"clipboard PNG-1 transient", "ctrl+v", "text hello world"}, false},
      {std::nullopt, {"text hello world"}, false},
      {"/captures/gone.png", {"text hello world"}, true},  // its file went away: the text alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waiting.value_or("none"));
    order.clear();
    {
      std::lock_guard l(lock);
      pasted.clear();
    }
    if (c.waiting) capture.begin(*c.waiting, std::nullopt, wall);
    hold(1.0);
    // Time goes on (the capture's paste settles before the text follows).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The capture waits on the queue's timers and the paste on a worker thread, so the loop moves
    // both the test's clock, 0.05 s a round, and real time. One large jump would run only the
    // timers already set.
    while (pastes().empty() && std::chrono::steady_clock::now() < limit) {
      pass(0.05);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(pastes().size(), 1u);
    for (const std::string& text : pastes()) order.push_back("text " + text);
    EXPECT_EQ(order, c.order);
    // A card whose file could not be read stays open, as its capture went nowhere.
    EXPECT_EQ(capture.url().has_value(), c.cardStays) << "a pasted capture's card closes";
    settle();
    pass(1);
  }
}

// Each case starts a recording and gives it up in another way. All run on one controller, so a
// case that left anything behind would upset the next.
TEST_F(FlowDictationTest, CancelsNeitherPasteNorRecord) {
  struct Case {
    const char* name;
    std::function<void(FlowDictationTest&)> gesture;
  };
  const std::vector<Case> cases = {
      {"Escape while held",
       [](FlowDictationTest& t) {
         t.key(RIGHT_ALT, true);
         t.pass(0.5);
         t.key(X_ESCAPE_KEYCODE, true);
       }},
      {"a letter while held",
       [](FlowDictationTest& t) {
         t.key(RIGHT_ALT, true);
         t.pass(0.5);
         t.key(38, true, {}, "a");
         t.pass(0.2);
         t.key(RIGHT_ALT, false);
       }},
      {"a lone short tap",
       [](FlowDictationTest& t) {
         t.hold(0.1);
         // No second tap comes within 0.45 s, so the watcher, when asked, gives up waiting for a
         // double tap and the recording is dropped.
         t.pass(0.45);
         t.tick();
       }},
      {"Escape while hands-free",
       [](FlowDictationTest& t) {
         // The second press comes 0.1 s after the first release and makes this a double tap; the
         // recording then goes on with no key held.
         t.hold(0.1);
         t.pass(0.1);
         t.key(RIGHT_ALT, true);
         t.key(RIGHT_ALT, false);
         t.pass(1.0);
         t.key(X_ESCAPE_KEYCODE, true);
       }},
      {"the pill's cancel",
       [](FlowDictationTest& t) {
         t.key(RIGHT_ALT, true);
         t.pass(0.5);
         // The pill cancels past the key watcher, while the key is still down, so the release that
         // follows must not count as the end of a dictation.
         t.pill.model.cancelDictation();
         t.key(RIGHT_ALT, false);
       }},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mutes.clear();
    const int stops = script.stops;
    c.gesture(*this);
    // Longer than the tail of 0.6 s, so a paste that was only delayed would have shown up.
    pass(1.0);
    settle();
    EXPECT_TRUE(pastes().empty());
    EXPECT_TRUE(store->history().empty());
    EXPECT_FALSE(dictation->recording());
    EXPECT_EQ(script.stops, stops);  // abandoned, not finished
    ASSERT_FALSE(mutes.empty());
    EXPECT_EQ(mutes.back(), (Mute{"release", 0.25}));
    EXPECT_EQ(pill.model.phase, Phase::idle);
    // The watcher must be back at rest as well, or the next press would be read as part of the old
    // gesture.
    EXPECT_EQ(gesture.logic.phase, FlowKeyLogic::Phase::idle());
  }
}

TEST_F(FlowDictationTest, HandsFreeIgnoresTypingAndTheNextPressFinishes) {
  struct Case {
    const char* name;
    bool oneTap;
    std::function<void(FlowDictationTest&)> lock;
  };
  // Three ways into a recording without a held key. In the third no key is touched, yet the
  // watcher must take the next press as the end and not as a new start.
  const std::vector<Case> cases = {
      {"double tap", false,
       [](FlowDictationTest& t) {
         t.hold(0.1);
         t.pass(0.2);
         t.key(RIGHT_ALT, true);
         t.key(RIGHT_ALT, false);
       }},
      {"one tap", true, [](FlowDictationTest& t) { t.hold(0.1); }},
      {"the pill's microphone", false, [](FlowDictationTest& t) { t.pill.model.dictate(); }},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard l(lock);
      pasted.clear();
    }
    defaults.setBool("flowOneTapHandsFree", c.oneTap);
    dictation->settingsChanged();
    c.lock(*this);
    EXPECT_EQ(pill.model.phase, Phase::locked);
    pass(2.0);
    // While the key is held this letter would cancel the recording, as it means a shortcut;
    // hands-free, the speaker may type.
    key(38, true, {}, "a");
    key(38, false);
    tick();
    pass(1.0);
    EXPECT_TRUE(dictation->recording());
    EXPECT_TRUE(pastes().empty());
    key(RIGHT_ALT, true);
    // The press itself finishes the recording, and the release after it must not start or end
    // anything.
    EXPECT_EQ(pill.model.phase, Phase::thinking);
    key(RIGHT_ALT, false);
    pass(0.7);
    ASSERT_TRUE(until([&] { return pasted.size() == 1; }));
    settle();
  }
  // The pill's finish button ends a hands-free dictation too.
  pill.model.dictate();
  pass(1.0);
  pill.model.finishDictation();
  pass(0.7);
  // The last case's paste was not cleared, so this one is the second.
  ASSERT_TRUE(until([&] { return pasted.size() == 2; }));
}

TEST_F(FlowDictationTest, AMicrophoneThatDoesNotOpenShowsItsCard) {
  struct Case {
    const char* name;
    std::function<void(FlowDictationTest&)> arrange;
  };
  // Two places of failure: the first recogniser starts and then reports failure when polled, the
  // second refuses to start at all. Both must lead to the same card.
  const std::vector<Case> cases = {
      {"the source fails", [](FlowDictationTest& t) { t.script.failBeforeListening = true; }},
      {"no recogniser for the language", [](FlowDictationTest& t) { t.script.refuses = true; }},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    mutes.clear();
    key(RIGHT_ALT, true);
    turn();
    EXPECT_EQ(pill.model.phase, Phase::failed);
    EXPECT_FALSE(dictation->recording());
    EXPECT_EQ(gesture.logic.phase, FlowKeyLogic::Phase::idle());
    // With 0 the sound returns at once, as nothing was recorded that a fade should follow.
    EXPECT_EQ(mutes.back(), (Mute{"release", 0}));
    ASSERT_TRUE(pill.model.announcement);
    EXPECT_EQ(pill.model.announcement->symbol, "mic.slash.fill");
    EXPECT_EQ(pill.model.announcement->text, "The microphone did not start.");
    EXPECT_EQ(pill.model.announcement->action, std::optional<std::string>("Sound settings"));
    // The release that follows finds nothing to finish.
    key(RIGHT_ALT, false);
    pass(1.0);
    EXPECT_TRUE(pastes().empty());
    pass(1.0);
    EXPECT_EQ(pill.model.phase, Phase::idle);
    // Both flags are cleared, so that each case fails in its own way only.
    script.failBeforeListening = script.refuses = false;
  }
  const int before = soundSettings;
  // The card's button still works after the phase has gone back to idle.
  pill.pressAnnouncementAction(wall);
  EXPECT_EQ(soundSettings, before + 1);
  settle();
}

TEST_F(FlowDictationTest, PasteFailuresShowTheirCards) {
  make();
  pasteAnswer = FlowPasteResult::noField;
  hold(1.0);
  pass(0.7);
  settle();
  ASSERT_TRUE(pill.model.announcement);
  EXPECT_EQ(pill.model.announcement->symbol, "text.cursor");
  EXPECT_EQ(pill.model.announcement->quote, std::optional<std::string>("hello world"));
  EXPECT_EQ(pill.model.announcement->action, std::optional<std::string>("Copy"));
  EXPECT_EQ(store->history().size(), 1u);  // kept even though it went nowhere
  // The text found no field, so the card offers it for the clipboard; pressing Copy hands over the
  // same words and the card is gone a second later.
  pill.pressAnnouncementAction(wall);
  EXPECT_EQ(copies, std::vector<std::string>{"hello world"});
  pass(1.0);
  EXPECT_FALSE(pill.model.announcement);

  pasteAnswer = FlowPasteResult::noAccess;
  hold(1.0);
  pass(0.7);
  settle();
  ASSERT_TRUE(pill.model.announcement);
  EXPECT_EQ(pill.model.announcement->symbol, "lock.fill");
  EXPECT_FALSE(pill.model.announcement->action);
  // The `trusted` service still says yes, but the failed paste shows that access is missing, and
  // the controller believes the paste.
  EXPECT_FALSE(dictation->trusted());
}

// Two dictations overlap: the first is in its tail when the second starts. The mute belongs to
// whichever is still recording, so only the second may give the sound back.
TEST_F(FlowDictationTest, APressDuringTheTailStartsANewDictationThatKeepsTheMute) {
  make();
  // Has to be set before the press, since a recogniser copies the words when it is made; changing
  // them later leaves the first dictation's text alone.
  script.words = "first words";
  hold(1.0);
  pass(0.3);
  // The second press within the tail: a new recording, the old one still pastes.
  script.words = "second words";
  key(RIGHT_ALT, true);
  turn();
  EXPECT_TRUE(dictation->recording());
  mutes.clear();
  // 0.3 + 0.4 s is past the first dictation's tail, so it is finished and pasted while the second
  // goes on recording.
  pass(0.4);
  ASSERT_TRUE(until([&] { return pasted.size() == 1; }));
  turn();
  EXPECT_EQ(pastes()[0], "first words");
  for (const Mute& m : mutes) EXPECT_NE(m.what, "release") << "the older dictation gave the mute back";
  EXPECT_TRUE(dictation->recording());
  pass(0.5);
  key(RIGHT_ALT, false);
  pass(0.7);
  ASSERT_TRUE(until([&] { return pasted.size() == 2; }));
  EXPECT_EQ(pastes()[1], "second words");
  EXPECT_EQ(mutes.back(), (Mute{"release", 0.25}));
}

TEST_F(FlowDictationTest, SilenceRecordsAndPastesNothing) {
  make();
  // White space alone counts as nothing said: no paste, no history entry and no card.
  script.words = "  \n ";
  hold(1.0);
  pass(0.7);
  settle();
  EXPECT_TRUE(pastes().empty());
  EXPECT_TRUE(store->history().empty());
  pass(0.01);
  EXPECT_EQ(pill.model.phase, Phase::idle);
}

TEST_F(FlowDictationTest, PasteAgainTakesTheLastTextOrNothing) {
  make();
  const FlowModifiers altSuper{.alt = true, .super = true};
  // Keycode 55 with the text "v", Alt and Super held, is the paste-again shortcut. With an empty
  // history it does nothing.
  key(55, true, altSuper, "v");
  settle();
  EXPECT_TRUE(pastes().empty());  // nothing dictated yet
  hold(1.0);
  pass(0.7);
  settle();
  key(55, true, altSuper, "v");
  settle();
  EXPECT_EQ(pastes(), (std::vector<std::string>{"hello world", "hello world"}));
  // The pill has a phase of its own for this, and it is over within 2 s.
  EXPECT_EQ(pill.model.phase, Phase::pastedAgain);
  pass(2.0);
  EXPECT_EQ(pill.model.phase, Phase::idle);
  // With Shift too it is an ordinary key.
  key(55, true, {.shift = true, .alt = true, .super = true}, "v");
  settle();
  EXPECT_EQ(pastes().size(), 2u);
}

TEST_F(FlowDictationTest, TheCleanUpRewritesAndASignedOutCommandLineIsToldOnceWithAKey) {
  defaults.setBool("flowCleanup", true);
  model.subscriptionCLI = SubscriptionCLI::claude;
  model.askCLI = [](SubscriptionCLI, const CLIRequest&) -> std::expected<std::string, CLIFailure> {
    // The wording marks the failure as a missing sign-in, which leads to the card; the key then
    // does the rewriting.
    return std::unexpected(CLIFailure{CLIFailure::Kind::failed, "Please log in"});
  };
  model.apiKey = [] { return std::string("sk-test"); };
  model.askWithKey = [](const std::string&, const std::string&, const std::string&, double) {
    return std::expected<std::string, std::string>("Hello there, world.");
  };
  double t = 0;
  // Each reading moves the clock on by 10 ms, so time passes but the budget is nowhere near spent
  // when the key is asked.
  model.clock = [&t] { return t += 0.01; };
  script.words = "hello there world";
  make();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Takes the first round's card away, so a card seen in the second round could only be a new
    // one.
    pill.dismissAnnouncement();
    hold(1.0);
    pass(0.7);
    settle();
    ASSERT_EQ(pastes().size(), std::size_t(round + 1));
    EXPECT_EQ(pastes().back(), "Hello there, world.");
    // The history keeps the words as recognised beside the rewritten text.
    EXPECT_EQ(store->history()[0].heard, std::optional<std::string>("hello there world"));
    if (round == 0) {
      ASSERT_TRUE(pill.model.announcement);
      EXPECT_EQ(pill.model.announcement->symbol, "person.crop.circle.badge.exclamationmark");
      EXPECT_NE(pill.model.announcement->text.find("Claude Code"), std::string::npos);
      pill.pressAnnouncementAction(wall);
      EXPECT_EQ(terminals, 1);
    } else {
      EXPECT_FALSE(pill.model.announcement) << "the key's stand-in is told once a run";
    }
  }
}

TEST_F(FlowDictationTest, TheSwitchAndTheKeyFollowTheDefaults) {
  // Overrides the fixture's setting before the controller is built, so the switch is off from its
  // start.
  defaults.setBool("flowDictationEnabled", false);
  make();
  EXPECT_FALSE(pill.dictationOn);
  // Tarnwick's feed writes the two keys into the defaults.
  defaults.setBool("flowDictationEnabled", true);
  defaults.setString("flowDictationKey", "rightCommand");
  watches.clear();
  dictation->settingsChanged();
  EXPECT_TRUE(dictation->isEnabled());
  EXPECT_EQ(dictation->key(), FlowKey::rightCommand);
  EXPECT_TRUE(pill.dictationOn);
  ASSERT_FALSE(watches.empty());
  EXPECT_EQ(watches.back(), std::make_tuple(true, FlowKey::rightCommand, false));
  EXPECT_EQ(pill.model.keyLabel, "Right Super");
  // Switching off during a recording cancels it.
  key(134, true);
  turn();
  EXPECT_TRUE(dictation->recording());
  defaults.setBool("flowDictationEnabled", false);
  dictation->settingsChanged();
  EXPECT_FALSE(dictation->recording());
  // The request to stop watching still names the chosen key, so switching on again needs no new
  // choice.
  EXPECT_EQ(watches.back(), std::make_tuple(false, FlowKey::rightCommand, false));
  pass(1.0);
  settle();
  EXPECT_TRUE(pastes().empty());
  // The store's settings written straight to the defaults reach the store.
  defaults.setInteger("flowKeepDays", 0);
  defaults.setBool("flowPromptMode", true);
  dictation->settingsChanged();
  EXPECT_EQ(store->keepDays(), 0);
  EXPECT_TRUE(store->promptMode());
}

TEST_F(FlowDictationTest, AStillRunningPasteLeavesTheNewerDictationsPillAlone) {
  struct Case {
    const char* name;
    std::function<void(FlowDictationTest&)> paste;
  };
  const std::vector<Case> cases = {
      {"a dictation's paste",
       [](FlowDictationTest& t) {
         t.hold(1.0);
         t.pass(0.7);
       }},
      {"a paste again",
       [](FlowDictationTest& t) { t.key(55, true, {.alt = true, .super = true}, "v"); }},
  };
  make();
  // A first dictation gives the paste-again case a text to take.
  hold(1.0);
  pass(0.7);
  settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = pastes().size();
    // Keeps the worker inside the paste after the text was recorded, so the old paste is under way
    // while the new dictation begins.
    pasteHeld = true;
    c.paste(*this);
    ASSERT_TRUE(until([&] { return pasted.size() == before + 1; }));
    // The text is typed; while the clipboard is still being given back, a new dictation starts.
    pill.model.dictate();
    EXPECT_EQ(pill.model.phase, Phase::locked);
    pasteHeld = false;
    // The new recording goes on, so this waits for the worker alone. The time that follows is long
    // enough for a finished paste to have sent the pill back to idle, which must not happen to the
    // newer dictation.
    ASSERT_TRUE(until([&] { return !dictation->working(); }));
    turn();
    pass(2.0);
    EXPECT_EQ(pill.model.phase, Phase::locked);
    pill.model.cancelDictation();
    settle();
  }
}

/// A microphone that hands one second of quiet noise to the sink, or does not open.
struct SecondOfSound : DictationMicrophone {
  bool opens;
  explicit SecondOfSound(bool o) : opens(o) {}
  // All ten blocks of 1600 samples, 16 000 in all, reach the sink before this returns, so the
  // whole second is there once the microphone counts as open.
  bool start(Sink sink) override {
    if (!opens) return false;
    std::vector<float> block(1600, 0.01f);
    for (int i = 0; i < 10; ++i) sink(block);
    return true;
  }
  void stop() override {}
};

// Answers with the number of samples it was given, so the pasted text shows how much sound reached
// the model.
struct SampleCounter : SpeechRecogniser {
  std::expected<SpeechResult, SpeechError> transcribe(std::span<const float> samples) override {
    return SpeechResult{"local model heard " + std::to_string(samples.size()), 0.8f, 0, 0, {}};
  }
};

TEST_F(FlowDictationTest, TheRecogniserFollowsTheEngineChoiceAndTheModelsState) {
  auto model = std::make_shared<SampleCounter>();
  // Shared and atomic, because the installed closures keep their own hold on these values and may
  // read them on another thread while the test changes them.
  auto state = std::make_shared<std::atomic<SpeechModelState>>(SpeechModelState::ready);
  auto opens = std::make_shared<std::atomic<bool>>(true);
  Parakeet::install({[state] { return state->load(); },
                     [model]() -> std::expected<std::shared_ptr<SpeechRecogniser>, std::string> { return model; }});
  ParakeetDictation::useMicrophone([opens] { return std::unique_ptr<DictationMicrophone>(new SecondOfSound(*opens)); });
  struct Case {
    const char* engine;
    SpeechModelState state;
    const char* pasted;
    int systemRecognisers;  ///< how many the system's recogniser made
  } cases[] = {
      // One second (16 000 samples) and 0.3 s of silence after it.
      {"parakeet", SpeechModelState::ready, "local model heard 20800", 0},
      {"apple", SpeechModelState::ready, "hello world", 1},
      {"parakeet", SpeechModelState::unsupported, "hello world", 1},
      {"parakeet", SpeechModelState::missing, "hello world", 1},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " " + std::to_string(int(c.state)));
    defaults.setString("flowEngine", c.engine);
    dictation->settingsChanged();
    *state = c.state;
    const int madeBefore = script.made;
    const std::size_t before = pastes().size();
    const std::size_t postsBefore = posts.size();
    key(RIGHT_ALT, true);
    // The microphone opens on its own thread.
    ASSERT_TRUE(until([&] { return posts.size() > postsBefore; }));
    pass(1.0);
    key(RIGHT_ALT, false);
    pass(0.65);
    ASSERT_TRUE(until([&] { return pasted.size() == before + 1; }));
    EXPECT_EQ(pastes().back(), c.pasted);
    // A difference, as `made` counts over all cases: 0 shows that the system's recogniser was not
    // even created beside the local model.
    EXPECT_EQ(script.made - madeBefore, c.systemRecognisers);
    settle();
    pass(0.01);
  }
  // The local model's microphone that does not open gives the microphone card.
  defaults.setString("flowEngine", "parakeet");
  dictation->settingsChanged();
  *state = SpeechModelState::ready;
  *opens = false;
  key(RIGHT_ALT, true);
  // The failure comes from the microphone's thread, so it is waited for and not expected after one
  // turn.
  EXPECT_TRUE(until([&] { return pill.model.phase == Phase::failed; }));
  ASSERT_TRUE(pill.model.announcement);
  EXPECT_EQ(pill.model.announcement->symbol, "mic.slash.fill");
  key(RIGHT_ALT, false);
  settle();
  // Both are set for the whole process and `TearDown` does not undo them, so later tests would
  // otherwise get this microphone and model.
  ParakeetDictation::useMicrophone({});
  Parakeet::install({});
}

// With a model for every language wanted, the lanes of each language
// listen at once and the most confident one's words are pasted, however
// small its lead; one language without a model sends the dictation to the
// system recogniser, which keeps its first candidate unless another leads
// by a margin.
TEST_F(FlowDictationTest, EveryLanguageWithItsModelListensAtOnceAndTheMostConfidentWins) {
  // Replaces the fixture's backend, which knows English only, by one with two languages.
  MacDictation::useBackend({.locales = [] { return std::vector<std::string>{"en-US", "fr-FR"}; },
                            .make = [this] { return std::unique_ptr<DictationRecogniser>(new Scripted(&script)); },
                            .beep = [] {}});
  script.byLocale = {{"en-US", {"hello there my friend", 0.5f}}, {"fr-FR", {"bonjour mes chers amis", 0.6f}}};
  struct Case {
    const char* language;
    std::vector<std::string> started;
    const char* pasted;
  } cases[] = {
      {"fr-FR", {"fr-FR"}, "bonjour mes chers amis"},
      // No model: the system recogniser's own candidate listens.
      {"de-DE", {"de-DE"}, "hello world"},
  };
  make();
  for (const Case& c : cases) {
    defaults.setString("dictationLanguage", c.language);
    script.started.clear();
    const std::size_t before = pastes().size();
    hold(1.0);
    pass(0.65);
    ASSERT_TRUE(until([&] { return pasted.size() == before + 1; })) << c.language;
    EXPECT_EQ(pastes().back(), c.pasted);
    settle();
    pass(0.01);
    EXPECT_EQ(script.started, c.started) << c.language;
  }
  // Both languages: both lanes, the French one ahead by less than the system's margin.
  defaults.setString("dictationLanguage", "auto");
  // With "auto" the candidates come from the last language used and from the system's `LANGUAGE`,
  // here English and then French. The variable belongs to the whole process and is removed after
  // the paste.
  defaults.setString("dictationLastLocale", "en-US");
  ::setenv("LANGUAGE", "fr_FR", 1);
  script.started.clear();
  const std::size_t before = pastes().size();
  hold(1.0);
  pass(0.65);
  ASSERT_TRUE(until([&] { return pasted.size() == before + 1; }));
  ::unsetenv("LANGUAGE");
  EXPECT_EQ(script.started, (std::vector<std::string>{"en-US", "fr-FR"}));
  // French wins with 0.6 against 0.5 although English was started first, and as the winner it
  // becomes the last language used.
  EXPECT_EQ(pastes().back(), "bonjour mes chers amis");
  EXPECT_EQ(defaults.stringValue("dictationLastLocale"), "fr-FR");
  settle();
}

}  // namespace
}  // namespace pemma
