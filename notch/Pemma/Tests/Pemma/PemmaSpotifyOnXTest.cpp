// The real `pemma` with the Spotify pill on and the stand-in client on a
// private session bus, clicked through XTest as a user clicks: the pill's
// own play and next reach the client without opening its card; a tap on
// the pill opens the card, and each of its controls reaches the client
// (its log of calls). Screenshots: build/screenshots/pemma-spotify-real-*.png.

#include <gtest/gtest.h>

#include <cstdio>

#include <OlvaneKit/Defaults.hpp>

#include "PemmaOnX.hpp"
#include "StandInPlayer.hpp"
#include "test_bus.hpp"

namespace {

using namespace pemma_test;

void result(const std::string& line) {
  std::printf("RESULT %s\n", line.c_str());
  std::fflush(stdout);
}

/// The middle of the card's play button: the widest run of its light disc
/// in the island's left half right of the mascot, in screen coordinates.
std::optional<std::pair<int, int>> playButton(PemmaOnX& pemma) {
  const Box island = pemma.shapeExtents(ShapeBounding);
  if (island.w <= 0) return std::nullopt;
  XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), island.x, island.y, island.w / 2, island.h);
  if (image == nullptr) return std::nullopt;
  std::optional<std::pair<int, int>> best;
  int widest = 0;
  for (int yy = 40; yy < island.h; ++yy)
    for (int xx = 130, run = 0; xx <= island.w / 2; ++xx) {
      const unsigned long p = xx < island.w / 2 ? XGetPixel(image, xx, yy) : 0;
      if (((p >> 16) & 255) > 235 && ((p >> 8) & 255) > 235 && (p & 255) > 235) {
        ++run;
        continue;
      }
      if (run > widest) widest = run, best = std::make_pair(island.x + xx - run / 2, island.y + yy);
      run = 0;
    }
  XDestroyImage(image);
  if (widest < 15) return std::nullopt;
  return best;
}

TEST(PemmaSpotifyOnXChild, Run) {
  if (tw_test::bus_child_role() != "spotify") GTEST_SKIP() << "runs only inside its private bus";
  PemmaOnX pemma;
  if (!pemma.x.ok()) return result("no X server");
  StandInClient client(pemma.home.path() / "client.log", "normal");
  if (!pemma.waitFor([&] { return client.saw("owned"); }, 60s)) return result("no client");
  pemma.writeDefaults(nlohmann::json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_spotify"])")}}}}.dump());
  if (!pemma.start()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s)) return result("no closed island");
  pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) return result("not opened");
  const Box island = pemma.shapeExtents(ShapeBounding);
  // The pill's own play and next, shown while the pointer is on it: they
  // reach the client and leave the card shown (Claude Code's) alone.
  struct HoverButton {
    const char* name;
    int x;
    const char* call;
  };
  for (const HoverButton& b : {HoverButton{"pill play", 449, "PlayPause"}, HoverButton{"pill next", 471, "Next"}}) {
    const int before = client.count(b.call);
    pemma.click(island.x + b.x, island.y + 72);
    const bool reached = pemma.waitFor([&] { return client.count(b.call) > before; }, 30s);
    std::this_thread::sleep_for(500ms);  // a frame or two: the card would have changed
    result(std::string(b.name) + (reached ? " reached" : " lost") + (playButton(pemma) ? ", card opened" : ""));
  }
  pemma.screenshot("pemma-spotify-real-pill.png", island.x - 20, 0, island.w + 40, island.h + 20);
  pemma.click(island.x + 400, island.y + 72);  // the pill's name: its card
  std::optional<std::pair<int, int>> play;
  pemma.waitFor([&] { return (play = playButton(pemma)).has_value(); }, 60s);
  pemma.screenshot("pemma-spotify-real-card.png", island.x - 20, 0, island.w + 40, island.h + 20);
  if (!play) return result("no card");
  result("card");
  const auto [px, py] = *play;
  struct Control {
    const char* name;
    int dx, dy;
    const char* call;  ///< the start of the client's log line
  };
  // The row: shuffle, previous, play, next, repeat; the cover at the top left.
  const Control controls[] = {
      {"play", 0, 0, "PlayPause"},         {"next", 28, 0, "Next"},
      {"previous", -28, 0, "Previous"},    {"shuffle", -54, 0, "Set Shuffle True"},
      {"repeat", 54, 0, "Set LoopStatus Playlist"}, {"artwork", -44, -53, "Raise"},
  };
  for (const Control& c : controls) {
    const int before = client.count(c.call);
    // A person's click: the button held a moment.
    pemma.x.move(px + c.dx, py + c.dy);
    std::this_thread::sleep_for(300ms);
    pemma.x.button(true);
    std::this_thread::sleep_for(150ms);
    pemma.x.button(false);
    const bool reached = pemma.waitFor([&] { return client.count(c.call) > before; }, 30s);
    result(std::string(c.name) + (reached ? " reached" : " lost"));
    pemma.waitFor([&] { return (play = playButton(pemma)).has_value(); }, 30s);  // the card again
  }
  pemma.screenshot("pemma-spotify-real-after.png", island.x - 20, 0, island.w + 40, island.h + 20);
}

TEST(PemmaSpotifyOnX, TheCardsControlsReachTheClient) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaSpotifyOnXChild.Run", "spotify", home.path(), std::chrono::seconds(300)),
            (std::vector<std::string>{"pill play reached", "pill next reached", "card", "play reached", "next reached", "previous reached", "shuffle reached",
                                      "repeat reached", "artwork reached"}));
}

}  // namespace
