// The island's keys in the real `pemma` under a private X server: a question
// closed with the toggle comes back with goToAlert and with a click on the
// small island; the toggle closes an island whose approval waits, also while
// it still grows; the wardrobe's hot key shows the outfits; on the open
// overview Ctrl+Shift+E opens and closes the latest diff, and beside Tarnwick
// Ctrl+Shift+Down and O open a session of its card. Screenshots of each are
// saved.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include <future>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Questions/AskQuestion.hpp>

#include "HookedPemma.hpp"
#include "LinkTestSupport.hpp"

namespace {

using namespace pemma_test;
using nlohmann::json;

struct KeyedPemma : HookedPemma {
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
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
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
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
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
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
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
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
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

/// Pixels of the island tinted dark green: the rows a diff card adds.
int addedRowPixels(KeyedPemma& pemma) {
  const Box box = pemma.shapeExtents(ShapeBounding);
  if (box.w <= 0 || box.h <= 0) return 0;
  XImage* image = XGetImage(pemma.x.x(), DefaultRootWindow(pemma.x.x()), box.x, box.y, box.w, box.h, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  int n = 0;
  for (int yy = 0; yy < box.h; ++yy)
    for (int xx = 0; xx < box.w; ++xx) {
      const unsigned long p = XGetPixel(image, xx, yy);
      const int r = int((p >> 16) & 255), g = int((p >> 8) & 255), b = int(p & 255);
      if (g < 90 && g - r > 12 && g - b > 4) ++n;
    }
  XDestroyImage(image);
  return n;
}

TEST(PemmaIslandKeys, CtrlShiftEOpensAndClosesTheLatestDiff) {
  KeyedPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.small() || pemma.islandIs(80, 24); }, 20s));
  const json edit = {{"hook_event_name", "PostToolUse"},
                     {"session_id", "5d1e0c22-diff"},
                     {"tool_name", "Edit"},
                     {"tool_input",
                      {{"file_path", "/w/app/LoginForm.tsx"},
                       {"old_string", "const a = 1\nconst b = 2\n"},
                       {"new_string", "const a = 1\nconst b = 3\nconst c = 4\n"}}}};
  ASSERT_TRUE(pemma.relay(edit).ok()) << pemma.log();
  // Opened by a click, which gives the island the keyboard.
  if (!pemma.open()) pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.open(); }, 20s)) << pemma.log();
  // The diff's added lines lie on green rows; none show before the key.
  const int before = addedRowPixels(pemma);
  pemma.chord({XK_Control_L, XK_Shift_L, XK_e});
  const bool opened = pemma.waitFor([&] { return addedRowPixels(pemma) > before + 1000; }, 20s);
  pemma.screenshot("pemma-diff-key.png");
  ASSERT_TRUE(opened) << "the diff card did not open; " << pemma.log();
  pemma.chord({XK_Control_L, XK_Shift_L, XK_e});
  EXPECT_TRUE(pemma.waitFor([&] { return addedRowPixels(pemma) < before + 200; }, 20s)) << "the key closes it";
}

