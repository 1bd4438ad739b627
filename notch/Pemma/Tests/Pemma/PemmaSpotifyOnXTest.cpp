// The real `pemma` with the Spotify pill on and the stand-in client on a
// private session bus, clicked through XTest as a user clicks: the pill's
// own play and next reach the client without opening its card; a tap on
// the pill opens the card, and each of its controls reaches the client
// (its log of calls); the progress and volume lines move it; with no client
// the idle card gets or opens Spotify; spoken commands move the client and
// the card shows it. The desktop player's card, against mpv, drives it the
// same way. Screenshots: build/screenshots/pemma-spotify-real-*.png,
// pemma-spotify-voice-*.png and pemma-music-real-*.png. A mute left by a
// crash is given back by the next start, on a private PulseAudio server.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Music/MutePlan.hpp>

#include "MpvTracks.hpp"
#include "PemmaOnX.hpp"
#include "StandInPlayer.hpp"
#include "VoiceFifo.hpp"
#include "pulse_server.hpp"
#include "test_bus.hpp"

namespace {

using namespace pemma_test;

using tw_test::result;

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
  const int px = play->first, py = play->second;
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

/// The leftmost pixel of the card's light grey (a line's filled part) within
/// 8 rows of screen row `y`, between `from` and `to`, in screen coordinates.
std::optional<std::pair<int, int>> lightGreyFrom(PemmaOnX& pemma, int y, int from, int to) {
  XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), from, y - 8, to - from, 17);
  if (image == nullptr) return std::nullopt;
  std::optional<std::pair<int, int>> found;
  for (int xx = 0; xx < to - from && !found; ++xx)
    for (int yy = 0; yy < 17 && !found; ++yy) {
      const unsigned long p = XGetPixel(image, xx, yy);
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      if (std::abs(r - 0xC5) < 12 && std::abs(g - 0xC8) < 12 && std::abs(b - 0xCD) < 12)
        found = std::make_pair(from + xx, y - 8 + yy);
    }
  XDestroyImage(image);
  return found;
}

/// The last value the client's log gives `call` ("SetPosition <path> <us>",
/// "Set Volume <level>"), or nothing when it has no such line.
std::optional<std::string> lastArgument(const StandInClient& client, const std::string& call) {
  std::optional<std::string> last;
  for (const std::string& line : client.lines())
    if (line.starts_with(call + " ")) last = line.substr(line.rfind(' ') + 1);
  return last;
}

TEST(PemmaSpotifyOnXChild, Lines) {
  if (tw_test::bus_child_role() != "spotify-lines") GTEST_SKIP() << "runs only inside its private bus";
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
  pemma.click(island.x + 400, island.y + 72);  // the pill's name: its card
  std::optional<std::pair<int, int>> play;
  pemma.waitFor([&] { return (play = playButton(pemma)).has_value(); }, 60s);
  if (!play) return result("no card");
  const int px = play->first, py = play->second;
  // The progress line about 20 px above the row, from about 30 px left of
  // the play button; the volume line at the row's right end, after repeat.
  // The card fades in: its lines show their own grey once it stands.
  std::optional<std::pair<int, int>> line, volumeLeft;
  pemma.waitFor([&] {
    line = lightGreyFrom(pemma, py - 20, px - 45, px + 60);
    volumeLeft = lightGreyFrom(pemma, py, px + 54 + 12, island.x + island.w / 2 + 40);
    return line && volumeLeft;
  }, 30s);
  pemma.screenshot("pemma-spotify-real-lines.png", island.x - 20, 0, island.w + 40, island.h + 20);
  if (!line || !volumeLeft) return result("no lines near " + std::to_string(px - island.x) + "," + std::to_string(py - island.y) + " island " + std::to_string(island.x) + "," + std::to_string(island.y));
  result("card");
  // A person's click: the button held a moment.
  const auto press = [&](int atX, int atY) {
    pemma.x.move(atX, atY);
    std::this_thread::sleep_for(300ms);
    pemma.x.button(true);
    std::this_thread::sleep_for(150ms);
    pemma.x.button(false);
  };
  // Far along the progress line (the item stands at 42 s of 213 s): a seek
  // past two minutes.
  press(line->first + 100, line->second);
  std::optional<std::string> seekedTo;
  pemma.waitFor([&] { return (seekedTo = lastArgument(client, "SetPosition")).has_value(); }, 30s);
  result(!seekedTo ? "seek lost" : std::stoll(*seekedTo) > 120'000'000 ? "seek reached" : "seek to " + *seekedTo);
  // Three quarters along the 44 px volume line.
  pemma.waitFor([&] { return playButton(pemma).has_value(); }, 30s);
  press(volumeLeft->first + 33, volumeLeft->second);
  std::optional<std::string> level;
  const auto threeQuarters = [&] { return level && std::abs(std::stod(*level) - 0.75) <= 0.05; };
  pemma.waitFor([&] { return (level = lastArgument(client, "Set Volume")), threeQuarters(); }, 30s);
  result(!level ? "volume lost" : threeQuarters() ? "volume at three quarters" : "volume " + *level);
  pemma.screenshot("pemma-spotify-real-lines-after.png", island.x - 20, 0, island.w + 40, island.h + 20);
}

