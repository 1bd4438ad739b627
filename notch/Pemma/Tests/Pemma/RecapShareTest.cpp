// Sharing the weekly recap: which figures and boxed rows the picture holds,
// the 1080 × 1920 picture rendered off screen (checked with identify and
// saved for a look), and the share window under Xvfb: a real click on
// "Copy image" puts the PNG on the CLIPBOARD (read back with xclip), "Save…"
// asks zenity (a recording stand-in) and writes the PNG where it answered.

#include <Pemma/Recap/RecapShareImage.hpp>
#include <Pemma/Recap/RecapShareWindow.hpp>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/process.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "drawn_text.hpp"
#include "gl_window.hpp"
#include "ScreenFrames.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/extensions/XTest.h>
#include <platform/x11_names.hpp>

namespace pemma {
namespace {

namespace fs = std::filesystem;

WeeklySummary aWeek() {
  WeeklySummary s;
  s.weekStart = Instant(std::chrono::seconds(1765148400));  // Monday 8 Dec 2025, 00:00 in Paris
  s.weekEnd = s.weekStart + std::chrono::seconds(7 * 86400 - 1);
  s.totalMinutes = 725;
  s.sessionCount = 14;
  s.filesChanged = 37;
  s.linesAdded = 1204;
  s.linesRemoved = 310;
  s.commandsRun = 52;
  s.permissionsAllowed = 3;
  s.permissionsDenied = 0;
  s.topAgent = "Claude Code";
  s.topProject = "tarnwick";
  s.busiestDay = "Wednesday";
  s.longestSessionMinutes = 95;
  return s;
}

TEST(RecapShareImage, FiguresAndRowsFollowTheWeek) {
  WeeklySummary s = aWeek();
  using Figures = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(recapImageFigures(s), (Figures{{"14", "SESSIONS"}, {"37", "FILES"}, {"52", "COMMANDS"}}));
  s.commandsRun = 0;
  EXPECT_EQ(recapImageFigures(s), (Figures{{"14", "SESSIONS"}, {"37", "FILES"}}));
  s = aWeek();
  struct Case {
    const char* what;
    std::function<void(WeeklySummary&)> change;
    bool hide;
    std::vector<RecapImageRow> want;
  };
  const RecapImageRow agent{"Top agent", "Claude Code"}, project{"Top project", "tarnwick"},
      day{"Busiest day", "Wednesday"}, longest{"Longest session", "1h 35m"},
      permissions{"Approved", "3", "Denied", "0"};
  const Case cases[] = {
      {"all", [](WeeklySummary&) {}, false, {agent, project, day, longest, permissions}},
      {"projects hidden", [](WeeklySummary&) {}, true, {agent, day, longest, permissions}},
      {"no project", [](WeeklySummary& w) { w.topProject.reset(); }, false, {agent, day, longest, permissions}},
      {"a one-minute session", [](WeeklySummary& w) { w.longestSessionMinutes = 1; }, false,
       {agent, project, day, permissions}},
      {"a two-minute session", [](WeeklySummary& w) { w.longestSessionMinutes = 2; }, false,
       {agent, project, day, {"Longest session", "2m"}, permissions}},
      {"no decisions", [](WeeklySummary& w) { w.permissionsAllowed = 0; }, false, {agent, project, day, longest}},
      {"nothing", [](WeeklySummary& w) { w = WeeklySummary{}; }, false, {}},
  };
  for (const Case& c : cases) {
    WeeklySummary w = aWeek();
    c.change(w);
    EXPECT_EQ(recapImageRows(w, c.hide), c.want) << c.what;
  }
}

TEST(RecapShareImage, TheLayoutDrawsItsTexts) {
  ::setenv("TZ", "Europe/Paris", 1);
  tzset();
  pemma_test::ScreenFrames frames;
  auto texts = [&](const WeeklySummary& s, bool hide) {
    frames.frame([&] {
      drawRecapImage(ImGui::GetWindowDrawList(), s, hide);
      return 0;
    });
    return tw_test::drawn_text();
  };
  std::string all = texts(aWeek(), false);
  for (const char* t : {"tarnwick", "Your week in code", "Dec 8", "Dec 14", "12h 5m", "TIME CODING", "14",
                        "SESSIONS", "37", "FILES", "52", "COMMANDS", "+1204", "310", "Top agent", "Claude Code",
                        "Top project", "Busiest day", "Wednesday", "Longest session", "1h 35m", "Approved", "Denied",
                        "tarnwick \u00b7 github.com/"})
    EXPECT_NE(all.find(t), std::string::npos) << t << " in " << all;
  all = texts(aWeek(), true);
  EXPECT_EQ(all.find("Top project"), std::string::npos);
  WeeklySummary quiet = aWeek();
  quiet.linesAdded = quiet.linesRemoved = 0;
  EXPECT_EQ(texts(quiet, false).find("+0"), std::string::npos) << "no lines row without lines";
  quiet.linesAdded = 4;
  all = texts(quiet, false);
  EXPECT_NE(all.find("+4 "), std::string::npos) << "both figures, the removed one too";
  ::unsetenv("TZ");
  tzset();
}

std::string run(std::vector<std::string> argv, const fs::path& out = {}) {
  platform::process::Command c;
  c.argv = std::move(argv);
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  if (!r) return "ERROR " + r.error().text();
  if (!out.empty()) std::ofstream(out, std::ios::binary) << r->out;
  return r->out;
}

class RecapShareShot : public tw_test::GlWindow {
 protected:
  RecapShareShot() : GlWindow(64, 64) {}
  tw_test::TempHome home;
  MainQueue queue{steadySeconds};

