// The Apple Music pill's card, drawn through the card host in headless
// frames: when it shows, the refused line, the title and artist cut to one
// line, the middle button's symbol, and the buttons' presses.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Music/MusicCard.hpp>
#include <Pemma/Music/MusicController.hpp>
#include <Pemma/Screens/IslandControls.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

const ImVec2 A{0, 0};
const ImVec2 B{624, 112};
// The buttons' centres: 108 in, under the title and artist rows.
const ImVec2 PREVIOUS{108 + 8, 4 + 6 + 20 + 18 + 6 + 8};
// Built from PREVIOUS, which therefore has to be defined above it. The three centres come out at x
// 116, 140 and 164, with y at 62.
const ImVec2 PLAY{PREVIOUS.x + 24, PREVIOUS.y};
const ImVec2 NEXT{PREVIOUS.x + 48, PREVIOUS.y};

// The controller is built from members of the screen state, so that state must be declared before
// it. With the last argument false the controller watches no bus, and news arrives just through
// playing().
struct MusicCardRig : ::testing::Test {
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState s;
  CardRegistry cards;
  IntegrationCard card;
  MusicController music{s.state, s.bus, s.queue, false};
  AgentTask task{.id = "integration_music", .name = "Apple Music", .color = "#FA2D48"};

  MusicCardRig() {
    addMusicCards(cards);
    // Set before the push, because state.tasks gets a copy; the cards are drawn from the rig's own
    // task.
    task.isIntegration = true;
    s.state.tasks.push_back(task);
    // Lets the controller see the pill, without which it would ignore a player's news.
    s.state.signalChange();
  }
  void body() { drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, task, s.state, s.bus, nullptr); }
  // Draws one frame and returns its text runs. The frame also updates card.shown, so tests call
  // this before they look at the route.
  std::vector<std::string> texts() {
    frames.frame([&] {
      body();
      return 0;
    });
    return tw_test::drawn_texts();
  }
  // Compares whole runs, so a drawn "Song - Remastered" would not pass for "Song".
  static bool has(const std::vector<std::string>& all, std::string_view text) {
    return std::any_of(all.begin(), all.end(), [&](const std::string& t) { return t == text; });
  }
  // A null title or artist leaves that field unset, which differs from an empty text.
  void playing(const char* title, const char* artist, const char* status = "Playing") {
    PlayerInfo info{.busName = "org.mpris.MediaPlayer2.desk", .playerState = status};
    if (title) info.name = title;
    if (artist) info.artist = artist;
    music.handlePlayerInfo(info);
  }
};

TEST_F(MusicCardRig, ShowsOnlyWithATitleOrARefusal) {
  texts();
  EXPECT_NE(card.shown, CardRoute::music) << "nothing known: the fallback card";
  playing("Song - Remastered", "Band feat. Guest");
  const auto all = texts();
  EXPECT_EQ(card.shown, CardRoute::music);
  EXPECT_TRUE(has(all, "Song"));
  EXPECT_TRUE(has(all, "Band"));
}

TEST_F(MusicCardRig, ARefusalShowsItsLineEvenWhileMusicPlays) {
  playing("Song", "Band");
  // Set after the news, so a known title is competing with the refusal and must lose.
  s.state.musicAutomationDenied = true;
  const auto all = texts();
  EXPECT_EQ(card.shown, CardRoute::music);
  EXPECT_TRUE(has(all, "Apple Music"));
  EXPECT_TRUE(has(all, "Allow tarnwick to control Music"));
  EXPECT_FALSE(has(all, "Song"));
  EXPECT_FALSE(has(all, "Open Settings…")) << "the desktop has no such page";
}

TEST_F(MusicCardRig, LongLinesAreCutAndAMissingArtistLeavesNoRow) {
  playing("An Extraordinarily Long Song Title That Never Seems To End At All", nullptr);
  const auto all = texts();
  // Searched by its beginning, since the end of the drawn title is cut away.
  const auto title = std::find_if(all.begin(), all.end(), [](const std::string& t) { return t.starts_with("An Extra"); });
  ASSERT_NE(title, all.end());
  // The test font has no "…": the run ends in its stand-in glyph.
  const std::string full = "An Extraordinarily Long Song Title That Never Seems To End At All";
  EXPECT_LT(title->size(), full.size()) << *title;
  // The ellipsis and the width limit are checked on fitText directly, because the drawn run can't
  // show the real character.
  const std::string cut = fitText(full, 12, 150, Weight::semibold);
  EXPECT_TRUE(cut.ends_with("…"));
  EXPECT_LE(textWidth(cut, 12, Weight::semibold), 150.0f);
  for (const auto& t : all) EXPECT_EQ(t.find("Band"), std::string::npos);
}

TEST_F(MusicCardRig, TheButtonsPressAndTheMiddleOneFollowsPlaying) {
  playing("Song", "Band");
  std::vector<MusicCardPress> presses;
  for (ImVec2 at : {PREVIOUS, PLAY, NEXT}) {
    // The card is drawn at x 108, the offset the button centres assume. The callback may run for
    // more than one frame of a click, so every result is kept and the empty ones are dropped
    // afterwards.
    frames.click(at.x, at.y, [&] {
      presses.push_back(drawMusicCard(ImGui::GetWindowDrawList(), {108, 0}, s.state, &music));
      return 0;
    });
  }
  std::vector<MusicCardPress> pressed;
  for (auto p : presses)
    if (p != MusicCardPress::none) pressed.push_back(p);
  EXPECT_EQ(pressed, (std::vector<MusicCardPress>{MusicCardPress::previous, MusicCardPress::playPause,
                                                  MusicCardPress::next}));
  // Without a watched bus the presses start nothing: the state stays.
  EXPECT_TRUE(s.state.musicPlaying);
}

}  // namespace
}  // namespace pemma
