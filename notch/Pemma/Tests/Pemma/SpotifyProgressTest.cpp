// The Spotify card's progress line on the island's clock: it moves on at
// most twice a second while the item plays and asks the island for its
// next frame; paused, it stands and asks for nothing. The island draws
// again when the earliest request falls due.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Music/SpotifyCard.hpp>
#include <Pemma/Music/SpotifyController.hpp>

#include <OlvaneKit/Music/MprisProps.hpp>

#include <gtest/gtest.h>

#include "ControllerRig.hpp"
#include "ScreenFrames.hpp"
#include "drawn_text.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

struct SpotifyProgressRig : ::testing::Test {
  pemma_test::ScreenFrames frames;
  tw_test::TempHome home;
  double now = 100;
  MainQueue queue{[this] { return now; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  CardRegistry cards;
  IntegrationCard card;
  AgentTask task{.id = "integration_spotify", .name = "Spotify", .color = "#1DB954", .isIntegration = true};
  SpotifyController spotify{state, defaults, bus, queue, false, [](const CoverSource&) { return SpotifyCover{}; }};

  SpotifyProgressRig() {
    addSpotifyCards(cards);
    state.setActiveIntegrations({"integration_spotify"});
    state.tasks.push_back(task);
  }
  void query(const char* status) {
    spotify.applyQuery(MprisCallStatus::success,
                       {{.text = status}, {.text = "spotify:track:abc"}, {.text = "Title"}, {.text = "Band"},
                        {.text = "Album"}, {.number = 200000}, {.number = 75}, {.flag = false}, {.flag = false},
                        {.number = 40}, {.text = ""}});
  }
  /// One frame at `at`: whether it shows `elapsed`, and what the card asked for.
  std::optional<double> frameAt(double at, const char* elapsed) {
    now = at;
    frames.frame([&] {
      drawIntegrationCard(ImGui::GetWindowDrawList(), {0, 0}, {624, 112}, card, cards, task, state, bus, nullptr);
      return 0;
    });
    EXPECT_TRUE(tw_test::drew(elapsed)) << "at " << at << ": " << tw_test::drawn_text();
    return card.redrawIn;
  }
};

TEST_F(SpotifyProgressRig, WhilePlayingTheLineStepsTwiceASecondAndPausedItStands) {
  query("playing");
  EXPECT_NEAR(frameAt(100.0, "1:15").value_or(-1), 0.5, 1e-9);
  EXPECT_NEAR(frameAt(100.3, "1:15").value_or(-1), 0.2, 1e-9) << "a frame between steps keeps the shown date";
  EXPECT_NEAR(frameAt(101.2, "1:16").value_or(-1), 0.5, 1e-9);
  query("paused");
  EXPECT_FALSE(frameAt(105.0, "1:15").has_value()) << "paused: nothing asks for frames";
  EXPECT_FALSE(frameAt(300.0, "1:15").has_value());
}

TEST(IslandRedraw, TheEarliestRequestDrawsTheIslandOnceWhenDue) {
  ControllerRig rig;
  rig.island.redrawAfter(0.5);
  rig.island.redrawAfter(2.0);  // later: the earlier stands
  const int before = rig.surface.displays;
  rig.advance(0.4);
  EXPECT_EQ(rig.surface.displays, before);
  rig.advance(0.2);
  EXPECT_EQ(rig.surface.displays, before + 1);
  rig.advance(3);
  EXPECT_EQ(rig.surface.displays, before + 1) << "one request, one frame";
  rig.island.redrawAfter(1.0);
  rig.island.redrawAfter(0.25);  // sooner: replaces it
  rig.advance(0.3);
  EXPECT_EQ(rig.surface.displays, before + 2);
  rig.advance(2);
  EXPECT_EQ(rig.surface.displays, before + 2);
}

}  // namespace
}  // namespace pemma