  /// Serves the window and the queue until `done`, generously.
  bool serve(RecapShareWindow& share, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      glfwPollEvents();
      queue.runReady();
      share.drawIfNeeded();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  /// A real click through the X server at (x, y) of the share window. Each
  /// step waits until the window has taken the one before and drawn a frame
  /// with it: on a busy machine the press and the release could otherwise
  /// arrive in one batch of events, and a press released before any frame
  /// saw it clicks nothing.
  void click(RecapShareWindow& share, int x, int y) {
    Display* d = glfwGetX11Display();
    int wx = 0, wy = 0;
    glfwGetWindowPos(share.window(), &wx, &wy);
    const auto then_frames = [&](const std::function<bool()>& taken) {
      serve(share, taken);
      serve(share, [n = 0]() mutable { return ++n > 5; });
    };
    XTestFakeMotionEvent(d, -1, wx + x, wy + y, 0);
    XFlush(d);
    then_frames([&] {
      double cx = 0, cy = 0;
      glfwGetCursorPos(share.window(), &cx, &cy);
      return int(cx) == x && int(cy) == y;
    });
    XTestFakeButtonEvent(d, 1, True, 0);
    XFlush(d);
    then_frames([&] { return glfwGetMouseButton(share.window(), GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS; });
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
  }
};

TEST_F(RecapShareShot, ThePictureIsTallAndCopyAndSaveHandItOut) {
  ::setenv("TZ", "Europe/Paris", 1);
  tzset();
  const fs::path shots = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  // The picture itself, rendered off screen.
  std::expected<platform::window::png_io::Image, std::string> picture = std::unexpected("not drawn");
  frame([&](ImDrawList*) { picture = renderRecapImage(aWeek(), false); });
  ASSERT_TRUE(picture) << picture.error();
  ASSERT_TRUE(platform::window::png_io::write_file(shots / "pemma-recap-share.png", *picture));
  EXPECT_EQ(run({"identify", "-format", "%m %wx%h", (shots / "pemma-recap-share.png").string()}), "PNG 1080x1920");
  EXPECT_EQ(picture->at(20, 20)[0], 0x0B) << "the background";

  // The window: the picture once it drew, then a real click on Copy.
  RecapShareWindow share(window_, atlas_.atlas.get(), queue);
  share.show(aWeek(), false);
  ASSERT_TRUE(serve(share, [&] { return share.picture().has_value(); }));
  EXPECT_FALSE(share.copied());
  // The buttons stand under the 380-high preview, centred: Copy left of the middle.
  click(share, 440 / 2 - 30, 20 + 380 + 16 + 8);
  ASSERT_TRUE(serve(share, [&] { return share.copied(); }));
  const fs::path pasted = home.path() / "pasted.png";
  run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, pasted);
  EXPECT_EQ(run({"identify", "-format", "%m %wx%h", pasted.string()}), "PNG 1080x1920") << "the CLIPBOARD's picture";
  ASSERT_TRUE(serve(share, [&] { return !share.copied(); })) << "Copied! goes back after 1.5 s";

  // Save: the picker proposes the file name; the picture goes where it answers.
  const fs::path bin = home.path() / "bin", chosen = home.path() / "week.png";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (home.path() / "zenity-args").string()
                                << "\"\necho '" << chosen.string() << "'\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  tw_test::ScopedEnv env({{"PATH", bin.string() + ":/usr/bin:/bin"}});
  click(share, 440 / 2 + 50, 20 + 380 + 16 + 8);
  ASSERT_TRUE(serve(share, [&] { return share.saved().has_value(); }));
  EXPECT_EQ(*share.saved(), chosen);
  EXPECT_EQ(run({"/usr/bin/identify", "-format", "%m %wx%h", chosen.string()}), "PNG 1080x1920");
  std::ifstream args(home.path() / "zenity-args");
  const std::string zenity((std::istreambuf_iterator<char>(args)), {});
  EXPECT_NE(zenity.find("--save"), std::string::npos) << zenity;
  EXPECT_NE(zenity.find("olvane-weekly-recap.png"), std::string::npos) << zenity;

  // Shown again while open: brought forward, the week unchanged.
  WeeklySummary other = aWeek();
  other.totalMinutes = 1;
  share.show(other, true);
  EXPECT_EQ(share.summary()->totalMinutes, 725);
  // The window as the X server shows it.
  serve(share, [n = 0]() mutable { return ++n > 5; });
  const fs::path look = shots / "pemma-recap-share-window.png";
  run({"/usr/bin/import", "-window", std::to_string(glfwGetX11Window(share.window())), look.string()});
  EXPECT_EQ(run({"/usr/bin/identify", "-format", "%wx%h", look.string()}), "440x540");
  ::unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace pemma
