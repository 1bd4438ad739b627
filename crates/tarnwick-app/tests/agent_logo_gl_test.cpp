// The agent logos in a real GL context under Xvfb, through the window's own
// renderer and librsvg: every kind at the sizes the interface asks for, read
// back from the framebuffer, checked at known spots and saved as
// <build>/screenshots/agent-logos.png to be looked at.

#include <tarnwick_app/shell/agent_logo.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <thread>

#include <platform/window/gl_render.hpp>
#include "gl_window.hpp"
#include <platform/window/png_io.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::agent_logo {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;

constexpr int W = 480, H = 200;
constexpr ImU32 BACKGROUND = IM_COL32(32, 32, 36, 255);

// The sizes the interface draws logos at (sidebar rows, the top bar, a larger one).
constexpr float SIZES[] = {16, 26, 48};

ImVec2 centre_of(int kind, int row) { return ImVec2(30 + 50.0f * float(kind), 30 + 60.0f * float(row)); }

class AgentLogoGl : public tw_test::GlWindow {
 protected:
  AgentLogoGl() : GlWindow(W, H) {}

  void SetUp() override {
    GlWindow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    set_backend({platform::window::gl_render::upload_alpha, platform::window::gl_render::free_texture, rasterise});
  }

  void TearDown() override {
    set_backend({});
    GlWindow::TearDown();
  }

  // Draws every kind in every size on the background.
  void draw_all() {
    frame([&](ImDrawList* d) {
      d->AddRectFilled(ImVec2(0, 0), ImVec2(W, H), BACKGROUND);
      for (int row = 0; row < 3; ++row)
        for (std::size_t k = 0; k < tarnwick_core::model::ALL_AGENTS.size(); ++k)
          show(d, tarnwick_core::model::ALL_AGENTS[k], centre_of(int(k), row), SIZES[row]);
    });
  }
};

// The tint over the background, as the blend gives it.
std::array<int, 3> over_background(ImU32 tint) {
  ImVec4 t = ImGui::ColorConvertU32ToFloat4(tint), b = ImGui::ColorConvertU32ToFloat4(BACKGROUND);
  auto mix = [&](float c, float under) { return int(std::lround((c * t.w + under * (1 - t.w)) * 255)); };
  return {mix(t.x, b.x), mix(t.y, b.y), mix(t.z, b.z)};
}

TEST_F(AgentLogoGl, EveryKindIsDrawnAtEverySize) {
  theme::set(theme::UiTheme::Solar);
  // The glyphs come from a worker: frames until every glyph's centre is drawn.
  auto glyph_centres_drawn = [&] {
    for (int row = 0; row < 3; ++row)
      for (std::size_t k = 0; k < tarnwick_core::model::ALL_AGENTS.size(); ++k) {
        if (!glyph_of(tarnwick_core::model::ALL_AGENTS[k])) continue;
        ImVec2 c = centre_of(int(k), row);
        if (at(int(c.x), int(c.y)).r == 32) return false;
      }
    return true;
  };
  for (int i = 0; i < 400; ++i) {
    draw_all();
    if (glyph_centres_drawn()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  platform::window::png_io::Image image = picture();
  fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
  ASSERT_TRUE(platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / "agent-logos.png", image));

  const std::array<int, 3> muted = over_background(theme::current().text_muted.u32());
  const std::array<int, 3> back = over_background(BACKGROUND);
  for (int row = 0; row < 3; ++row) {
    const float size = SIZES[row];
    for (std::size_t k = 0; k < tarnwick_core::model::ALL_AGENTS.size(); ++k) {
      Agent agent = tarnwick_core::model::ALL_AGENTS[k];
      if (!glyph_of(agent)) continue;
      ImVec2 c = centre_of(int(k), row);
      auto expect_colour = [&](float dx, float dy, const std::array<int, 3>& want, const char* what) {
        // dx, dy in view-box units from the top-left corner of the 24-unit box.
        int x = int(c.x - size / 2 + dx * size / 24), y = int(c.y - size / 2 + dy * size / 24);
        const std::uint8_t* p = image.at(std::uint32_t(x), std::uint32_t(y));
        for (int ch = 0; ch < 3; ++ch)
          EXPECT_NEAR(p[ch], want[std::size_t(ch)], 4) << glyph_of(agent)->id << " at " << size << ": " << what;
      };
      expect_colour(12, 12, muted, "the centre is the muted text colour");
      expect_colour(0.5f, 0.5f, back, "the corner shows the background");
      expect_colour(23.5f, 23.5f, back, "the far corner shows the background");
    }
  }
}

}  // namespace
}  // namespace tarnwick::agent_logo
