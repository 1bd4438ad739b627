// The desktop's scale in the real window: on an X server whose resources
// say "Xft.dpi: 192" (as a desktop set to 200 % does), the sidebar's texts
// are drawn twice as tall in pixels as on a 96-dpi one, from glyphs
// rasterised at that size (one texel per pixel, not a 13-pixel glyph
// stretched), and the window is laid out in points. Each server is a
// private Xvfb; the screenshots go to <build>/screenshots/scale-*.png.
// A second session's name in CJK, an emoji and symbols is drawn glyph for
// glyph at both scales.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include <platform/process.hpp>
#include <platform/window/drawn_text.hpp>
#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_shots.hpp"
// Last: the X headers it includes define names such as Status.
#include "private_x.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* SESSION_NAME = "Fix the login form";
// Characters beyond the interface fonts: CJK, an emoji above U+FFFF and a
// symbol, drawn from the faces fontconfig finds when they first appear.
constexpr const char* WIDE_NAME = "设计评审 🚀 ⌘ ✈";

// What one run of the window showed.
struct Seen {
  float text_pixels = 0;    ///< the session name's drawn height, in framebuffer pixels
  float glyph_texels = 0;   ///< the height of its first glyph in the font atlas
  float glyph_pixels = 0;   ///< the same glyph's height on the screen
  float display_width = 0;  ///< the window's width in points
  int framebuffer_width = 0;
};

// Runs the window on a private X server whose resources hold `resources`
// (none: the server's defaults) until the sidebar shows the session.
std::optional<Seen> run_at(const std::string& resources, const std::string& shot) {
  tw_test::PrivateX display("3200x2000x24");
  EXPECT_TRUE(display.ok()) << "Xvfb did not start";
  if (!display.ok()) return std::nullopt;
  tw_test::TempHome home;
  if (!resources.empty()) {
    auto merged = platform::process::run({.argv = {"xrdb", "-nocpp", "-merge"}, .stdin_data = resources});
    EXPECT_TRUE(merged && merged->ok()) << "xrdb (scripts/deps installs x11-xserver-utils) did not merge";
    if (!merged || !merged->ok()) return std::nullopt;
  }
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home.path()));
  tarnwick_core::store::Store store;
  store.path = home.path() / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Vibecoding;
  tarnwick_core::model::Project project;
  project.id = "p0";
  project.name = "website";
  project.path = home.path();
  store.state.projects.push_back(project);
  tarnwick_core::model::Session session;
  session.id = "aaaaaaaa-1111-4111-8111-111111111111";
  session.project_id = "p0";
  session.name = SESSION_NAME;
  session.cwd = "/tmp";
  session.tmux_name = tarnwick_core::model::tmux_name_for(session.id);
  session.created_at = session.updated_at = "2025-01-31T12:00:00.000000000Z";
  store.state.sessions.push_back(session);
  session.id = "bbbbbbbb-2222-4222-8222-222222222222";
  session.name = WIDE_NAME;
  session.tmux_name = tarnwick_core::model::tmux_name_for(session.id);
  store.state.sessions.push_back(session);
  EXPECT_TRUE(store.write_state(false));

  std::optional<Seen> seen;
  int shown = 0;
  std::vector<window_shots::Step> road = {
      {"the sidebar shows the session in the font rasterised for the desktop's scale", [](Workspace&) {},
       [&](Workspace&) {
         const ImDrawData* data = ImGui::GetDrawData();
         if (data == nullptr) return false;
         const auto runs = platform::window::drawn_text::runs(data, true);
         // Every character of the other name drawn with its own glyph, none as the fallback.
         const bool wide = std::any_of(runs.begin(), runs.end(), [](const auto& r) { return r.text == WIDE_NAME; });
         for (const auto& run : runs) {
           if (run.text != SESSION_NAME || !wide) continue;
           // Drawn alike in a few frames in a row: the fonts are settled.
           if (++shown < 4) return false;
           const ImGuiIO& io = ImGui::GetIO();
           const ImFont* font = ImGui::GetDefaultFont();
           const ImFontGlyph* f = font->FindGlyphNoFallback('F');
           if (f == nullptr) return false;
           Seen s;
           s.text_pixels = run.box.GetHeight() * data->FramebufferScale.y;
           s.glyph_texels = (f->V1 - f->V0) * float(io.Fonts->TexHeight);
           s.glyph_pixels = (f->Y1 - f->Y0) * data->FramebufferScale.y;
           s.display_width = data->DisplaySize.x;
           s.framebuffer_width = int(std::lround(data->DisplaySize.x * data->FramebufferScale.x));
           seen = s;
           EXPECT_TRUE(save_screenshot(window_shots::folder() / shot));
           return true;
         }
         return false;
       }},
  };
  // Asked for at the smallest size, which is in points: 900 by 600 at
  // 96 dpi, twice as many pixels at 192.
  Launch launch;
  launch.width = 900;
  launch.height = 600;
  int waited = 0;
  window_shots::run_road(road, launch, waited, nullptr);
  return seen;
}

TEST(DesktopScaleWindow, TextsFollowTheDesktopsDpi) {
  const std::optional<Seen> plain = run_at("", "scale-96dpi.png");
  ASSERT_TRUE(plain) << "the session names were not drawn (every glyph its own) at 96 dpi";
  const std::optional<Seen> doubled = run_at("Xft.dpi: 192\n", "scale-192dpi.png");
  ASSERT_TRUE(doubled) << "the session names were not drawn (every glyph its own) at 192 dpi";

  // Twice the size the 96-dpi desktop draws it at.
  EXPECT_NEAR(doubled->text_pixels / plain->text_pixels, 2.0f, 0.2f)
      << "96 dpi: " << plain->text_pixels << " px, 192 dpi: " << doubled->text_pixels << " px";
  // Rasterised at that size: a texel of the glyph is a pixel on the screen.
  for (const Seen* s : {&*plain, &*doubled})
    EXPECT_NEAR(s->glyph_texels, s->glyph_pixels, 0.5f) << "a glyph of " << s->glyph_texels << " texels is drawn "
                                                        << s->glyph_pixels << " pixels tall";
  // The same layout in points: the smallest window is 900 points wide, and
  // the window's pixels are its points times two.
  EXPECT_NEAR(plain->display_width, 900.0f, 1.0f);
  EXPECT_NEAR(doubled->display_width, 900.0f, 1.0f);
  EXPECT_NEAR(float(doubled->framebuffer_width), 2.0f * doubled->display_width, 1.0f);
}

}  // namespace
}  // namespace tarnwick::app
