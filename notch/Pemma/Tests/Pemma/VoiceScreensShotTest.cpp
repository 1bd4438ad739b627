// The voice screens on the real renderer in a window on a private X server,
// saved as build/screenshots/pemma-voice-screens.png: listening with the
// hint, with words heard and with a pending question, and the result with
// a tick and with a cross; checked by their texts and colours.

#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/VoiceScreens.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "drawn_text.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

constexpr int WIDTH = 1300, HEIGHT = 440;
constexpr float ISLAND_W = 640, ISLAND_H = 130;

class VoiceShot : public tw_test::GlWindow {
 protected:
  VoiceShot() : GlWindow(WIDTH, HEIGHT) {}
  template <typename F>
  void screensFrame(F body) {
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(HEIGHT)});
      ImGui::Begin("##voice", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      body(ImGui::GetWindowDrawList());
      ImGui::End();
    });
  }
  tw_test::PrivateX x{"1400x500x24"};
};

template <typename F>
void island(ImDrawList* dl, ImVec2 at, F screen) {
  dl->AddRectFilled(at, {at.x + ISLAND_W, at.y + ISLAND_H}, IM_COL32(0, 0, 0, 255), 26);
  screen(ImVec2{at.x + 8, at.y + 8}, ImVec2{at.x + ISLAND_W - 8, at.y + ISLAND_H - 8});
}

TEST_F(VoiceShot, ListeningAndResultScreens) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  using Outcome = VoiceScreenResult::Outcome;
  const VoiceScreenResult question{Outcome::question, "", "Who should I write to?"};
  const VoiceScreenResult done{Outcome::success, "Claude is on the island.", ""};
  const VoiceScreenResult failed{Outcome::failure, "I did not catch that.", ""};
  screensFrame([&](ImDrawList* dl) {
    island(dl, {10, 10}, [&](ImVec2 a, ImVec2 b) { drawVoiceListening(dl, a, b, true, std::nullopt, "", 0); });
    island(dl, {660, 10}, [&](ImVec2 a, ImVec2 b) {
      drawVoiceListening(dl, a, b, true, std::nullopt, "open the mail and read me the newest message from anna please", 0.8);
    });
    island(dl, {10, 150}, [&](ImVec2 a, ImVec2 b) { drawVoiceListening(dl, a, b, false, question, "to anna", 0); });
    island(dl, {660, 150}, [&](ImVec2 a, ImVec2 b) { drawVoiceResult(dl, a, b, done); });
    island(dl, {10, 290}, [&](ImVec2 a, ImVec2 b) { drawVoiceResult(dl, a, b, failed); });
  });
  const auto texts = tw_test::drawn_texts();
  for (const char* t : {"Say your command", "Who should I write to?", "to anna", "Claude is on the island.",
                        "I did not catch that."})
    EXPECT_TRUE(std::find(texts.begin(), texts.end(), t) != texts.end()) << t;
  const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-voice-screens.png", picture()).has_value());
  // The tick's green and the cross's red.
  const auto tick = at(660 + 8 + 110 + 2, 150 + int(ISLAND_H) / 2 + 4);
  EXPECT_GT(tick.g, tick.r + 40);
  const auto cross = at(10 + 8 + 110 + 2, 290 + int(ISLAND_H) / 2 + 4);
  EXPECT_GT(cross.r, cross.g + 40);
}

}  // namespace
}  // namespace pemma
