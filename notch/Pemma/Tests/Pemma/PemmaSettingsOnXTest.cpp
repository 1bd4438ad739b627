// Pemma's own settings window in the real `pemma` under a private X server,
// with no desktop program to ask: Ctrl+Shift+, on the island opens it; the
// agents pane's Install opens the review box, Write writes Claude Code's
// settings. Screenshots: build/screenshots/pemma-settings-*.png.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fstream>

#include "HookedPemma.hpp"

namespace {

using namespace pemma_test;

struct SettingsPemma : HookedPemma {
  Window settings = 0;
  XWindowAttributes frame{};

  void chord(std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), k), True, CurrentTime);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
      XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), *it), False, CurrentTime);
    XSync(x.x(), False);
  }

  /// The mapped top-level window titled "Pemma Settings".
  Window findSettings() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(x.x(), DefaultRootWindow(x.x()), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(x.x(), children[i], &name) && name && std::string(name) == "Pemma Settings" &&
          XGetWindowAttributes(x.x(), children[i], &a) && a.map_state == IsViewable)
        found = children[i];
      if (name) XFree(name);
    }
    if (children) XFree(children);
    if (found) XGetWindowAttributes(x.x(), found, &frame);
    return found;
  }

  /// The rows (window y) where ImGui's buttons are drawn, top first, each
  /// with the x of its first button pixel.
  std::vector<std::pair<int, int>> buttonRows() {
    std::vector<std::pair<int, int>> rows;
    XImage* image = XGetImage(x.x(), settings, 0, 0, frame.width, frame.height, AllPlanes, ZPixmap);
    if (image == nullptr) return rows;
    int lastY = -100;
    for (int yy = 0; yy < frame.height; ++yy)
      for (int xx = 180; xx < frame.width; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        if (b > 120 && b > r + 60 && g > r + 15) {  // the dark style's blue button
          if (yy - lastY > 12) rows.push_back({yy + 6, xx + 10});
          lastY = yy;
          break;
        }
      }
    XDestroyImage(image);
    return rows;
  }

  void clickIn(int px, int py) { click(frame.x + px, frame.y + py); }

  bool shot(const std::string& name) { return screenshot(name, frame.x, frame.y, frame.width, frame.height); }
};

TEST(PemmaSettings, TheAgentsPaneReviewsThenWritesClaudeCodesSettings) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  // A click opens the island and gives it the keyboard.
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 20s));
  pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 20s));
  pemma.chord({XK_Control_L, XK_Shift_L, XK_comma});
  ASSERT_TRUE(pemma.waitFor([&] { return (pemma.settings = pemma.findSettings()) != 0; }, 20s)) << pemma.log();
  // The sidebar's second row: "Agents".
  std::vector<std::pair<int, int>> rows;
  pemma.clickIn(60, 42);
  ASSERT_TRUE(pemma.waitFor([&] {
    rows = pemma.buttonRows();
    return rows.size() >= 5;  // the general section has one button row
  }, 20s)) << "the agents pane shows its rows";
  ASSERT_TRUE(pemma.shot("pemma-settings-agents.png"));
  const auto install = rows.front();
  pemma.clickIn(install.second, install.first);
  // The review box pushes the rows below it down: the row after Install is
  // then its "Write", below where the next group's row was.
  std::vector<std::pair<int, int>> after;
  ASSERT_TRUE(pemma.waitFor([&] {
    after = pemma.buttonRows();
    return after.size() >= 2 && rows.size() >= 2 && after[1].first > rows[1].first + 60;
  }, 20s)) << "the review box opens";
  ASSERT_TRUE(pemma.shot("pemma-settings-review.png"));
  const fs::path settings = pemma.home.path() / ".claude" / "settings.json";
  EXPECT_FALSE(fs::exists(settings)) << "nothing is written before Write";
  pemma.clickIn(after[1].second, after[1].first);
  ASSERT_TRUE(pemma.waitFor([&] { return fs::exists(settings); }, 20s)) << pemma.log();
  std::ifstream in(settings);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("lk-hook"), std::string::npos);
  pemma.shot("pemma-settings-written.png");
}

}  // namespace
