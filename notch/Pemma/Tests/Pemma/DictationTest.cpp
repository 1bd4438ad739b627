// Dictation into the island's text fields: the prefix kept in front of the
// running transcript, a session the recogniser ends, and speech played into
// a virtual microphone of a private PulseAudio server recognised by the
// real engine (pocketsphinx's English model) into the field.

#include <OlvaneKit/Flow/MacDictation.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/PromptScreen.hpp>
#include <Pemma/Flow/SpeechDictation.hpp>

#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Agents/ClaudeService.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/process.hpp>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "pulse_server.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// What the program's frames get: the finish begun, then polled each turn.
std::string finished(MacDictation& d) {
  // The loop sets no limit of its own, so the tests that call this script an update with ended
  // set.
  d.beginFinish();
  while (true) {
    if (auto text = d.pollFinish()) return *text;
    std::this_thread::sleep_for(10ms);
  }
}

// A recogniser that hands out scripted updates, one per poll.
struct Script {
  // Tests may refill this in the middle of a session: the recogniser reads it at each poll and not
  // when it is made.
  std::deque<DictationRecogniser::Update> updates;
  std::vector<std::string> started;
  int stops = 0;
};
// Keeps only a reference to the script, so the counts and locales can still be read once the
// recogniser is gone. The script must outlive it.
class ScriptedRecogniser final : public DictationRecogniser {
 public:
  explicit ScriptedRecogniser(Script& s) : s_(s) {}
  bool start(const std::string& locale) override {
    s_.started.push_back(locale);
    return true;
  }
  Update poll() override {
    // An exhausted script gives a default Update, meaning nothing new, so polling past the end is
    // harmless and stands for a recogniser still at work.
    if (s_.updates.empty()) return {};
    Update u = s_.updates.front();
    s_.updates.pop_front();
    return u;
  }
  void stop() override { s_.stops++; }

 private:
  Script& s_;
};

struct Dictating : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  Script script;
  void SetUp() override {
    // The backend is set through a static call and its make captures this fixture, which is why
    // TearDown has to replace it before the fixture goes away.
    MacDictation::useBackend({.locales = [] { return std::vector<std::string>{"en-US"}; },
                              .make = [this] { return std::make_unique<ScriptedRecogniser>(script); }});
  }
  void TearDown() override { MacDictation::useBackend({}); }
};

TEST_F(Dictating, TheTranscriptFollowsThePrefix) {
  // A separating space is added only where one is needed: "Hello" gains one, "Hello " keeps its
  // own, and an empty field gets none, so the transcript starts at its beginning.
  const std::pair<const char*, const char*> prefixes[] = {{"Hello", "Hello "}, {"Hello ", "Hello "}, {"", ""}};
  for (auto [text, prefix] : prefixes) {
    MacDictation d(defaults);
    ASSERT_TRUE(d.start(text));
    EXPECT_EQ(d.prefix(), prefix);
    EXPECT_FALSE(d.start("again"));  // already recording
    script.updates = {{.listening = true}, {.partial = "the world"}, {.final = "the world is three", .ended = true}};
    // update() tells whether the text changed. The first update only reports listening, so it
    // returns false although isListening() turns true; the partial then returns true. The final
    // update is left for finished() to collect.
    EXPECT_FALSE(d.update());
    EXPECT_TRUE(d.isListening());
    EXPECT_TRUE(d.update());
    EXPECT_EQ(d.transcript(), "the world");
    EXPECT_EQ(finished(d), std::string(prefix) + "the world is three");
    EXPECT_FALSE(d.isRecording());
  }
  // One start and one stop for each of the three prefixes; the refused second start adds neither.
  EXPECT_EQ(script.stops, 3);
  EXPECT_EQ(script.started, (std::vector<std::string>{"en-US", "en-US", "en-US"}));
}

TEST_F(Dictating, ARecogniserThatEndsStopsTheRecording) {
  MacDictation d(defaults);
  ASSERT_TRUE(d.start("x"));
  script.updates = {{.partial = "half"}, {.ended = true}};
  EXPECT_TRUE(d.update());
  // The ended update carries no text, so nothing changed and update() returns false, yet the
  // recording is over.
  EXPECT_FALSE(d.update());
  EXPECT_FALSE(d.isRecording());
  // With no final text the last partial stands, so finishing after the end still gives the prefix
  // and "half".
  EXPECT_EQ(finished(d), "x half");
  // The recogniser ended by itself, so it is not told to stop.
  EXPECT_EQ(script.stops, 0);
}

