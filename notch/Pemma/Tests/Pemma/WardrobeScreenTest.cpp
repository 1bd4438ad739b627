// The wardrobe's pills in headless frames: one row of thirteen icons with a
// free fourteenth column, the caption naming the pill under the pointer in
// the same frame, a click that chooses (and a click on the chosen pill that
// does nothing), and the preview gone with the screen.

#include <Pemma/Screens/WardrobeScreen.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>
#include <imgui.h>

#include "BareText.hpp"
#include "ScreenFrames.hpp"
#include "drawn_text.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

struct Wardrobe : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  WardrobeScreen screen;
  pemma_test::ScreenFrames frames;
  int emotes = 0;
  const ImVec2 a{0, 0}, b{640, 150};

  Wardrobe() {
    ImGui::GetIO().DisplaySize = {640, 150};
    bus.observe(lumkin::triggerEmote, [this](const BusObject& o) {
      if (std::holds_alternative<BotEmote>(o) && std::get<BotEmote>(o) == BotEmote::proud) ++emotes;
    });
  }
  bool body() {
    drawWardrobe(ImGui::GetWindowDrawList(), a, b, screen, state, bus);
    return false;
  }
  ImVec2 centre(std::size_t i) const {
    const ImVec2 at = wardrobePillOrigin(a, b, i);
    return {at.x + WARDROBE_PILL / 2, at.y + WARDROBE_PILL / 2};
  }
  bool drawn(std::string_view text) { return pemma_test::drawnBare(text).has_value(); }
};

TEST_F(Wardrobe, ThirteenIconPillsInOneRowOfFourteenColumns) {
  const ImVec2 first = wardrobePillOrigin(a, b, 0), last = wardrobePillOrigin(a, b, WARDROBE_PILLS - 1);
  EXPECT_EQ(first.y, last.y) << "one row";
  EXPECT_FLOAT_EQ(last.x - first.x, 12 * 35);
  // The empty fourteenth column still fits left of the right padding.
  EXPECT_LE(wardrobePillOrigin(a, b, 13).x + WARDROBE_PILL, b.x - 12 - 8);
  EXPECT_GE(first.x, a.x + 108 + 8);
  // The grid is centred in the space it is given.
  const float leftGap = first.x - (a.x + 108 + 8), rightGap = (b.x - 12 - 8) - (wardrobePillOrigin(a, b, 13).x + 30);
  EXPECT_NEAR(leftGap, rightGap, 1);
}

TEST_F(Wardrobe, TheCaptionNamesTheHoveredPillInTheSameFrame) {
  state.setTuffetOutfitSelection(Outfit::crown);
  pemma_test::settled(frames, [&] { return body(); });
  EXPECT_TRUE(drawn("Crown"));
  ImGui::GetIO().MousePos = centre(static_cast<std::size_t>(Outfit::witchHat));
  frames.frame([&] { return body(); });
  EXPECT_EQ(state.wardrobePreviewOutfit, Outfit::witchHat);
  EXPECT_EQ(state.resolvedOutfit(), Outfit::witchHat);
  EXPECT_TRUE(drawn("Witch hat")) << tw_test::drawn_text();
  // Off the pills: the preview ends and the choice shows again.
  ImGui::GetIO().MousePos = {-1000, -1000};
  frames.frame([&] { return body(); });
  EXPECT_FALSE(state.wardrobePreviewOutfit.has_value());
  EXPECT_EQ(state.resolvedOutfit(), Outfit::crown);
}

TEST_F(Wardrobe, AClickChoosesOnceAndLeavingEndsThePreview) {
  state.setTuffetOutfitSelection(Outfit::none);
  frames.click(centre(static_cast<std::size_t>(Outfit::scarf)).x, centre(static_cast<std::size_t>(Outfit::scarf)).y,
               [&] { return body(); });
  EXPECT_EQ(state.tuffetOutfitSelection(), Outfit::scarf);
  EXPECT_EQ(emotes, 1);
  // The chosen pill again: nothing posted.
  frames.click(centre(static_cast<std::size_t>(Outfit::scarf)).x, centre(static_cast<std::size_t>(Outfit::scarf)).y,
               [&] { return body(); });
  EXPECT_EQ(emotes, 1);
  // Hovering the bow, then the screen goes away: the bow comes off.
  ImGui::GetIO().MousePos = centre(static_cast<std::size_t>(Outfit::bow));
  frames.frame([&] { return body(); });
  EXPECT_EQ(state.resolvedOutfit(), Outfit::bow);
  leaveWardrobe(screen, state);
  EXPECT_EQ(state.resolvedOutfit(), Outfit::scarf);
  EXPECT_FALSE(screen.hoveredOutfit.has_value());
}

}  // namespace
}  // namespace pemma
