// The desktop's scale in the real window: on an X server whose resources
// say "Xft.dpi: 192" (as a desktop set to 200 % does), the sidebar's texts
// are drawn twice as tall in pixels as on a 96-dpi one, from glyphs
// rasterised at that size (one texel per pixel, not a 13-pixel glyph
// stretched), and the window is laid out in points. Each server is a
// private Xvfb; the screenshots go to <build>/screenshots/scale-*.png.
// A second session's name in CJK, an emoji and symbols is drawn glyph for
// glyph at both scales. A first run at 192 dpi opens the window at its
// default size in points, twice as many pixels, with the mode chooser
// wholly inside it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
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
#include "workspace_fixture.hpp"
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

// Puts `resources` (none: the server's defaults) in the resources of the
// X server $DISPLAY names, as a desktop's settings do.
bool merge_resources(const std::string& resources) {
  if (resources.empty()) return true;
  auto merged = platform::process::run({.argv = {"xrdb", "-nocpp", "-merge"}, .stdin_data = resources});
  EXPECT_TRUE(merged && merged->ok()) << "xrdb (scripts/deps installs x11-xserver-utils) did not merge";
  return merged && merged->ok();
}

// Runs the window on a private X server whose resources hold `resources`
// until the sidebar shows the session.
std::optional<Seen> run_at(const std::string& resources, const std::string& shot) {
  tw_test::PrivateX display("3200x2000x24");
  EXPECT_TRUE(display.ok()) << "Xvfb did not start";
  if (!display.ok()) return std::nullopt;
  tw_test::TempHome home;
  if (!merge_resources(resources)) return std::nullopt;
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home.path()));
  auto store = frame_test::development_store(home.path() / "tarnwick" / "state.json");
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Vibecoding;
  frame_test::add_project(store.state, "p0", "website", home.path());
  frame_test::add_session(store.state, frame_test::A, "p0", SESSION_NAME, "/tmp");
  frame_test::add_session(store.state, frame_test::B, "p0", WIDE_NAME, "/tmp");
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
  // A saved size of 900 by 600 pixels: the smallest size at 96 dpi, raised
  // to the smallest, 900 by 600 points, at 192.
  Launch launch;
  launch.size = {{900, 600}};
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

// A first run on a 192-dpi desktop: nothing is saved, so the window opens
// at its default size, 1280 by 800 points, which is 2560 by 1600 pixels,
// and the mode chooser (the first thing a new user sees) lies wholly in it,
// from the language selector to the button that confirms the mode.
TEST(DesktopScaleWindow, AFirstRunOpensAtItsSizeInPointsWithTheChooserInside) {
  tw_test::PrivateX display("3200x2000x24");
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  ASSERT_TRUE(merge_resources("Xft.dpi: 192\n"));
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home.path()));
  env.set({{"LANGUAGE", "en"}, {"LANG", "en_US.UTF-8"}});
  const std::vector<std::string> chooser = {"Language", "How do you want to work?", "Vibecoding mode",
                                            "Development mode", "Changing the mode loses nothing", "Continue"};
  struct Window {
    ImVec2 points;
    int width = 0, height = 0;  ///< the window's inner size as the window system measures it
    int framebuffer_width = 0;
  };
  std::optional<Window> opened;
  std::vector<std::string> outside;
  int shown = 0;
  std::vector<window_shots::Step> road = {
      {"the mode chooser is drawn, every text of it", [](Workspace&) {},
       [&](Workspace& ws) {
         const ImDrawData* data = ImGui::GetDrawData();
         if (data == nullptr || !ws.dialog) return false;
         const auto runs = platform::window::drawn_text::runs(data, true);
         const auto drawn = [&](const std::string& text) {
           return std::any_of(runs.begin(), runs.end(), [&](const auto& r) { return r.text == text; });
         };
         if (!std::all_of(chooser.begin(), chooser.end(), drawn) || ++shown < 4) return false;
         const ImRect window(ImVec2(0, 0), data->DisplaySize);
         outside.clear();
         for (const auto& run : runs)
           if (std::find(chooser.begin(), chooser.end(), run.text) != chooser.end() && !window.Contains(run.box))
             outside.push_back(run.text);
         Window w;
         w.points = data->DisplaySize;
         glfwGetWindowSize(app::window(), &w.width, &w.height);
         w.framebuffer_width = int(std::lround(data->DisplaySize.x * data->FramebufferScale.x));
         opened = w;
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "scale-192dpi-first-run.png"));
         return true;
       }},
  };
  int waited = 0;
  window_shots::run_road(road, Launch{}, waited, nullptr);
  ASSERT_TRUE(opened) << "the mode chooser was not drawn whole";
  EXPECT_EQ(opened->width, 2 * 1280);
  EXPECT_EQ(opened->height, 2 * 800);
  EXPECT_NEAR(opened->points.x, 1280.0f, 1.0f);
  EXPECT_NEAR(opened->points.y, 800.0f, 1.0f);
  EXPECT_EQ(opened->framebuffer_width, 2 * 1280);
  EXPECT_TRUE(outside.empty()) << "drawn past the window's edge: " << fmt::format("{}", fmt::join(outside, ", "));
}

}  // namespace
}  // namespace tarnwick::app