/// How long the card's light grey (a line's filled part) runs in the rows
/// from screen row `y` down 4, between `from` and `to`: its longest row.
int lightGreyLength(PemmaOnX& pemma, int y, int from, int to) {
  XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), from, y, to - from, 4);
  if (image == nullptr) return -1;
  int longest = 0;
  for (int yy = 0; yy < 4; ++yy) {
    int n = 0;
    for (int xx = 0; xx < to - from; ++xx) {
      const unsigned long p = XGetPixel(image, xx, yy);
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      n += std::abs(r - 0xC5) < 12 && std::abs(g - 0xC8) < 12 && std::abs(b - 0xCD) < 12;
    }
    longest = std::max(longest, n);
  }
  XDestroyImage(image);
  return longest;
}

// Voice drives the player the card shows: "volume 30" and "next song",
// said through the program's command FIFO, reach the client, and the card
// (opened again after the answer) shows the new volume and the new item's
// start.
TEST(PemmaSpotifyOnXChild, Voice) {
  if (tw_test::bus_child_role() != "spotify-voice") GTEST_SKIP() << "runs only inside its private bus";
  PemmaOnX pemma;
  if (!pemma.x.ok()) return result("no X server");
  StandInClient client(pemma.home.path() / "client.log", "normal");
  if (!pemma.waitFor([&] { return client.saw("owned"); }, 60s)) return result("no client");
  pemma.writeDefaults(nlohmann::json{{"voiceLanguage", "en"},
                                     {"voiceLanguageOfferDone", true},
                                     {"voiceSpeakEnabled", false},
                                     {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_spotify"])")}}}}
                          .dump());
  const fs::path fifo = pemma.home.path() / "voice.fifo";
  if (auto failed = startWithFifo(pemma, fifo); !failed.empty()) return result(failed);
  // The card, as a user opens it: the island, then the pill's name.
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s)) return result("no closed island");
  pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) return result("not opened");
  const Box island = pemma.shapeExtents(ShapeBounding);
  pemma.click(island.x + 400, island.y + 72);
  // Its play button, and its lines once it stands (it fades in): progress
  // about 20 px above the row, volume at the row's right end.
  std::optional<std::pair<int, int>> play, progress, volume;
  pemma.waitFor([&] {
    // Left of the middle: the open island's mascot, drawn in the middle
    // before the pills come, has white rays as wide.
    if (!(play = playButton(pemma)) || play->first - island.x > 215) return false;
    progress = lightGreyFrom(pemma, play->second - 20, play->first - 45, play->first + 60);
    volume = lightGreyFrom(pemma, play->second, play->first + 54 + 12, island.x + island.w / 2 + 40);
    return progress && volume;
  }, 60s);
  if (!play || !progress || !volume) return result("no card");
  const int px = play->first, py = play->second;
  // The card again after the answer to a command: shown where it was, or
  // opened anew once the island has closed.
  const auto cardAgain = [&] {
    const auto shown = [&] {
      const auto at = playButton(pemma);
      return at && std::abs(at->first - px) <= 4 && std::abs(at->second - py) <= 4;
    };
    pemma.waitFor([&] { return !shown(); }, 30s);  // the answer takes the card's place
    pemma.waitFor([&] { return shown() || pemma.shapeExtents(ShapeBounding).w == 240; }, 60s);
    if (shown()) return true;
    pemma.click(800, 12);
    pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 30s);
    pemma.click(island.x + 400, island.y + 72);
    return pemma.waitFor(shown, 30s);
  };
  const auto volumeShown = [&] { return lightGreyLength(pemma, volume->second - 1, volume->first, volume->first + 50); };
  const auto progressShown = [&] { return lightGreyLength(pemma, progress->second - 1, progress->first, island.x + island.w - 20); };
  int volumeBefore = -1;
  pemma.waitFor([&] { return (volumeBefore = volumeShown()) >= 18 && volumeBefore <= 26; }, 30s);
  const int progressBefore = progressShown();
  result(volumeBefore >= 18 && volumeBefore <= 26 ? "card at half volume" : "card volume " + std::to_string(volumeBefore));
  pemma.screenshot("pemma-spotify-voice-before.png", island.x - 20, 0, island.w + 40, island.h + 20);

  // 30 of the 44 px line's 100: about 13 px.
  if (!sayIntoFifo(fifo, pemma, "volume 30")) return result("the fifo was not read");
  result(pemma.waitFor([&] { return client.saw("Set Volume 0.3"); }, 60s) ? "volume reached" : "volume lost");
  int shown = -1;
  if (cardAgain()) pemma.waitFor([&] { return (shown = volumeShown()), std::abs(shown - 13) <= 3; }, 30s);
  result(std::abs(shown - 13) <= 3 ? "card shows the volume" : "card volume " + std::to_string(shown));
  pemma.screenshot("pemma-spotify-voice-volume.png", island.x - 20, 0, island.w + 40, island.h + 20);

  // The next item starts at its beginning: the progress line empties.
  const int nexts = client.count("Next");
  if (!sayIntoFifo(fifo, pemma, "play next song")) return result("the fifo was not read");
  result(pemma.waitFor([&] { return client.count("Next") > nexts; }, 60s) ? "next reached" : "next lost");
  if (cardAgain()) pemma.waitFor([&] { return (shown = progressShown()), shown >= 0 && shown < progressBefore / 4; }, 30s);
  result(progressBefore > 8 && shown >= 0 && shown < progressBefore / 4
             ? "card shows the new item"
             : "card progress " + std::to_string(progressBefore) + " then " + std::to_string(shown));
  pemma.screenshot("pemma-spotify-voice-next.png", island.x - 20, 0, island.w + 40, island.h + 20);
  ::kill(pemma.pid, SIGTERM);
  result("quit " + std::to_string(pemma.waitExit(60s)));
}