TEST_F(Dictating, ALanguageWithNoRecogniserDoesNotStart) {
  MacDictation d(defaults);
  d.setLanguage("fr-FR");
  // The backend is asked for fr-FR as chosen; a refusal keeps the field as it was.
  MacDictation::useBackend({.locales = [] { return std::vector<std::string>{"en-US"}; },
                            .make = [] { return std::unique_ptr<DictationRecogniser>(); }});
  EXPECT_FALSE(d.start("kept"));
  EXPECT_FALSE(d.isRecording());
  // With an empty backend the language lists are empty and start() returns false, so callers need
  // no check of their own.
  MacDictation::useBackend({});
  EXPECT_TRUE(MacDictation::allLanguages().empty());
  EXPECT_TRUE(MacDictation::automaticLocales().empty());
  EXPECT_FALSE(MacDictation(defaults).start("kept"));
}

TEST_F(Dictating, AutomaticLocalesMatchTheUsersLanguagesByLanguage) {
  MacDictation::useBackend({.locales = [] { return std::vector<std::string>{"fr-FR", "en-US", "en-GB", "de-DE"}; },
                            .make = [] { return std::unique_ptr<DictationRecogniser>(); }});
  const char* saved = std::getenv("LANGUAGE");
  // Copied, because the setenv calls below may invalidate the pointer getenv returned.
  const std::string kept = saved ? saved : "";
  ::setenv("LANGUAGE", "en_GB:fr:es", 1);
  // The order is the user's, not the backend's, which lists fr-FR first. en_GB picks en-GB over
  // en-US, fr finds fr-FR, and es has no match and is left out.
  EXPECT_EQ(MacDictation::automaticLocales(), (std::vector<std::string>{"en-GB", "fr-FR"}));
  ::setenv("LANGUAGE", "de_AT.UTF-8", 1);
  auto locales = MacDictation::automaticLocales();
  ASSERT_FALSE(locales.empty());
  // There is no de-AT, so de_AT.UTF-8 falls back to the same language in another region, de-DE.
  EXPECT_EQ(locales.front(), "de-DE");
  if (saved) ::setenv("LANGUAGE", kept.c_str(), 1);
  else ::unsetenv("LANGUAGE");
}

// A chat service that keeps the questions it is asked.
struct Questions final : ClaudeService {
  std::vector<std::string> asked;
  // Only records the question: no reply is made and the callback is not called.
  void chat(const std::string& query, const std::optional<PromptContext>&, AppState&, std::function<void()>) override {
    asked.push_back(query);
  }
};

struct PromptDictation : ::testing::Test, pemma_test::ScreenState {
  Script script;
  std::shared_ptr<Questions> chat = std::make_shared<Questions>();
  pemma_test::ScreenFrames frames;
  void SetUp() override {
    MacDictation::useBackend({.locales = [] { return std::vector<std::string>{"en-US"}; },
                              .make = [this] { return std::make_unique<ScriptedRecogniser>(script); }});
    screens.chat = chat;
    screens.dictation = std::make_shared<MacDictation>(defaults);
    // drawIslandScreen draws the screen named by the state's view, so this must be the prompt for
    // its field to follow the dictation.
    state.view = IslandView::prompt;
  }
  void TearDown() override { MacDictation::useBackend({}); }
  void frame() {
    frames.frame([&] { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), {0, 40}, {624, 292}); });
  }
};

TEST_F(PromptDictation, TheFieldFollowsTheTranscriptAndSendingFinishesItFirst) {
  screens.prompt.text = "Hello";
  ASSERT_TRUE(screens.dictation->start(screens.prompt.text));
  // Two updates for two frames: the first reports listening, the second puts the partial behind
  // "Hello".
  script.updates = {{.listening = true}, {.partial = "the world"}};
  frame();
  frame();
  EXPECT_EQ(screens.prompt.text, "Hello the world");
  script.updates = {{.final = "the world is three", .ended = true}};
  // The final words are already in the script, so this one call finishes the dictation, sends the
  // whole text and clears the field.
  sendPrompt(screens.prompt, state, *chat, screens.dictation.get());
  EXPECT_EQ(chat->asked, std::vector<std::string>{"Hello the world is three"});
  EXPECT_FALSE(screens.dictation->isRecording());
  EXPECT_EQ(screens.prompt.text, "");
}

