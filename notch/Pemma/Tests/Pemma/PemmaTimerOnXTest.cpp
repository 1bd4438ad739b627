// The real `pemma` on a private X server with the Raruridida pill on, its
// timer driven through the card's own buttons by XTest clicks: the pill's
// card says it is ready with its filled Start; Start sets the clock running
// (its time changes on screen) with Pause and Stop in place of Start; Pause
// holds the time still; Stop brings Start back.
// Screenshots: build/screenshots/pemma-timer-*.png.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <future>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>

#include "HookedPemma.hpp"
#include "pulse_server.hpp"

namespace {

using namespace pemma_test;
using namespace std::chrono_literals;

constexpr unsigned ACCENT = 0x0EA5E9;  // the pill's own colour, the filled button's

bool nearTo(unsigned long p, unsigned want, int by = 12) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((p >> shift) & 255) - int((want >> shift) & 255)) >= by) return false;
  return true;
}
int lightness(unsigned long p) { return int(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)); }

struct TimerOnScreen : HookedPemma {
  Box island;
  /// After the greeting: the island opened, the timer's pill tapped until its card says "Ready",
  /// Start pressed until it says "Pause". "" when done, else what did not come.
  std::string openTheCardAndStart() {
    if (!waitFor([&] { return islandIs(240, 24); }, 60s)) return "the greeting never ended";
    click(800, 12);
    if (!waitFor([&] { return shapeExtents(ShapeBounding).w == 640; }, 60s)) return "the island did not open";
    island = shapeExtents(ShapeBounding);
    if (!waitFor([&] {
          if (shown("Ready")) return true;
          if (auto at = pillIn("Raruridida")) click(at->first, at->second);
          return waitFor([&] { return shown("Ready").has_value(); }, 2s);
        }, 60s))
      return "no Ready card\n" + shownList();
    if (!waitFor([&] {
          if (shown("Pause")) return true;
          if (auto start = shown("Start")) click(start->middle().first, start->middle().second);
          return waitFor([&] { return shown("Pause").has_value(); }, 2s);
        }, 60s))
      return "Start pressed, no Pause\n" + shownList();
    return "";
  }
  /// The card's texts and buttons, right of the mascot.
  Box card() const { return {island.x + 112, island.y + 40, island.w / 2 - 120, 80}; }
  /// The pixels of `area` as they are now.
  std::vector<unsigned long> pixels(Box area) {
    std::vector<unsigned long> out;
    XImage* image = quietImage(DefaultRootWindow(x.x()), area.x, area.y, area.w, area.h);
    if (image == nullptr) return out;
    for (int yy = 0; yy < area.h; ++yy)
      for (int xx = 0; xx < area.w; ++xx) out.push_back(XGetPixel(image, xx, yy));
    XDestroyImage(image);
    return out;
  }
  /// The filled (accent) button's pixels in the card (in the band of rows
  /// around `y` alone when given: the banner under it is in the accent
  /// too), and the rightmost of them (screen coordinates).
  std::pair<int, std::optional<std::pair<int, int>>> filled(std::optional<int> y = std::nullopt) {
    Box c = card();
    if (y) c = {c.x, *y - 6, c.w, 12};
    const auto all = pixels(c);
    int n = 0;
    std::optional<std::pair<int, int>> right;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (nearTo(all[i], ACCENT)) {
        ++n;
        const int xx = int(i % std::size_t(c.w)), yy = int(i / std::size_t(c.w));
        if (!right || xx > right->first - c.x) right = std::pair{c.x + xx, c.y + yy};
      }
    return {n, right};
  }
  /// The buttons on screen row `y` of the card, right to left: the middle of
  /// each run of the buttons' grey (or their text) between gaps of the card's
  /// black.
  std::vector<int> buttonsOnRow(int y) {
    const Box c = card();
    const auto row = pixels({c.x, y, c.w, 1});
    std::vector<int> middles;
    int end = -1, gap = 0;
    for (int xx = int(row.size()) - 1; xx >= 0; --xx) {
      const bool lit = lightness(row[std::size_t(xx)]) > 85;
      if (lit) {
        if (end < 0) end = xx;
        gap = 0;
      } else if (end >= 0 && ++gap >= 4) {
        if (end - (xx + gap) >= 12) middles.push_back(c.x + (xx + gap + end) / 2);
        end = -1;
      }
    }
    return middles;
  }
  /// Whether the card's time (left of the buttons) changes within `within`.
  bool timeMoves(std::chrono::milliseconds within) {
    const Box c = card();
    // Right of the mascot's rays, which move on their own.
    const Box clock{island.x + 128, c.y + 34, 50, 26};
    const auto before = pixels(clock);
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(250ms);
      if (pixels(clock) != before) return true;
    }
    return false;
  }
};

