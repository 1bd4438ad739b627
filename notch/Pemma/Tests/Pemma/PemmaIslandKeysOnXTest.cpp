// The island's keys in the real `pemma` under a private X server: a question
// closed with the toggle comes back with goToAlert and with a click on the
// small island; the toggle closes an island whose approval waits, also while
// it still grows; the wardrobe's hot key shows the outfits. Screenshots of
// each are saved.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <future>
#include <nlohmann/json.hpp>

#include <OlvaneKit/AskQuestion.hpp>

#include "HookedPemma.hpp"

namespace {

using namespace pemma_test;
using nlohmann::json;

struct KeyedPemma : HookedPemma {
  /// Presses the keys together, in order, and lets them go in reverse.
  void chord(std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), k), True, CurrentTime);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
      XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), *it), False, CurrentTime);
    XSync(x.x(), False);
  }
  void toggle() { chord({XK_Super_L, XK_Shift_L, XK_n}); }
  void goToAlert() { chord({XK_Control_L, XK_Alt_L, XK_a}); }
  bool small() { return islandIs(240, 24); }
  bool open() {
    const Box b = shapeExtents(ShapeBounding);
    return b.w == 640 && b.h > 100;
  }
  /// Ends pemma now, so relays still waiting on it end too.
  void end() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

json question() {
  return {{"hook_event_name", "PreToolUse"},
          {"session_id", "5d1e0c22-reopen"},
          {"tool_name", "AskUserQuestion"},
          {"tool_input",
           {{"questions", json::array({{{"question", "Which branch?"},
                                        {"options", json::array({{{"label", "main"}}, {{"label", "dev"}}})},
                                        {"multiSelect", false}}})}}}};
}

TEST(PemmaIslandKeys, AClosedQuestionComesBackWithGoToAlertAndAClick) {
  KeyedPemma pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  const int height = int(pemma::AskQuestion::parse(question()["tool_input"])->estimatedIslandHeight());
  auto relayed = std::async(std::launch::async, [&] { return pemma.relay(question(), " --ask"); });
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(640, height); }, 20s)) << pemma.log();
  pemma.toggle();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.small(); }, 20s)) << "the toggle closes the question's island";
  pemma.goToAlert();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(640, height); }, 20s)) << "goToAlert brings the question back";
  pemma.screenshot("pemma-question-reopened.png");
  pemma.toggle();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.small(); }, 20s));
  pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(640, height); }, 20s)) << "a click opens the waiting question";
  pemma.end();
  (void)relayed.get();
}

TEST(PemmaIslandKeys, TheToggleClosesAnIslandWithAnApprovalWaiting) {
  KeyedPemma pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  const json bash = {{"hook_event_name", "PermissionRequest"},
                     {"session_id", "5d1e0c22-approval"},
                     {"tool_name", "Bash"},
                     {"tool_input", {{"command", "npm test"}}}};
  auto relayed = std::async(std::launch::async, [&] { return pemma.relay(bash); });
  // The approval's own island (the start-up greeting is open and 640 wide too).
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(640, 160); }, 20s)) << pemma.log();
  pemma.screenshot("pemma-approval-waiting.png");
  pemma.toggle();
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.small(); }, 20s)) << "the toggle closes past the waiting approval";
  pemma.end();
  (void)relayed.get();
}

TEST(PemmaIslandKeys, TheToggleClosesAnApprovalsIslandThatIsStillGrowing) {
  KeyedPemma pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.small() || pemma.islandIs(80, 24); }, 20s));
  const json bash = {{"hook_event_name", "PermissionRequest"},
                     {"session_id", "5d1e0c22-growing"},
                     {"tool_name", "Bash"},
                     {"tool_input", {{"command", "npm test"}}}};
  auto relayed = std::async(std::launch::async, [&] { return pemma.relay(bash); });
  // The toggle goes as soon as the island starts to grow.
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w > 240; }, 20s)) << pemma.log();
  pemma.toggle();
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.small(); }, 20s)) << "the toggle closes the island it is opening";
  pemma.end();
  (void)relayed.get();
}

TEST(PemmaIslandKeys, TheWardrobeHotKeyShowsTheOutfits) {
  KeyedPemma pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.small() || pemma.islandIs(80, 24); }, 20s));
  // The wardrobe's hot key: Control+Option+G, Ctrl+Alt+G in a grab.
  pemma.chord({XK_Control_L, XK_Alt_L, XK_g});
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.open(); }, 20s)) << pemma.log();
  // The header and the pills draw light text on the black island.
  const Box b = pemma.shapeExtents(ShapeBounding);
  int light = 0;
  ASSERT_TRUE(pemma.waitFor([&] {
    XImage* image = XGetImage(pemma.x.x(), DefaultRootWindow(pemma.x.x()), b.x, b.y + 40, b.w, b.h - 40, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    light = 0;
    for (int yy = 0; yy < b.h - 40; ++yy)
      for (int xx = 0; xx < b.w; ++xx)
        if (((XGetPixel(image, xx, yy) >> 8) & 255) > 180) ++light;
    XDestroyImage(image);
    return light > 200;
  }, 20s)) << "the wardrobe is not blank";
  pemma.screenshot("pemma-wardrobe.png");
}

}  // namespace