TEST(PemmaIslandKeys, CtrlShiftDownAndOOpenASessionOfTarnwicksCard) {
  KeyedPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  const fs::path feed = pemma.home.path() / "pemma-feed", inbox = pemma.home.path() / "inbox";
  fs::create_directories(feed);
  ASSERT_TRUE(link_test::putGolden(feed, "sessions.json"));
  link_test::StandInParent parent;
  auto child = link_test::startLinked(pemma.env(), parent.pid, feed, inbox, "(en)");
  ASSERT_TRUE(child);
  pemma.pid = *child;
  pemma.island = 0;
  ASSERT_TRUE(pemma.waitFor([&] { return (pemma.island = pemma.findByPid(pemma.pid)) != 0; }, 20s));
  // The launch report comes first; what the keys open comes after it.
  ASSERT_TRUE(pemma.waitFor([&] { return fs::exists(inbox) && !fs::is_empty(inbox); }, 20s)) << pemma.log();
  // How many times a session was asked to come forward.
  auto opened = [&](const std::string& session) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(inbox, ec)) {
      auto request = tarnwick_core::notch_link::parse_request(
          tarnwick_core::notch_link::verified(link_test::KEY, entry.path().filename().string(), link_test::slurp(entry.path()))
              .value_or(""));
      if (!request) continue;
      if (const auto* open = std::get_if<tarnwick_core::notch_link::Open>(&*request); open && open->session == session) ++n;
    }
    return n;
  };
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 30s)) << pemma.log();
  pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.open(); }, 20s)) << pemma.log();
  // The first Up chooses the card's last row, "Docs" (s-2), once the card
  // shows its rows.
  for (int i = 0; i < 60 && opened("s-2") == 0; ++i) {
    pemma.chord({XK_Control_L, XK_Shift_L, XK_Up});
    pemma.chord({XK_Control_L, XK_Shift_L, XK_o});
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_EQ(opened("s-2"), 1) << pemma.log();
  EXPECT_EQ(opened("s-1"), 0);
  // Up to the first row, then Down to the second again.
  pemma.chord({XK_Control_L, XK_Shift_L, XK_Up});
  pemma.chord({XK_Control_L, XK_Shift_L, XK_o});
  EXPECT_TRUE(pemma.waitFor([&] { return opened("s-1") == 1; }, 20s)) << pemma.log();
  pemma.chord({XK_Control_L, XK_Shift_L, XK_Down});
  pemma.chord({XK_Control_L, XK_Shift_L, XK_o});
  EXPECT_TRUE(pemma.waitFor([&] { return opened("s-2") == 2; }, 20s)) << pemma.log();
  pemma.screenshot("pemma-card-keys.png");
  parent.kill();
  EXPECT_EQ(pemma.waitExit(30s), 0) << pemma.log();
}

// Escape typed into the island acts on its own screen first: the wardrobe
// goes back to the overview, the prompt's field lets go of the keyboard and
// keeps what was typed; the island folds from a screen with nothing left to
// undo. Escape typed into another program's window folds the open island.
TEST(PemmaIslandKeys, EscapeActsOnTheIslandsOwnScreenFirst) {
  KeyedPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.readTexts = true;
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.small() || pemma.islandIs(80, 24); }, 20s));
  Display* d = pemma.x.x();
  auto escape = [&] { pemma.chord({XK_Escape}); };
  // Still open a while after the key: the fold would have begun by then.
  auto staysOpen = [&] {
    std::this_thread::sleep_for(1500ms);
    return pemma.open();
  };

  // Opened by a click, which gives the island the keyboard.
  pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.open(); }, 20s)) << pemma.log();
  pemma.chord({XK_Control_L, XK_Alt_L, XK_g});
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shown("Wardrobe").has_value(); }, 20s)) << pemma.shownList();
  escape();
  ASSERT_TRUE(pemma.waitFor([&] { return !pemma.shown("Wardrobe"); }, 20s)) << "the wardrobe goes back";
  EXPECT_TRUE(staysOpen()) << "Escape on the wardrobe folded the island";
  pemma.screenshot("pemma-escape-wardrobe-back.png");

  // The prompt: its field has the keyboard as it shows.
  const Box open = pemma.shapeExtents(ShapeBounding);
  pemma.click(open.x + 14 + 35 + 15, open.y + 10 + 11);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h >= 200; }, 20s));
  std::this_thread::sleep_for(500ms);
  for (char c : std::string("draft")) pemma.chord({KeySym(c)});
  std::this_thread::sleep_for(500ms);
  escape();
  EXPECT_TRUE(staysOpen()) << "Escape while typing in the prompt folded the island";
  pemma.screenshot("pemma-escape-prompt-kept.png");
  // What was typed stays in the field (PromptScreen's own test reads it); a
  // second Escape, with nothing left to undo, folds the island.
  escape();
  EXPECT_TRUE(pemma.waitFor([&] { return !pemma.open(); }, 20s)) << "Escape with nothing to undo folds the island";

  // Open again, the keyboard in another program's window: Escape there folds it.
  pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.open(); }, 20s)) << pemma.log();
  const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 600, 200, 100, 0, 0, 0xffffff);
  XMapWindow(d, other);
  XSync(d, False);
  std::this_thread::sleep_for(300ms);
  XSetInputFocus(d, other, RevertToParent, CurrentTime);
  XSync(d, False);
  escape();
  EXPECT_TRUE(pemma.waitFor([&] { return !pemma.open(); }, 20s)) << "Escape in another window folds the island";
  XDestroyWindow(d, other);
  XSync(d, False);
}

}  // namespace