TEST(PemmaTimerOnX, TheCardsButtonsStartPauseAndStopTheTimer) {
  TimerOnScreen pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "Xvfb did not start";
  pemma.writeDefaults(
      nlohmann::json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_raruridida"])")}}}}.dump());
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s)) << "the greeting ends";
  pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) << "the island opens";
  pemma.island = pemma.shapeExtents(ShapeBounding);
  const Box island = pemma.island;
  const auto shot = [&](const std::string& name) {
    pemma.screenshot(name, island.x - 20, 0, island.w + 40, island.h + 20);
  };
  // The pill tapped (again while the island settles) until its card shows Start.
  const Box grid{island.x + island.w / 2, island.y + 36, island.w / 2 - 10, island.h - 40};
  std::optional<std::pair<int, int>> startAt;
  ASSERT_TRUE(pemma.waitFor([&] {
    const auto cells = pemma.pixels(grid);
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (nearTo(cells[i], ACCENT, 8)) {
        pemma.click(grid.x + int(i % std::size_t(grid.w)) + 3, grid.y + int(i / std::size_t(grid.w)) + 3);
        break;
      }
    std::this_thread::sleep_for(600ms);
    const auto [n, right] = pemma.filled();
    startAt = right;
    return n > 150;
  }, 60s)) << "the card's filled Start" << (shot("pemma-timer-ready.png"), "");
  shot("pemma-timer-ready.png");
  EXPECT_FALSE(pemma.timeMoves(1500ms)) << "ready: the time stands";

  // Start: the clock runs; Pause and Stop stand where Start was.
  const int row = startAt->second;
  ASSERT_TRUE(pemma.waitFor([&] {
    if (pemma.filled(row).first > 100) pemma.click(startAt->first - 8, row);
    std::this_thread::sleep_for(600ms);
    return pemma.filled(row).first < 20;
  }, 60s)) << "Start pressed";
  EXPECT_TRUE(pemma.timeMoves(5s)) << "running: the time counts down";
  std::vector<int> buttons;
  ASSERT_TRUE(pemma.waitFor([&] { return (buttons = pemma.buttonsOnRow(row)).size() >= 2; }, 30s))
      << "Pause and Stop" << (shot("pemma-timer-running.png"), "");
  shot("pemma-timer-running.png");

  // Pause (the left of the two): the time holds.
  pemma.click(buttons[1], row);
  EXPECT_TRUE(pemma.waitFor([&] { return !pemma.timeMoves(2500ms); }, 30s)) << "paused: the time stands";
  shot("pemma-timer-paused.png");

  // Stop (now beside Resume, the filled one): Start again.
  ASSERT_TRUE(pemma.waitFor([&] { return (buttons = pemma.buttonsOnRow(row)).size() >= 1; }, 30s));
  pemma.click(buttons[0], row);
  EXPECT_TRUE(pemma.waitFor([&] {
    const auto [n, right] = pemma.filled(row);
    return n > 100 && right && std::abs(right->first - startAt->first) <= 3;
  }, 30s)) << "stopped: Start is back" << (shot("pemma-timer-stopped.png"), "");
  shot("pemma-timer-stopped.png");
}

// A work phase of one minute, started from the card, ends while the island
// is closed: the island opens by itself on the card, now in its rest, and
// the phase's sound plays on the default sink (a private PulseAudio server's
// null sink, recorded). While it runs the grid's pill counts down.
TEST(PemmaTimerOnX, APhaseThatEndsOpensTheIslandOnItsCardWithASound) {
  tw_test::PulseServer sound;
  if (!sound.ready()) FAIL() << "no PulseAudio server (scripts/deps installs pulseaudio and pulseaudio-utils)";
  TimerOnScreen pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "Xvfb did not start";
  pemma.readTexts = true;
  pemma.writeDefaults(nlohmann::json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_raruridida"])")}}},
                                     {"rarurididaWorkMinutes", 1},
                                     {"rarurididaRestMinutes", 1},
                                     {"hotkeyEnabled", true}}
                          .dump());
  ASSERT_TRUE(pemma.start()) << pemma.log();
  ASSERT_EQ(pemma.openTheCardAndStart(), "");
  const auto started = std::chrono::steady_clock::now();
  // With another card looked at, the grid holds the timer's pill, which
  // counts down in place of its name: "00:5x" and on.
  const auto countingDown = [&] {
    for (const auto& t : pemma.shownTexts())
      if (t.text.size() == 5 && t.text.starts_with("00:") && t.x > pemma.island.x + pemma.island.w / 2) return true;
    return false;
  };
  EXPECT_TRUE(pemma.waitFor([&] {
    if (countingDown()) return true;
    if (auto at = pemma.pillIn("Claude Code")) pemma.click(at->first, at->second);
    return pemma.waitFor(countingDown, 2s);
  }, 60s)) << "the count-down\n" << pemma.shownList();

  // The island closed (its toggle; the pointer away, so no hover opens it),
  // the recording started after the start's own sound.
  pemma.x.move(800, 700);
  ASSERT_TRUE(pemma.waitFor([&] {
    if (pemma.islandIs(240, 24)) return true;
    pemma.chord({XK_Super_L, XK_Shift_L, XK_n});
    return pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 3s);
  }, 60s)) << "the island closes";
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(sound.record());
  EXPECT_LT(sound.loudest(), 200) << "no sound before the phase ends";

  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 150s))
      << "the island opens by itself when the work phase ends";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 55s) << "not before the minute is over";
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.shown("Raruridida · Rest") && pemma.shown("Pause"); }, 30s))
      << "the card, in its rest\n" << pemma.shownList();
  const Box island = pemma.shapeExtents(ShapeBounding);
  pemma.screenshot("pemma-timer-landing.png", island.x - 20, 0, island.w + 40, island.h + 20);
  EXPECT_TRUE(pemma.waitFor([&] { return sound.loudest() > 1000; }, 30s)) << "the phase's sound: " << sound.loudest();
}

