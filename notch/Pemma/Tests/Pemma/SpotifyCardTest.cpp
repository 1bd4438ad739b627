// The Spotify pill's card, drawn through the card host in headless frames:
// its three states and their texts, the subtitle's parts, an advertisement,
// and the buttons' calls on the controller.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Music/MusicCard.hpp>
#include <Pemma/Music/SpotifyCard.hpp>
#include <Pemma/Music/MusicController.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <platform/window/png_io.hpp>
#include <Pemma/Music/SpotifyController.hpp>

#include <OlvaneKit/Music/NowPlaying.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include "ScreenFrames.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

// The card's box, 624 by 112 from the origin. The screenshot test draws its cards at the same
// size, only moved, so places inside the card are the same in both.
const ImVec2 A{0, 0};
const ImVec2 B{624, 112};

// Puts one Spotify card, its controller and a temporary home together. The controller is built on
// the state, defaults, bus and queue inside `s`, so `s` has to be declared before it. The XDG
// variables point into the temporary home, which keeps a Spotify installed on the real machine
// from changing which idle text appears; the destructor unsets them for the tests that follow.
struct SpotifyCardRig : ::testing::Test {
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState s;
  CardRegistry cards;
  IntegrationCard card;
  std::vector<std::string> opened;
  SpotifyController spotify{s.state, s.defaults, s.bus, s.queue, false};
  AgentTask task{.id = "integration_spotify", .name = "Spotify", .color = "#1DB954"};