// Voice commands drive the client, and its card shows what they did.
TEST(PemmaSpotifyOnX, VoiceDrivesThePlayerTheCardShows) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaSpotifyOnXChild.Voice", "spotify-voice", home.path(), std::chrono::seconds(400)),
            (std::vector<std::string>{"card at half volume", "volume reached", "card shows the volume", "next reached",
                                      "card shows the new item", "quit 0"}));
}

TEST(PemmaSpotifyOnXChild, Idle) {
  if (tw_test::bus_child_role() != "spotify-idle") GTEST_SKIP() << "runs only inside its private bus";
  PemmaOnX pemma;
  pemma.readTexts = true;
  if (!pemma.x.ok()) return result("no X server");
  // The card's text button, found by its words (the mascot beside it glows
  // in Spotify's green too): its left end, at its text's foot.
  const auto textButton = [&]() -> std::optional<std::pair<int, int>> {
    for (const char* label : {"Get Spotify", "Open Spotify"})
      if (const auto t = pemma.shown(label)) return std::make_pair(t->x, t->y + t->h);
    return std::nullopt;
  };
  // gio and xdg-open stand-ins that write down how they were called.
  const fs::path bin = pemma.home.path() / "bin", launches = pemma.home.path() / "launches.log";
  fs::create_directories(bin);
  for (const char* name : {"gio", "xdg-open"}) {
    std::ofstream(bin / name) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << launches.string() << "'\n";
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  pemma.extraEnv.push_back({"PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")});
  const auto launched = [&] {
    std::vector<std::string> out;
    std::ifstream in(launches);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  pemma.writeDefaults(nlohmann::json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_spotify"])")}}}}.dump());
  if (!pemma.start()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s)) return result("no closed island");
  pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) return result("not opened");
  const Box island = pemma.shapeExtents(ShapeBounding);
  pemma.click(island.x + 400, island.y + 72);  // the pill: its card
  // Not installed: "Get Spotify" opens the download page.
  // The card fades and grows in: the button is clicked once it stands still, and once more if a
  // loaded program took the first click while still moving it.
  std::optional<std::pair<int, int>> button;
  const auto settledButton = [&] {
    std::optional<std::pair<int, int>> last;
    return pemma.waitFor([&] {
      button = textButton();
      const bool still = button && button->second > island.y + 90 && button == last;
      last = button;
      if (!still) std::this_thread::sleep_for(300ms);
      return still;
    }, 60s);
  };
  settledButton();
  pemma.screenshot("pemma-spotify-real-get.png", island.x - 20, 0, island.w + 40, island.h + 20);
  if (!button) return result("no Get Spotify");
  pemma.click(button->first + 12, button->second - 3);
  if (!pemma.waitFor([&] { return !launched().empty(); }, 30s) && settledButton()) {
    pemma.click(button->first + 12, button->second - 3);
    pemma.waitFor([&] { return !launched().empty(); }, 60s);
  }
  result(launched().empty() ? "nothing opened" : launched().back());
  // Installed (its desktop file appears), not running: "Open Spotify" launches it.
  const fs::path entry = pemma.home.path() / "data/applications/spotify.desktop";
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Spotify\nExec=spotify %U\n";
  pemma.x.move(island.x + 200, island.y + 60);  // the pointer moves: a frame reads the entry
  std::this_thread::sleep_for(500ms);
  pemma.waitFor([&] { return (button = textButton()) && pemma.shown("Open Spotify"); }, 30s);
  pemma.screenshot("pemma-spotify-real-open.png", island.x - 20, 0, island.w + 40, island.h + 20);
  if (!button) return result("no Open Spotify");
  const std::size_t before = launched().size();
  pemma.click(button->first + 12, button->second - 3);
  pemma.waitFor([&] { return launched().size() > before; }, 30s);
  result(launched().size() > before ? launched().back() : "nothing launched");
}

