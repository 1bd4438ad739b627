// The dictation key's gestures and the raw key events around them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <OlvaneKit/Flow/FlowKeyLogic.hpp>

namespace pemma {
namespace {

using Action = FlowKeyLogic::Action;
using Phase = FlowKeyLogic::Phase;

// Drives the dictation key at two levels with made-up times in seconds, so no test waits for a
// real clock. FlowKeyLogic turns presses and releases of one key into actions and keeps the phase
// between them. FlowKeyWatch sits above it: it takes raw events for all keys, answers with an
// effect and, after a short tap, a time at which tick() should be called. Both depend on what came
// before, so the steps of a case must run in order on one object.
struct Step {
  bool down;
  double at;
  Action answer;
};

// The last phase is compared along with the time it carries, such as the start of a hold or the
// deadline of a tap, so a case also fails when the phase is right but its time is not.
struct GestureCase {
  const char* name;
  bool oneTap;
  std::vector<Step> steps;
  Phase last;
};

TEST(FlowKeyLogicTest, GesturesAnswerAsTheTablesSay) {
  // Two limits shape these rows. A hold of 0.3 s or more ends the recording on release, while a
  // shorter one is a tap. After a tap, a second press counts up to and including 0.4 s from the
  // release: released at 10.10, the deadline is 10.50, so a press at 10.50 locks and one at 10.55
  // restarts with a new hold from 10.55. With oneTap the short release locks by itself, without a
  // wait.
  const std::vector<GestureCase> cases = {
      {"double tap locks, next press ends",
       false,
       {{true, 10.00, Action::startRecording},
        {false, 10.25, Action::noAction},
        {true, 10.60, Action::lockRecording},
        {false, 10.70, Action::noAction},
        {true, 12.00, Action::endRecording},
        {false, 12.10, Action::noAction}},
       Phase::idle()},
      {"hold of exactly 0.3 s is push to talk", false,
       {{true, 10.00, Action::startRecording}, {false, 10.30, Action::endRecording}}, Phase::idle()},
      {"second press after the window restarts", false,
       {{true, 10.00, Action::startRecording},
        {false, 10.10, Action::noAction},
        {true, 10.55, Action::restartRecording}},
       Phase::holding(10.55)},
      {"second press exactly at the deadline still locks", false,
       {{true, 10.00, Action::startRecording},
        {false, 10.10, Action::noAction},
        {true, 10.50, Action::lockRecording}},
       Phase::locked()},
      {"a short tap waits for the second", false,
       {{true, 10.00, Action::startRecording}, {false, 10.10, Action::noAction}}, Phase::tapWait(10.50)},
      {"one tap locks at once", true,
       {{true, 10.00, Action::startRecording},
        {false, 10.05, Action::lockRecording},
        {true, 11.00, Action::endRecording}},
       Phase::idle()},
      {"one tap leaves a long hold as push to talk", true,
       {{true, 10.00, Action::startRecording}, {false, 11.00, Action::endRecording}}, Phase::idle()},
      {"a repeated down while held does nothing", false,
       {{true, 10.00, Action::startRecording}, {true, 10.10, Action::noAction}}, Phase::holding(10.00)},
      {"a release while idle does nothing", false, {{false, 10.00, Action::noAction}}, Phase::idle()},
  };
  for (const auto& c : cases) {
    FlowKeyLogic logic;
    logic.oneTap = c.oneTap;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const Action got = s.down ? logic.keyDown(s.at) : logic.keyUp(s.at);
      EXPECT_EQ(got, s.answer) << c.name << ", step " << i;
    }
    EXPECT_EQ(logic.phase, c.last) << c.name;
  }
}

TEST(FlowKeyLogicTest, ReleaseInLockedChangesNothing) {
  FlowKeyLogic logic;
  // The phase is set directly, so the release is tested without the presses that normally lead
  // here. After a double tap the second release arrives when the recording is already locked, and
  // it must not end it.
  logic.phase = Phase::locked();
  EXPECT_EQ(logic.keyUp(5), Action::noAction);
  EXPECT_EQ(logic.phase, Phase::locked());
}

TEST(FlowKeyTest, RawValuesKeycodesAndLabels) {
  struct Row {
    FlowKey key;
    const char* raw;
    std::optional<std::uint8_t> code;
    const char* label;
  };
  // The codes tell right-hand keys from left-hand ones. The last two rows have no fixed code, so
  // flowKeyCode answers with an empty optional that callers must check.
  const Row rows[] = {
      {FlowKey::rightOption, "rightOption", 108, "Right Alt"},
      {FlowKey::rightCommand, "rightCommand", 134, "Right Super"},
      {FlowKey::rightControl, "rightControl", 105, "Right Ctrl"},
      {FlowKey::fn, "fn", std::nullopt, "fn"},
      {FlowKey::custom, "custom", std::nullopt, "Custom shortcut"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(rawValue(r.key), r.raw);
    EXPECT_EQ(flowKeyFromRaw(r.raw), r.key);
    EXPECT_EQ(flowKeyCode(r.key), r.code) << r.raw;
    EXPECT_EQ(flowKeyLabel(r.key), r.label);
  }
  EXPECT_EQ(flowKeyFromRaw("leftOption"), std::nullopt);
  EXPECT_EQ(flowKeyFromRaw(""), std::nullopt);
  // For a custom key the chord text passed in replaces the general label "Custom shortcut".
  EXPECT_EQ(flowKeyLabel(FlowKey::custom, "Ctrl+Alt+D"), "Ctrl+Alt+D");
}

// Raw events through the watch, as the controller receives them.
struct WatchStep {
  FlowKeyEvent event;
  double at;
  FlowEffect effect;
};

// 108 is the right Alt code from the table above. The third field is true for modifier keys, which
// lets the watch tell them from typing.
FlowKeyEvent dictationKey(bool down) { return {108, down, true, {}, {}}; }
FlowKeyEvent letter(const char* text, FlowModifiers mods = {}) { return {38, true, false, mods, text}; }

TEST(FlowKeyWatchTest, OtherKeysEscapeAndPasteAgain) {
  const FlowModifiers altSuper{false, false, true, true};
  const FlowModifiers altSuperShift{true, false, true, true};
  const FlowKeyEvent escape{X_ESCAPE_KEYCODE, true, false, {}, {}};
  const FlowKeyEvent leftAlt{64, true, true, {}, {}};
  const FlowKeyEvent v{55, true, false, altSuper, "v"};
  struct Case {
    const char* name;
    std::vector<WatchStep> steps;
  };
  // Typing cancels a dictation while the key is held or a second tap is awaited, but not once it
  // is locked; there Escape does. After the cancel in the first row, the release at 1.5 does
  // nothing, though a 0.5 s hold would otherwise finish. An open dictation also goes before the
  // paste shortcut: Alt+Super+V pastes again only while idle, and an added Shift stops it from
  // matching.
  const std::vector<Case> cases = {
      {"a letter while held cancels; the release then does nothing",
       {{dictationKey(true), 1.0, FlowEffect::begin},
        {letter("a"), 1.1, FlowEffect::abort},
        {dictationKey(false), 1.5, FlowEffect::none}}},
      {"a letter during the tap window cancels",
       {{dictationKey(true), 1.0, FlowEffect::begin},
        {dictationKey(false), 1.1, FlowEffect::none},
        {letter("a"), 1.2, FlowEffect::abort}}},
      {"letters do not touch a hands-free dictation; Escape cancels it",
       {{dictationKey(true), 1.0, FlowEffect::begin},
        {dictationKey(false), 1.1, FlowEffect::none},
        {dictationKey(true), 1.3, FlowEffect::lock},
        {dictationKey(false), 1.4, FlowEffect::none},
        {letter("a"), 2.0, FlowEffect::none},
        {escape, 2.5, FlowEffect::abort},
        {letter("b"), 2.6, FlowEffect::none}}},
      {"another modifier while held is no typing",
       {{dictationKey(true), 1.0, FlowEffect::begin},
        {leftAlt, 1.1, FlowEffect::none},
        {dictationKey(false), 1.5, FlowEffect::finish}}},
      {"Escape while idle does nothing", {{escape, 1.0, FlowEffect::none}}},
      {"Alt+Super+V while idle pastes again", {{v, 1.0, FlowEffect::pasteAgain}}},
      {"Alt+Super+Shift+V does not", {{{55, true, false, altSuperShift, "v"}, 1.0, FlowEffect::none}}},
      {"Alt+Super+V while held cancels instead",
       {{dictationKey(true), 1.0, FlowEffect::begin}, {v, 1.1, FlowEffect::abort}}},
      {"the left Alt is not the right one", {{leftAlt, 1.0, FlowEffect::none}}},
  };
  for (const Case& c : cases) {
    FlowKeyWatch watch;
    // Must equal the code in dictationKey(), otherwise its events would count as those of some
    // other key.
    watch.watched = 108;
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(watch.handle(c.steps[i].event, c.steps[i].at).effect, c.steps[i].effect) << c.name << ", step " << i;
  }
}

TEST(FlowKeyWatchTest, LoneTapIsCancelledByTheTimerAfterItsWindow) {
  FlowKeyWatch watch;
  watch.watched = 108;
  EXPECT_EQ(watch.handle(dictationKey(true), 10.0).effect, FlowEffect::begin);
  const FlowReaction released = watch.handle(dictationKey(false), 10.2);
  // Stops the test here if no time was given, since the next line reads the optional. The expected
  // value is the release at 10.2 plus the 0.4 s window.
  ASSERT_TRUE(released.tickAt.has_value());
  EXPECT_DOUBLE_EQ(*released.tickAt, 10.6);
  // Early ticks keep waiting for the same deadline.
  const FlowReaction early = watch.tick(10.6);
  EXPECT_EQ(early.effect, FlowEffect::none);
  EXPECT_EQ(early.tickAt, released.tickAt);
  // A press exactly at the deadline still locks, so the timer gives up only after this extra
  // margin, leaving such a press time to arrive. The abort then asks for no further tick.
  const FlowReaction late = watch.tick(10.6 + FlowKeyWatch::TICK_LATE_SECONDS);
  EXPECT_EQ(late.effect, FlowEffect::abort);
  EXPECT_EQ(late.tickAt, std::nullopt);
  EXPECT_EQ(watch.logic.phase, Phase::idle());
  // A tick after the gesture moved on does nothing.
  EXPECT_EQ(watch.tick(11.0).effect, FlowEffect::none);
}

TEST(FlowKeyWatchTest, NoWatchedKeyStartsNothing) {
  // With watched left unset, even the code 108 matches nothing, so the press neither begins a
  // dictation nor moves the phase.
  FlowKeyWatch watch;  // fn, or custom without a chord
  EXPECT_EQ(watch.handle(dictationKey(true), 1.0).effect, FlowEffect::none);
  EXPECT_EQ(watch.logic.phase, Phase::idle());
}

}  // namespace
}  // namespace pemma