  SpotifyCardRig() {
    addSpotifyCards(cards);
    task.isIntegration = true;
    // Addresses the card wants to open are collected here instead of reaching a browser.
    card.services.openWeb = [this](const std::string& url) { opened.push_back(url); };
    s.state.setActiveIntegrations({"integration_spotify"});
    s.state.tasks.push_back(task);
    ::setenv("XDG_DATA_HOME", (s.home.path() / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (s.home.path() / "none").c_str(), 1);
  }
  ~SpotifyCardRig() override {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
  }
  // Draws into the current ImGui window, so it works only inside a frame. `card` is kept between
  // frames, and its `shown` tells which card the host last chose.
  void body() { drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, task, s.state, s.bus, nullptr); }
  std::vector<std::string> texts() {
    frames.frame([&] {
      body();
      return 0;
    });
    return tw_test::drawn_texts();
  }
  void click(ImVec2 at) {
    frames.click(at.x, at.y, [&] {
      body();
      return 0;
    });
  }
  /// A drawn run holds `text` (texts on one line join into one run).
  static bool has(const std::vector<std::string>& all, std::string_view text) {
    return std::any_of(all.begin(), all.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
  }
  // Feeds the controller a player's reply as a list read by position, so the eleven values must
  // keep their order. The length is in milliseconds but the position, 75, is in seconds.
  void playing(const char* id, const char* artist, const char* album, double durationMs = 200000) {
    spotify.applyQuery(MprisCallStatus::success,
                       {{.text = "playing"}, {.text = id}, {.text = "Title"}, {.text = artist}, {.text = album},
                        {.number = durationMs}, {.number = 75}, {.flag = false}, {.flag = false}, {.number = 40},
                        {.text = ""}});
  }
};

TEST_F(SpotifyCardRig, IdleWithoutSpotifyOffersItsDownloadPage) {
  // The first frame comes before the click, so that the host has chosen the card.
  const auto all = texts();
  EXPECT_EQ(card.shown, CardRoute::spotify);
  for (const char* t : {"Spotify Integration", "Spotify not installed", "Get Spotify"}) EXPECT_TRUE(has(all, t)) << t;
  // The sums follow the card's layout and come to (128, 62), a point inside the button. If a
  // height or gap of the card changes, they must change with it.
  click({108 + 20, 4 + 6 + 16 + 6 + 2 + 14 + 6 + 2 + 6});
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.spotify.com/download/"});
}

TEST_F(SpotifyCardRig, IdleWithSpotifyInstalledOffersToOpenIt) {
  // A desktop entry in the data folder's applications marks Spotify as installed; a file with only
  // its header is enough for that.
  std::filesystem::create_directories(s.home.path() / "data/applications");
  std::ofstream(s.home.path() / "data/applications/spotify.desktop") << "[Desktop Entry]\n";
  const auto all = texts();
  EXPECT_TRUE(has(all, "Not playing"));
  EXPECT_TRUE(has(all, "Open Spotify"));
  EXPECT_FALSE(has(all, "Get Spotify"));
}

TEST_F(SpotifyCardRig, ARefusalWinsOverAKnownTrack) {
  playing("spotify:track:abc", "Band", "Album");
  // The refusal comes after a good reply, so the controller already knows a track. The card must
  // still ask for permission instead of showing the old title.
  spotify.applyQuery(MprisCallStatus::denied, {});
  const auto all = texts();
  EXPECT_TRUE(has(all, "Allow tarnwick to control Spotify"));
  EXPECT_FALSE(has(all, "Title"));
}

TEST_F(SpotifyCardRig, NowPlayingShowsTitleSubtitleAndTimes) {
  playing("spotify:track:abc", "Band", "Album");
  auto all = texts();
  EXPECT_TRUE(has(all, "Title"));
  EXPECT_TRUE(has(all, "Band · Album"));
  // 75 s played is 1:15; of the 200 s that leaves 125 s, shown as -2:05.
  EXPECT_TRUE(has(all, "1:15"));
  EXPECT_TRUE(has(all, "-2:05"));
  // The reply still carries the text "Title", but an id of the ad kind makes the card write its
  // own word for it. With artist and album empty there must be no separator either.
  playing("spotify:ad:1", "", "");
  all = texts();
  EXPECT_TRUE(has(all, "Advertisement"));
  EXPECT_FALSE(has(all, "Title"));
  for (const auto& t : all) EXPECT_EQ(t.find(" · "), std::string::npos) << "no subtitle line: " << t;
}

// The separator stands only between two parts, so one missing part leaves the other bare.
TEST(TrackSubtitle, JoinsWhatIsThere) {
  EXPECT_EQ(trackSubtitle("Band", "Album"), "Band · Album");
  EXPECT_EQ(trackSubtitle("Band", ""), "Band");
  EXPECT_EQ(trackSubtitle("", "Album"), "Album");
  EXPECT_EQ(trackSubtitle("", ""), "");
}

TEST_F(SpotifyCardRig, ShuffleAndRepeatFlipWhatTheyRead) {
  spotify.setRunningForTests(true);
  playing("spotify:track:abc", "Band", "Album");
  // The controls' row: 108 in, under the cover (4 + 6 + 36 + 7) and the progress line (12 + 4).
  const float cy = 4 + 6 + 36 + 7 + 12 + 4 + 10;
  // The shuffle button's middle, at (116, 79).
  click({108 + 8, cy});
  EXPECT_TRUE(spotify.shuffling);
  // Repeat lies four steps to the right in the row: 116 + 26 + 28 + 28 + 26 = 224.
  click({108 + 8 + 26 + 28 + 28 + 26, cy});
  EXPECT_TRUE(spotify.repeating);
  // No new reply came in between, so this click turns back the value that the first one set in the
  // controller.
  click({108 + 8, cy});
  EXPECT_FALSE(spotify.shuffling);
}


// The private X server is a member, so it is made after GlWindow's constructor but before gtest
// calls SetUp on the finished fixture.
class MusicCardsShot : public tw_test::GlWindow {
 protected:
  MusicCardsShot() : GlWindow(640, 260) {}
  tw_test::PrivateX x{"800x400x24"};
};

// Both cards on the island's dark card, drawn through the host: a playing
// Spotify item above, the desktop player's card below.
TEST_F(MusicCardsShot, BothCardsWhilePlaying) {
  pemma_test::ScreenState s;
  CardRegistry cards;
  addMusicCards(cards);
  addSpotifyCards(cards);
  IntegrationCard spotifyCard, musicCard;
  s.state.setActiveIntegrations({"integration_spotify", "integration_music"});
  AgentTask spotifyTask{.id = "integration_spotify", .name = "Spotify", .color = "#1DB954", .isIntegration = true};
  AgentTask musicTask{.id = "integration_music", .name = "Apple Music", .color = "#FA2D48", .isIntegration = true};
  s.state.tasks = {spotifyTask, musicTask};
  SpotifyController spotify(s.state, s.defaults, s.bus, s.queue, false);
  spotify.applyQuery(MprisCallStatus::success,
                     {{.text = "playing"}, {.text = "spotify:track:abc"}, {.text = "Midnight City - Remastered"},
                      {.text = "M83"}, {.text = "Hurry Up, We're Dreaming"}, {.number = 243000}, {.number = 75},
                      {.flag = true}, {.flag = false}, {.number = 40}, {.text = ""}});
  // A cover arrived: a red square with a light band, shown through the tile.
  auto cover = std::make_shared<platform::desktop::image_decode::RgbaImage>();
  // Four bytes a pixel, added row by row from the top, so the loops must run y outside and x
  // inside. The band covers the eight rows 28 to 35.
  cover->width = cover->height = 64;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool band = y >= 28 && y < 36;
      cover->rgba.insert(cover->rgba.end(), {std::uint8_t(band ? 250 : 220), std::uint8_t(band ? 240 : 30),
                                             std::uint8_t(band ? 230 : 40), 255});
    }
  // The reply's last text is empty, so the picture is handed to the controller directly.
  spotify.artwork = cover;
  MusicController music(s.state, s.bus, s.queue, false);
  music.handlePlayerInfo(PlayerInfo{.busName = "org.mpris.MediaPlayer2.desk", .playerState = "Playing",
                                    .name = "Teardrop", .artist = "Massive Attack"});
  std::vector<std::string> texts;
  // Enough frames for the cover's fade (a quarter of a second).
  for (int i = 0; i < 30; ++i) {
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({640, 260});
      ImGui::Begin("##cards", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      // The window itself has no background; the black fill gives the pixel checks below a known
      // dark ground.
      dl->AddRectFilled({0, 0}, {640, 260}, IM_COL32(0, 0, 0, 255));
      // Drawn 8 points in from the corner, so each place inside this card needs 8 added in both
      // directions when a pixel is read.
      drawIntegrationCard(dl, {8, 8}, {632, 120}, spotifyCard, cards, spotifyTask, s.state, s.bus, nullptr);
      drawIntegrationCard(dl, {8, 136}, {632, 248}, musicCard, cards, musicTask, s.state, s.bus, nullptr);
      ImGui::End();
    });
    // Overwritten in every round, so the checks see the texts of the last frame.
    texts = tw_test::drawn_texts();
  }
  const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  // Written ahead of the checks on routes, texts and pixels, so the picture is there to look at
  // when one of them fails.
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-music-cards.png", picture()).has_value());
  EXPECT_EQ(spotifyCard.shown, CardRoute::spotify);
  EXPECT_EQ(musicCard.shown, CardRoute::music);
  auto has = [&](std::string_view t) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& r) { return r.find(t) != std::string::npos; });
  };
  // The length of 243 s less 75 s played is 168 s, shown as -2:48. Only the start of the subtitle
  // is looked for, so one cut short for want of room still passes.
  for (const char* t : {"Midnight City", "M83 · Hurry Up", "1:15", "-2:48", "Teardrop", "Massive Attack"})
    EXPECT_TRUE(has(t)) << t;
  // The play button's light disc stands in the Spotify card's control row.
  bool disc = false;
  // Height 87 is the 79 of the controls' row plus the card's 8. The scan along the row needs just
  // one bright pixel, so the disc's exact place may vary.
  for (int x = 150; x < 260; ++x) disc = disc || (at(x, 8 + 4 + 6 + 36 + 7 + 12 + 4 + 10).r > 200);
  EXPECT_TRUE(disc);
  // The cover fills the 36-point tile at the card's left (108 in, 10 down).
  const auto inside = at(8 + 108 + 10, 8 + 4 + 6 + 8);
  // The pixel lies 8 points below the tile's top, about row 14 of the 64 in the cover and so above
  // the light band. The limits leave room around the cover's red 220 and green 30.
  EXPECT_GT(inside.r, 180);
  EXPECT_LT(inside.g, 80);
}

}  // namespace
}  // namespace pemma