// Without the client: "Get Spotify" opens its download page; once its
// desktop file is there, "Open Spotify" launches it through gio.
TEST(PemmaSpotifyOnX, TheIdleCardGetsOrOpensSpotify) {
  tw_test::TempHome home;
  const auto lines = tw_test::run_in_private_bus("PemmaSpotifyOnXChild.Idle", "spotify-idle", home.path(), std::chrono::seconds(300));
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "xdg-open https://www.spotify.com/download/");
  EXPECT_TRUE(lines[1].starts_with("gio launch /") && lines[1].ends_with("/data/applications/spotify.desktop")) << lines[1];
}

// The progress and volume lines, clicked as a person clicks, move the client.
TEST(PemmaSpotifyOnX, TheCardsLinesSeekAndSetTheVolume) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaSpotifyOnXChild.Lines", "spotify-lines", home.path(), std::chrono::seconds(300)),
            (std::vector<std::string>{"card", "seek reached", "volume at three quarters"}));
}

TEST(PemmaSpotifyOnX, TheCardsControlsReachTheClient) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaSpotifyOnXChild.Run", "spotify", home.path(), std::chrono::seconds(300)),
            (std::vector<std::string>{"pill play reached", "pill next reached", "card", "play reached", "next reached", "previous reached", "shuffle reached",
                                      "repeat reached", "artwork reached"}));
}

// ---------------------------------------------------------------------------
// The desktop's own player: mpv with its MPRIS script, read back by playerctl.

/// The middle of the music card's red play glyph: the lowest rows of its
/// red in the island's left half, right of the mascot.
std::optional<std::pair<int, int>> redPlay(PemmaOnX& pemma) {
  const Box island = pemma.shapeExtents(ShapeBounding);
  if (island.w <= 0) return std::nullopt;
  XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), island.x, island.y, island.w / 2, island.h);
  if (image == nullptr) return std::nullopt;
  int lowest = -1, sumX = 0, n = 0;
  for (int yy = island.h - 1; yy >= 40; --yy) {
    for (int xx = 100; xx < island.w / 2; ++xx) {
      const unsigned long p = XGetPixel(image, xx, yy);
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      if (r > 200 && g < 90 && b > 40 && b < 120) {
        if (lowest < 0) lowest = yy;
        if (yy > lowest - 10) sumX += xx, ++n;
      }
    }
    if (lowest >= 0 && yy < lowest - 10) break;
  }
  XDestroyImage(image);
  if (n < 6) return std::nullopt;
  return std::make_pair(island.x + sumX / n, island.y + lowest - 5);
}

