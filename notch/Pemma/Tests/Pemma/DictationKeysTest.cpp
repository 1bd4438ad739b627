// The dictation key watched on a private X server: xdotool presses and
// releases the keys as a user would, and the gestures come out of the raw
// events: hold to talk, a lone tap cancelled by its timer, a double tap
// locking hands-free, another key cancelling, Alt+Super+V pasting again.

#include <gtest/gtest.h>

#include <Pemma/Flow/DictationKeys.hpp>

#include <chrono>
#include <thread>
#include <vector>

#include <platform/process.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <platform/x11_names.hpp>

#include "private_x.hpp"

namespace pemma {
namespace {

double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class DictationKeysTest : public ::testing::Test {
 protected:
  tw_test::PrivateX x{"800x600x24"};
  std::vector<FlowEffect> effects;
  std::unique_ptr<DictationKeys> keys;

  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
    keys = std::make_unique<DictationKeys>([this](const FlowReaction& r) { effects.push_back(r.effect); });
    ASSERT_TRUE(keys->available());
    keys->watch(true, FlowKey::rightOption, false);
  }
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const auto ran = platform::process::run({.argv = args});
    ASSERT_TRUE(ran.has_value());
    ASSERT_EQ(ran->exit_code, 0);
  }
  /// Reads events until `n` effects came, for at most 10 s.
  bool until(std::size_t n) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (effects.size() < n) {
      if (std::chrono::steady_clock::now() > limit) return false;
      keys->dispatchPending(monotonic());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  /// Keeps reading for `seconds` (a gesture's own duration, not a check).
  void hold(double seconds) {
    const double end = monotonic() + seconds;
    while (monotonic() < end) {
      keys->dispatchPending(monotonic());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

TEST_F(DictationKeysTest, HoldToTalk) {
  xdotool({"keydown", "Alt_R"});
  ASSERT_TRUE(until(1));
  hold(0.4);
  xdotool({"keyup", "Alt_R"});
  ASSERT_TRUE(until(2));
  EXPECT_EQ(effects, (std::vector<FlowEffect>{FlowEffect::begin, FlowEffect::finish}));
}

TEST_F(DictationKeysTest, ALoneTapIsCancelledAfterItsWindow) {
  xdotool({"key", "Alt_R"});
  ASSERT_TRUE(until(2));
  EXPECT_EQ(effects, (std::vector<FlowEffect>{FlowEffect::begin, FlowEffect::abort}));
}

TEST_F(DictationKeysTest, ALoneTapIsCancelledAfterItsWindowWhateverKeysChangeNothing) {
  // Keys the gesture passes over (a modifier, a release) keep the window's timer.
  for (const char* passed : {"Shift_L", "Control_L", "Super_L"}) {
    SCOPED_TRACE(passed);
    effects.clear();
    xdotool({"key", "Alt_R", passed});
    ASSERT_TRUE(until(2));
    EXPECT_EQ(effects, (std::vector<FlowEffect>{FlowEffect::begin, FlowEffect::abort}));
  }
}

TEST_F(DictationKeysTest, DoubleTapLocksAndTheNextPressFinishes) {
  xdotool({"key", "--delay", "80", "Alt_R", "Alt_R"});
  ASSERT_TRUE(until(2));
  EXPECT_EQ(effects, (std::vector<FlowEffect>{FlowEffect::begin, FlowEffect::lock}));
  xdotool({"type", "hello"});  // typing does not touch a hands-free dictation
  hold(0.6);
  EXPECT_EQ(effects.size(), 2u);
  xdotool({"key", "Alt_R"});
  ASSERT_TRUE(until(3));
  EXPECT_EQ(effects.back(), FlowEffect::finish);
}

TEST_F(DictationKeysTest, AnotherKeyCancelsAndPasteAgain) {
  xdotool({"keydown", "Alt_R"});
  ASSERT_TRUE(until(1));
  xdotool({"key", "a"});
  ASSERT_TRUE(until(2));
  xdotool({"keyup", "Alt_R"});
  hold(0.6);
  EXPECT_EQ(effects, (std::vector<FlowEffect>{FlowEffect::begin, FlowEffect::abort}));
  xdotool({"key", "alt+super+v"});
  ASSERT_TRUE(until(3));
  EXPECT_EQ(effects.back(), FlowEffect::pasteAgain);
  xdotool({"key", "shift+alt+super+v"});
  hold(0.5);
  EXPECT_EQ(effects.size(), 3u);
}

TEST_F(DictationKeysTest, PasteAgainFollowsTheLayoutsV) {
  if (!platform::process::find_program("setxkbmap")) FAIL() << "setxkbmap is missing (scripts/deps installs xvfb, which brings x11-xkb-utils)";
  xdotool({"key", "alt+super+v"});
  ASSERT_TRUE(until(1));
  ASSERT_EQ(platform::process::run({.argv = {"setxkbmap", "dvorak"}})->exit_code, 0);
  // In Dvorak, QWERTY's V key (keycode 55) types "k": no paste again.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L), super = XKeysymToKeycode(d, XK_Super_L);
  auto chord = [&](KeyCode key) {
    for (KeyCode k : {alt, super, key}) XTestFakeKeyEvent(d, k, True, CurrentTime);
    for (KeyCode k : {key, super, alt}) XTestFakeKeyEvent(d, k, False, CurrentTime);
    XSync(d, False);
  };
  chord(55);
  hold(0.5);
  EXPECT_EQ(effects.size(), 1u);
  // The key that types "v" there does.
  const KeyCode v = XKeysymToKeycode(d, XK_v);
  EXPECT_NE(v, 55);
  chord(v);
  ASSERT_TRUE(until(2));
  EXPECT_EQ(effects.back(), FlowEffect::pasteAgain);
  XCloseDisplay(d);
  platform::process::run({.argv = {"setxkbmap", "us"}});
}

}  // namespace
}  // namespace pemma
