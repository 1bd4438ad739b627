// The weekly recap shared from its own card, in the real program: pemma
// started under Xvfb on a Monday morning (its clock set there with
// libfaketime) with last week's turns in its record; the card's
// "Share image" pressed through the X server opens the share window, whose
// Copy puts the 1080 × 1920 picture on the CLIPBOARD (read back with xclip)
// and whose Save writes it where the file picker (a recording stand-in for
// zenity) answered; on a 96-dpi desktop and on a 192-dpi one, laid out in
// the same points.

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "DesktopScale.hpp"
#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

/// Seconds of `iso` ("2026-12-22 10:00:00", UTC) since the record's reference date (1 Jan 2001).
double fileDate(const char* iso) {
  std::tm t{};
  ::strptime(iso, "%Y-%m-%d %H:%M:%S", &t);
  return double(::timegm(&t) - 978307200);
}

std::string output(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                   const fs::path& into = {}) {
  platform::process::Command c{.argv = argv, .env_set = env};
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  if (!r) return "ERROR " + r.error().text();
  if (!into.empty()) std::ofstream(into, std::ios::binary) << r->out;
  return r->out;
}

/// The program on a desktop of `desktop`'s scale, started on a Monday
/// morning with last week's turns in its record.
struct RecapDesk {
  const Desktop& desktop;
  PemmaOnX on{desktop.screen()};

  /// The share window: the program's other mapped window, 440 points wide
  /// at `scale`.
  std::optional<Box> shareWindow(int scale) {
    Display* d = on.x.x();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::optional<Box> found;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return found;
    for (unsigned i = 0; i < n && !found; ++i) {
      auto pids = on.property(children[i], "_NET_WM_PID", XA_CARDINAL);
      XWindowAttributes a{};
      if (pids.empty() || pids[0] != on.pid || children[i] == on.island) continue;
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width != 440 * scale)
        continue;
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(d, children[i], DefaultRootWindow(d), 0, 0, &x, &y, &child);
      found = Box{x, y, a.width, a.height};
    }
    if (children) XFree(children);
    return found;
  }
};