TEST(PemmaMusicOnXChild, Run) {
  if (tw_test::bus_child_role() != "music-mpv") GTEST_SKIP() << "runs only inside its private bus";
  PemmaOnX pemma;
  if (!pemma.x.ok()) return result("no X server");
  const fs::path one = pemma.home.path() / "one.mp3", two = pemma.home.path() / "two.mp3";
  if (!makeTrack(one, "First Light", "Band") || !makeTrack(two, "Second Wind", "Band")) return result("no tracks");
  auto mpv = platform::process::spawn_detached({.argv = {"mpv", "--no-config", "--no-video", "--ao=null", "--pause",
                                                         "--loop-playlist=inf", "--script=/usr/lib/mpv-mpris/mpris.so",
                                                         one.string(), two.string()}});
  if (!mpv) return result("no mpv");
  struct Ended {
    pid_t pid;
    ~Ended() {
      platform::process::kill_group(pid);
      waitpid(pid, nullptr, 0);
    }
  } ended{*mpv};
  if (!pemma.waitFor([&] { return playerctl({"metadata", "title"}) == "First Light"; }, 60s)) return result("mpv not on the bus");
  pemma.writeDefaults(nlohmann::json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_music"])")}}}}.dump());
  if (!pemma.start()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s)) return result("no closed island");
  pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) return result("not opened");
  const Box island = pemma.shapeExtents(ShapeBounding);
  pemma.click(island.x + 400, island.y + 72);  // the pill's name: its card
  std::optional<std::pair<int, int>> play;
  pemma.waitFor([&] { return (play = redPlay(pemma)).has_value() && play->second > island.y + 100; }, 60s);
  pemma.screenshot("pemma-music-real-card.png", island.x - 20, 0, island.w + 40, island.h + 20);
  if (!play) return result("no card");
  result("card");
  const int px = play->first, py = play->second;
  struct Control {
    const char* name;
    int dx;
    std::vector<std::string> read;
    const char* want;
  };
  const Control controls[] = {
      {"play", 0, {"status"}, "Playing"},
      {"next", 24, {"metadata", "title"}, "Second Wind"},
      {"previous", -24, {"metadata", "title"}, "First Light"},
      {"pause", 0, {"status"}, "Paused"},
  };
  for (const Control& c : controls) {
    pemma.x.move(px + c.dx, py);
    std::this_thread::sleep_for(300ms);
    pemma.x.button(true);
    std::this_thread::sleep_for(150ms);
    pemma.x.button(false);
    std::string got;
    pemma.waitFor([&] { return (got = playerctl(c.read)) == c.want; }, 30s);
    result(std::string(c.name) + ": " + got);
  }
  pemma.screenshot("pemma-music-real-after.png", island.x - 20, 0, island.w + 40, island.h + 20);
}

// The desktop player's card: its play, next, previous and pause reach mpv.
TEST(PemmaMusicOnX, TheDesktopPlayersCardDrivesMpv) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaMusicOnXChild.Run", "music-mpv", home.path(), std::chrono::seconds(300)),
            (std::vector<std::string>{"card", "play: Playing", "next: Second Wind", "previous: First Light", "pause: Paused"}));
}

// ---------------------------------------------------------------------------
// The speakers muted while dictating, left muted by a crash: the next start
// of the real program gives them back.

TEST(PemmaMuteLeftoverChild, Run) {
  if (tw_test::bus_child_role() != "mute-leftover") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::PulseServer server;
  if (!server.ready()) return result("no PulseAudio");
  const auto pactl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "-s", server.server_address()});
    auto r = platform::process::run({.argv = args, .timeout = 10s});
    return r && r->ok() ? r->out : std::string("ERROR");
  };
  pactl({"load-module", "module-null-sink", "sink_name=phones"});
  pactl({"set-sink-mute", "voice_out", "1"});
  pactl({"set-sink-volume", "phones", "10%"});
  PemmaOnX pemma;
  if (!pemma.x.ok()) return result("no X server");
  const std::string leftover = pemma::encodeMuteChanges({{.uid = "voice_out", .muted = true},
                                                         {.uid = "phones", .volumes = {{0, 0.7f}}},
                                                         {.uid = "unplugged", .muted = true}});
  pemma.writeDefaults(nlohmann::json{{"flowMuteLeftover", {{"$data", pemma::base64Encode(leftover)}}}}.dump());
  if (!pemma.start()) return result("pemma did not start");
  const bool unmuted = pemma.waitFor([&] { return pactl({"get-sink-mute", "voice_out"}).find("no") != std::string::npos; }, 60s);
  const bool volume = pemma.waitFor([&] { return pactl({"get-sink-volume", "phones"}).find(" 70%") != std::string::npos; }, 60s);
  const auto stored = [&] {
    std::ifstream in(pemma.home.path() / "config" / "Pemma" / "defaults.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const bool cleared = pemma.waitFor([&] { return stored().find("flowMuteLeftover") == std::string::npos; }, 60s);
  result(std::string(unmuted ? "unmuted" : "still muted") + (volume ? ", volume back" : ", volume not back") +
         (cleared ? ", leftover cleared" : ", leftover kept"));
}

TEST(PemmaMuteLeftover, TheNextStartGivesTheSpeakersBack) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaMuteLeftoverChild.Run", "mute-leftover", home.path(), std::chrono::seconds(300)),
            (std::vector<std::string>{"unmuted, volume back, leftover cleared"}));
}

}  // namespace