TEST_F(PromptDictation, SendingWhileTheFinalWordsAreOutstandingWaitsForThemOnALaterFrame) {
  screens.prompt.text = "Hola";
  ASSERT_TRUE(screens.dictation->start(screens.prompt.text));
  script.updates = {{.listening = true}, {.partial = "señor Zoë"}};
  frame();
  frame();
  ASSERT_EQ(screens.prompt.text, "Hola señor Zoë");
  // Ctrl+Shift+Enter sends; the recogniser has not given its final words yet.
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = io.KeyShift = true;
  // The script is empty by now, so the send finds no final words: it stops the audio, leaves the
  // dictation finishing and sends nothing yet.
  frames.key(ImGuiKey_Enter, [&] { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), {0, 40}, {624, 292}); });
  io.KeyCtrl = io.KeyShift = false;
  EXPECT_EQ(script.stops, 1) << "the audio ended at the send";
  EXPECT_TRUE(chat->asked.empty()) << "the frame did not wait for the final words";
  EXPECT_TRUE(screens.dictation->isFinishing());
  // The final text replaces the partial instead of following it, and the next frame sends the
  // question without another key press.
  script.updates = {{.final = "señor Zoë está aquí", .ended = true}};
  frame();
  EXPECT_EQ(chat->asked, std::vector<std::string>{"Hola señor Zoë está aquí"});
  EXPECT_FALSE(screens.dictation->isRecording());
}

TEST_F(PromptDictation, ARecogniserThatStartsOverAfterAPauseKeepsTheEarlierWords) {
  ASSERT_TRUE(screens.dictation->start(screens.prompt.text));
  struct Step {
    DictationRecogniser::Update update;
    const char* field;
  } steps[] = {
      {{.partial = "we should ship the build today"}, "we should ship the build today"},
      {{.partial = "then"}, "we should ship the build today then"},  // started over
      {{.partial = "then ask café"}, "we should ship the build today then ask café"},
      {{.partial = "then ask café owners"}, "we should ship the build today then ask café owners"},
  };
  // "then" does not continue the first sentence, so that sentence is kept and "then" is added
  // behind it. "then ask café" does extend "then", so it replaces only that part.
  for (const Step& step : steps) {
    script.updates = {step.update};
    frame();
    EXPECT_EQ(screens.prompt.text, step.field);
  }
}

TEST(DictationSound, SpeechIntoTheMicrophoneLandsInTheField) {
  for (const char* p : {"espeak-ng", "pulseaudio"})
    if (!platform::process::find_program(p)) FAIL() << p << " is missing: run ./scripts/deps";
  tw_test::TempHome home;
  // The private server has to be running before the dictation starts, as the recogniser listens to
  // its virtual microphone.
  auto pulse = std::make_unique<tw_test::PulseServer>();
  if (!pulse->ready()) FAIL() << "no private PulseAudio server (scripts/deps installs pulseaudio and pulseaudio-utils)";
  MacDictation::useBackend(speechDictation());
  if (MacDictation::allLanguages().empty()) FAIL() << "the English speech model is missing (scripts/deps installs pocketsphinx-en-us)";
  const fs::path wav = home.path() / "words.wav";
  auto said = platform::process::run(
      {.argv = {"espeak-ng", "-v", "en-us", "-s", "140", "-g", "6", "-w", wav.string(), "the world is three"}, .timeout = 60s});
  ASSERT_TRUE(said && said->ok());

  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  MacDictation d(defaults);
  ASSERT_TRUE(d.start("Note:"));
  // Waits for up to 3000 pauses of 10 ms, about 30 seconds, and gives up early if the recording
  // ends. Speech played before the recogniser listens would be lost, hence the check before
  // speak().
  for (int i = 0; i < 3000 && d.isRecording() && !d.isListening(); ++i) {
    d.update();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(d.isListening());
  ASSERT_TRUE(pulse->speak(wav));
  std::string field = "Note:";
  // Stops as soon as "three" shows up in a partial, or after about 10 seconds; finishing below may
  // still bring it.
  for (int i = 0; i < 1000 && field.find("three") == std::string::npos && d.isRecording(); ++i) {
    if (d.update()) field = d.prefix() + d.transcript();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(d.beginFinish());
  std::optional<std::string> finished;
  // The assignment inside the condition keeps the text that ends the loop; an empty optional means
  // the time ran out.
  for (int i = 0; i < 1000 && !(finished = d.pollFinish()); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(finished);
  field = *finished;
  EXPECT_TRUE(field.starts_with("Note: ")) << field;
  // Only the prefix and the word "three" are required, so the other words may be recognised
  // differently.
  EXPECT_NE(field.find("three"), std::string::npos) << field;
  MacDictation::useBackend({});
}

}  // namespace
}  // namespace pemma

#include <Pemma/Flow/SpeechDictation.hpp>
#include "private_x.hpp"

namespace pemma {
namespace {

TEST(DictationKeyboards, TheXServersLayoutsGiveLanguages) {
  tw_test::PrivateX x;  // points $DISPLAY at itself
  ASSERT_TRUE(x.ok());
  // Takes no display argument: it finds the private server through $DISPLAY, so x must be built
  // first.
  const auto languages = xkbLanguages();
  ASSERT_FALSE(languages.empty()) << "Xvfb's keyboard is a us layout";
  EXPECT_EQ(languages.front(), "en-US");
}

}  // namespace
}  // namespace pemma