// On a 96-dpi desktop and on a 192-dpi one: the share window is 440 by 540
// points (twice the pixels there), its buttons' titles stand at the same
// points under the preview, inked twice as tall, and the pointer finds them
// at twice the pixels. Opened on a 96-dpi desktop whose setting then says
// 192, the open window grows to those pixels, draws "Save…" from glyphs
// rasterised again (the picture of the window opened at 192 dpi) and its
// buttons answer there.
TEST(PemmaRecapShare, TheCardsShareButtonOpensThePictureWithCopyAndSave) {
  if (!fs::exists(FAKETIME_LIBRARY)) FAIL() << "no libfaketime to start on a Monday (scripts/deps installs faketime)";
  struct Seen {
    PemmaOnX::ShownText copy, save;
    Ink ink;  ///< "Save…"'s (light on dark) on the screen
  };
  std::vector<Seen> seen;
  for (const Desktop& desktop : {AT_96, AT_192, TO_192}) {
    SCOPED_TRACE(desktop.name);
    const int s = desktop.scale, first = desktop.startScale();
    RecapDesk desk{desktop};
    PemmaOnX& on = desk.on;
    ASSERT_TRUE(on.x.ok()) << "no X server";
    ASSERT_TRUE(mergeResources(on, desktop.resources)) << NO_XRDB;
    on.keepWindowTexts();
    // Last week (Monday 21 to Sunday 27 December 2026): three turns in two projects.
    json turns = json::array();
    auto turn = [&](const char* project, const char* start, const char* end, int files) {
      turns.push_back({{"pillId", "claude-1"}, {"project", project}, {"start", fileDate(start)}, {"end", fileDate(end)},
                       {"filesChanged", files}, {"linesAdded", 120}, {"linesRemoved", 30}, {"commandsRun", 4},
                       {"questions", 0}});
    };
    turn("tarnwick", "2026-12-22 10:00:00", "2026-12-22 11:30:00", 6);
    turn("tarnwick", "2026-12-23 14:00:00", "2026-12-23 14:45:00", 3);
    turn("pemma", "2026-12-24 09:00:00", "2026-12-24 09:20:00", 2);
    fs::create_directories(on.home.path() / "data/Pemma");
    std::ofstream(on.home.path() / "data/Pemma/recap.json")
        << json{{"turns", turns}, {"decisions", json::array()}, {"schemaVersion", 1}}.dump();
    on.writeDefaults("{}");
    // Save's file picker: it records what it was asked and names a file.
    const fs::path bin = on.home.path() / "bin", chosen = on.home.path() / "week.png";
    fs::create_directories(bin);
    std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (on.home.path() / "zenity-args").string()
                                  << "\"\necho '" << chosen.string() << "'\n";
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    on.extraEnv.insert(on.extraEnv.end(), {{"TZ", "UTC"},
                                           {"LD_PRELOAD", FAKETIME_LIBRARY},
                                           {"FAKETIME", "@2026-12-28 09:00:00"},
                                           {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                                           {"PATH", bin.string() + ":/usr/bin:/bin"}});
    ASSERT_TRUE(on.start()) << on.log();
    ASSERT_TRUE(on.waitFor([&] { return on.log().find("[Recap] weekly recap shown for") != std::string::npos; }, 60s))
        << on.log();
    std::optional<std::pair<int, int>> share;
    ASSERT_TRUE(on.waitFor([&] { return (share = on.primaryButton()).has_value(); }, 30s)) << "the card shows Share image";
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(on.screenshot(std::string("pemma_recap_card_") + desktop.name + ".png",
                              DisplayWidth(on.x.x(), DefaultScreen(on.x.x())) / 2 - 400 * first, 0, 800 * first,
                              260 * first))
        << on.shotError;
    share = on.primaryButton();
    ASSERT_TRUE(share);
    on.click(share->first, share->second);

    std::optional<Box> window;
    ASSERT_TRUE(on.waitFor([&] { return (window = desk.shareWindow(first)).has_value(); }, 30s))
        << "the share window opens";
    const auto isAt = [&](int scale) { return (window = desk.shareWindow(scale)) && window->h == 540 * scale; };
    const std::string changed = changeWhileOpen(on, desktop, isAt);
    ASSERT_EQ(changed, "");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->h, 540 * s);
    // Its buttons' titles, every glyph its own ("…" too), under the 380-point preview.
    Seen now;
    ASSERT_TRUE(on.waitFor([&] {
      const auto texts = on.textsOf("recap");
      const auto copy = textReading(texts, "Copy image"), save = textReading(texts, "Save\u2026");
      if (!copy || !save) return false;
      now.copy = *copy;
      now.save = *save;
      return true;
    }, 30s)) << textList(on.textsOf("recap"));
    for (const PemmaOnX::ShownText* t : {&now.copy, &now.save})
      EXPECT_TRUE(t->x >= 0 && t->x + t->w <= 440 && t->y >= 20 + 380 && t->y + t->h <= 540)
          << "\"" << t->text << "\" at " << t->x << "," << t->y << " (" << t->w << "x" << t->h
          << " points) is outside the window or over the preview";
    std::this_thread::sleep_for(1s);  // the picture drawn once, off screen
    now.ink = steadyInk(on, onScreen(grown(now.save), window->x, window->y, s));
    EXPECT_GT(now.ink.h, 0) << "Save… is not on the screen";
    seen.push_back(now);
    ASSERT_TRUE(on.screenshot(std::string("pemma_recap_share_from_card_") + desktop.name + ".png", window->x, window->y,
                              window->w, window->h))
        << on.shotError;
    // Copy, left of the middle under the preview.
    const std::vector<std::pair<std::string, std::string>> display{{"DISPLAY", on.x.display()}};
    const fs::path pasted = on.home.path() / "pasted.png";
    on.click(window->x + s * (440 / 2 - 30), window->y + s * (20 + 380 + 16 + 8));
    ASSERT_TRUE(on.waitFor([&] {
      output({"/usr/bin/xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, display, pasted);
      return output({"/usr/bin/identify", "-format", "%m %wx%h", pasted.string()}, {}) == "PNG 1080x1920";
    }, 30s)) << "the CLIPBOARD holds the picture";
    // Save, right of the middle.
    on.click(window->x + s * (440 / 2 + 50), window->y + s * (20 + 380 + 16 + 8));
    ASSERT_TRUE(on.waitFor([&] {
      return output({"/usr/bin/identify", "-format", "%m %wx%h", chosen.string()}, {}) == "PNG 1080x1920";
    }, 30s)) << on.log();
    std::ifstream args(on.home.path() / "zenity-args");
    const std::string zenity((std::istreambuf_iterator<char>(args)), {});
    EXPECT_NE(zenity.find("--save"), std::string::npos) << zenity;
    EXPECT_NE(zenity.find("olvane-weekly-recap.png"), std::string::npos) << zenity;
    ::kill(on.pid, SIGTERM);
    EXPECT_EQ(on.waitExit(30s), 0) << on.log();
  }
  ASSERT_EQ(seen.size(), 3u);
  const Seen &plain = seen[0], &doubled = seen[1], &changed = seen[2];
  for (const Seen* other : {&doubled, &changed})
    for (auto title : {&Seen::copy, &Seen::save}) {
      EXPECT_NEAR((other->*title).x, (plain.*title).x, 1) << (plain.*title).text;
      EXPECT_NEAR((other->*title).y, (plain.*title).y, 1) << (plain.*title).text;
      EXPECT_NEAR((other->*title).h, (plain.*title).h, 1) << (plain.*title).text;
    }
  EXPECT_TRUE(twiceTheInk(plain.ink, doubled.ink));
  EXPECT_GE(alike(changed.ink, doubled.ink), 0.9) << "\"Save…\" after the change is not the one drawn at 192 dpi";
}

}  // namespace