// A work phase that ends while Claude Code's approval is on the island
// leaves the approval in place and badges the timer's pill instead: once
// the approval is answered, the island is back on Claude Code's card, and
// the grid shows the timer's pill with its green badge at its capsule's top
// right corner, right of its name.
TEST(PemmaTimerOnX, APhaseThatEndsBehindAnApprovalBadgesThePill) {
  TimerOnScreen pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "Xvfb did not start";
  pemma.readTexts = true;
  pemma.writeDefaults(nlohmann::json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_raruridida"])")}}},
                                     {"rarurididaWorkMinutes", 1},
                                     {"rarurididaRestMinutes", 5}}
                          .dump());
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_EQ(pemma.openTheCardAndStart(), "");
  const auto started = std::chrono::steady_clock::now();
  // Claude Code's card looked at, so the timer's pill stands in the grid.
  ASSERT_TRUE(pemma.waitFor([&] {
    if (pemma.shown("Hooks not installed")) return true;
    if (auto at = pemma.pillIn("Claude Code")) pemma.click(at->first, at->second);
    return pemma.waitFor([&] { return pemma.shown("Hooks not installed").has_value(); }, 2s);
  }, 60s)) << pemma.shownList();

  // Claude Code asks to run a command; its approval holds the island.
  const nlohmann::json bash = {{"hook_event_name", "PermissionRequest"},
                               {"session_id", "5d1e0c22-timer"},
                               {"tool_name", "Bash"},
                               {"tool_input", {{"command", "npm test"}}}};
  auto relayed = std::async(std::launch::async, [&] { return pemma.relay(bash); });
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shown("Allow").has_value(); }, 60s)) << pemma.shownList();
  // The phase ends behind it: the approval stays.
  std::this_thread::sleep_until(started + 65s);
  EXPECT_TRUE(pemma.shown("Allow")) << "the approval stays\n" << pemma.shownList();
  const Box shown = pemma.shapeExtents(ShapeBounding);
  pemma.screenshot("pemma-timer-behind-approval.png", shown.x - 20, 0, shown.w + 40, shown.h + 20);
  ASSERT_TRUE(pemma.waitFor([&] {
    if (relayed.wait_for(0s) == std::future_status::ready) return true;
    if (auto allow = pemma.shown("Allow")) pemma.click(allow->middle().first, allow->middle().second);
    return relayed.wait_for(2s) == std::future_status::ready;
  }, 60s)) << "the approval answered";
  EXPECT_NE(relayed.get().out.find("allow"), std::string::npos);

  // The overview: the timer's pill in the grid (another card is shown), with its badge.
  const auto badged = [&] {
    for (const auto& t : pemma.shownTexts())
      if (t.x > pemma.island.x + pemma.island.w / 2 && (t.text.starts_with("Raruridida") || t.text.starts_with("04:"))) {
        const auto pixels = pemma.pixels({t.x + t.w, t.y - 12, 140, 16});
        return std::count_if(pixels.begin(), pixels.end(), [](unsigned long p) { return nearTo(p, 0x22C55E, 24); }) > 30;
      }
    return false;
  };
  EXPECT_TRUE(pemma.waitFor([&] {
    if (badged()) return true;
    if (pemma.shapeExtents(ShapeBounding).w != 640) pemma.click(800, 12);
    return pemma.waitFor(badged, 2s);
  }, 60s)) << "the pill's badge\n" << pemma.shownList();
  const Box b = pemma.shapeExtents(ShapeBounding);
  pemma.screenshot("pemma-timer-badge.png", b.x - 20, 0, b.w + 40, b.h + 20);
}

}  // namespace
