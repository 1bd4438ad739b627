// The window's fonts as it starts: the first frame's atlas has ASCII and a
// few marks (under the splash, its word alone), the full fonts follow on a
// thread of their own, and characters
// that no interface font has come from the faces found for them. No frame
// shown draws a character with the fallback glyph, and once the frames
// settle every character of the window is drawn with a glyph of its own.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/utf8.hpp>
#include <platform/window/drawn_text.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/splash.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_shots.hpp"
// Last: the X headers it includes define names such as Status.
#include "private_x.hpp"

namespace tarnwick::app {
namespace {
namespace first_fonts {

namespace fs = std::filesystem;

constexpr const char* SESSION = "0b4c7a1e-2f3d-4e5f-8a9b-1c2d3e4f5a6b";
// Latin beyond ASCII, symbols, currency and Cyrillic (the full fonts'),
// box drawing, ideographs and an emoji above U+FFFF (faces found for them).
constexpr const char* NAME = "éŵ ✓→€ Жук ┌─┐ 文件 🌲";

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();)
    if (auto c = platform::utf8::next(text, i)) out += *c;
  return out;
}

// The characters of `text` that are drawn as glyphs: all but its spaces.
std::u32string drawn_of(std::string_view text) {
  std::u32string out;
  for (char32_t c : code_points(text))
    if (c != U' ') out += c;
  return out;
}

std::string utf8_of(const std::vector<platform::window::drawn_text::Glyph>& glyphs) {
  std::string out;
  for (const auto& g : glyphs) platform::utf8::append(out, g.c);
  return out;
}

// One project with one session named `name`, in a new home.
void seed(const tw_test::TempHome& home, const char* name = NAME) {
  const fs::path folder = home.path() / "site";
  fs::create_directories(folder);
  tarnwick_core::store::Store store;
  store.path = home.path() / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  tarnwick_core::model::Project p;
  p.id = "p1";
  p.name = "site";
  p.path = folder;
  store.state.projects.push_back(p);
  tarnwick_core::model::Session s;
  s.id = SESSION;
  s.project_id = "p1";
  s.name = name;
  s.cwd = folder;
  s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
  s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
  store.state.sessions.push_back(s);
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.ui.sidebar_visible = true;
  ASSERT_TRUE(store.write_state(false));
}

// A display of its own and a new home holding one session named `name`,
// with the motion on or reduced, for one run of the window (`set` first,
// then stop on a fatal failure).
struct Stage {
  tw_test::PrivateX display{"1600x1000x24"};
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  void set(bool motion, const char* name) {
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    env.set(tw_test::window_folders(home.path()));
    env.set("GTK_ENABLE_ANIMATIONS", motion ? "1" : "0");
    seed(home, name);
  }
};

// With the motion reduced the workspace shows from the first frame on,
// under no splash: a session's name beyond ASCII in the sidebar and the
// title is drawn while the first frame's fonts lack it. No frame after
// which no new glyphs were rasterised for a few frames draws a fallback
// glyph anywhere, before the full fonts come or after; once they are in,
// the settled frame draws each character of the name, and the font set the
// views draw with is still the context's.
TEST(FirstFontsWindow, ASettledFrameDrawsEveryCharacterBeyondTheFirstFramesFonts) {
  Stage stage;
  stage.set(false, NAME);
  if (::testing::Test::HasFatalFailure()) return;
  const std::u32string wanted = drawn_of(NAME);
  std::vector<platform::window::drawn_text::Glyph> drawn;
  unsigned generation = ~0u;
  int alike = 0;
  std::string settled_with_fallback;  // the texts of a settled frame that drew one
  // A character of the full ranges the window never draws.
  auto full_fonts_in = [] { return platform::window::fonts::current().body->FindGlyphNoFallback(U'Ŵ') != nullptr; };
  std::vector<window_shots::Step> road = {
      {"the session shown, the full fonts in", [](Workspace& ws) { ws.select_session(SESSION); },
       [&](Workspace&) {
         drawn = platform::window::drawn_text::glyphs(ImGui::GetDrawData());
         const unsigned now = platform::window::fonts::generation();
         alike = now == generation ? alike + 1 : 0;
         generation = now;
         // Settled: no glyph rasterised for four frames, before the full
         // fonts came as well as after.
         if (alike >= 4 && settled_with_fallback.empty())
           for (const auto& g : drawn)
             if (g.c == U'?' || g.c == U'\uFFFD') settled_with_fallback = utf8_of(drawn);
         return alike >= 4 && full_fonts_in() && code_points(utf8_of(drawn)).find(wanted.substr(0, 4)) != std::u32string::npos;
       }},
      {"the settled frame checked",
       [&](Workspace&) {
         EXPECT_EQ(settled_with_fallback, "") << "a settled frame drew a fallback glyph";
         const std::u32string shown = code_points(utf8_of(drawn));
         for (char32_t c : wanted) {
           std::string one;
           platform::utf8::append(one, c);
           EXPECT_NE(shown.find(c), std::u32string::npos) << one << " is not drawn in \"" << utf8_of(drawn) << "\"";
         }
         for (const auto& g : drawn) {
           EXPECT_NE(g.c, U'?') << "a fallback glyph in \"" << utf8_of(drawn) << "\"";
           EXPECT_NE(g.c, U'\uFFFD') << "a fallback glyph in \"" << utf8_of(drawn) << "\"";
         }
         const platform::window::fonts::FontSet& fonts = platform::window::fonts::current();
         for (const ImFont* font : {fonts.body, fonts.small, fonts.heading, fonts.mono}) {
           ASSERT_NE(font, nullptr);
           EXPECT_EQ(font->ContainerAtlas, ImGui::GetIO().Fonts) << "the views draw with the context's fonts";
           EXPECT_NE(font->FindGlyphNoFallback(U'Ŵ'), nullptr) << "the full fonts were taken";
         }
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "first-fonts-settled.png"));
       },
       [](Workspace&) { return true; }},
  };
  int waited = 0;
  EXPECT_EQ(window_shots::run_road(road, Launch{}, waited, {}), road.size());
}

// A name the first frame shows with characters the first fonts lack (a
// letter beyond ASCII, box drawing, an ideograph, a symbol and an emoji):
// the first frame, under no splash, already draws each with a glyph of its
// own, as does every frame shown after it, before the full fonts are taken
// and after; and each character keeps the size it was drawn at, so nothing
// moves when the full fonts come.
TEST(FirstFontsWindow, NoFrameShowsAFallbackGlyphForANameBeyondTheFirstFonts) {
  constexpr const char* FIRST_SHOWN = "Café ┌─┐ 文件 ✓ 🌲";
  {
    platform::window::fonts::Atlas first = platform::window::fonts::build(
        platform::window::fonts::INTER, platform::window::fonts::INTER_SEMIBOLD, platform::window::fonts::MONO, 1.0f,
        platform::window::fonts::Coverage::FirstFrame);
    for (char32_t c : std::u32string(U"é┌文✓🌲"))
      ASSERT_EQ(first.loaded.set.body->FindGlyphNoFallback(ImWchar(c)), nullptr) << "the first fonts lack U+" << std::hex << int(c);
  }
  Stage stage;
  stage.set(false, FIRST_SHOWN);
  if (::testing::Test::HasFatalFailure()) return;
  std::u32string wanted;
  for (char32_t c : code_points(FIRST_SHOWN))
    if (c > 0x7F) wanted += c;
  // A character's drawn size, before the full fonts and after.
  struct Seen {
    int frame = 0;
    bool full = false;
    std::string texts;
    std::map<char32_t, ImVec2> sizes;
  };
  std::optional<Seen> first, before_full, after_full;
  std::string with_fallback;  // the texts of the first shown frame that drew one
  auto full_fonts_in = [] { return platform::window::fonts::current().body->FindGlyphNoFallback(U'Ŵ') != nullptr; };
  int frame = 0;
  const auto started = std::chrono::steady_clock::now();
  Hooks hooks;
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    if (!f.drawn) return true;
    Seen seen{frame, full_fonts_in(), {}, {}};
    const auto glyphs = platform::window::drawn_text::glyphs(ImGui::GetDrawData());
    seen.texts = utf8_of(glyphs);
    for (const auto& g : glyphs) {
      if ((g.c == U'?' || g.c == U'\uFFFD') && with_fallback.empty())
        with_fallback = fmt::format("frame {}: {}", frame, seen.texts);
      if (wanted.find(g.c) != std::u32string::npos) seen.sizes.try_emplace(g.c, g.box.GetSize());
    }
    const bool whole = seen.sizes.size() == wanted.size();
    if (!first) first = seen;
    if (whole && !seen.full && !before_full) before_full = seen;
    if (whole && seen.full) after_full = seen;
    return !after_full && std::chrono::steady_clock::now() - started < std::chrono::seconds(90);
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  EXPECT_EQ(with_fallback, "") << "a shown frame drew a fallback glyph";
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frame, 1);
  EXPECT_FALSE(first->full) << "the full fonts come after the first frame";
  for (char32_t c : wanted) {
    std::string one;
    platform::utf8::append(one, c);
    EXPECT_TRUE(first->sizes.contains(c)) << one << " is not drawn in the first frame: \"" << first->texts << "\"";
  }
  ASSERT_TRUE(before_full) << "no frame drew the whole name before the full fonts";
  ASSERT_TRUE(after_full) << "no frame drew the whole name with the full fonts";
  for (const auto& [c, size] : before_full->sizes) {
    std::string one;
    platform::utf8::append(one, c);
    const ImVec2 now = after_full->sizes.at(c);
    EXPECT_FLOAT_EQ(now.x, size.x) << one << " changed its width when the full fonts came";
    EXPECT_FLOAT_EQ(now.y, size.y) << one << " changed its height when the full fonts came";
  }
}

// With motion the first frames are the splash's, under its opaque
// backdrop: their fonts hold the splash's word alone, and the window draws
// nothing else until the full fonts are in. So nothing is laid out with
// glyphs still to come, and nothing grows the fonts on the window's thread
// meanwhile. Once the splash is over the workspace draws a name beyond
// ASCII whole, and no frame shown draws a fallback glyph.
TEST(FirstFontsWindow, WithMotionTheFirstFramesDrawTheSplashWordAloneUntilTheFullFontsAreIn) {
  Stage stage;
  stage.set(true, NAME);
  if (::testing::Test::HasFatalFailure()) return;
  const std::u32string wanted = drawn_of(NAME);
  constexpr std::u32string_view WORD = U"tarnwick";
  int frame = 0, splash_frames = 0;
  bool first_splash_fonts = false, grew_under_splash = false;
  std::optional<unsigned> splash_generation;
  std::string beyond_word, with_fallback, last_texts;
  bool whole = false, selected = false;
  const auto started = std::chrono::steady_clock::now();
  Hooks hooks;
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    const platform::window::fonts::FontSet& fonts = platform::window::fonts::current();
    // The splash's fonts: a letter of the word in the display font, none in the others.
    const bool splash_fonts = fonts.body->FindGlyphNoFallback(U'a') == nullptr;
    if (frame == 1)
      first_splash_fonts = splash_fonts && fonts.mono->FindGlyphNoFallback(U'a') == nullptr &&
                           fonts.display->FindGlyphNoFallback(U't') != nullptr;
    const auto glyphs = platform::window::drawn_text::glyphs(ImGui::GetDrawData());
    last_texts = utf8_of(glyphs);
    if (splash_fonts) {
      ++splash_frames;
      if (!splash_generation) splash_generation = platform::window::fonts::generation();
      else if (*splash_generation != platform::window::fonts::generation()) grew_under_splash = true;
      for (const auto& g : glyphs)
        if (WORD.find(g.c) == std::u32string_view::npos && beyond_word.empty())
          beyond_word = fmt::format("frame {}: {}", frame, last_texts);
    }
    // Under the backdrop only the splash's list is drawn; the hidden lists may still lack glyphs.
    if (f.drawn && !f.covered)
      for (const auto& g : glyphs)
        if ((g.c == U'?' || g.c == U'\uFFFD') && with_fallback.empty()) with_fallback = fmt::format("frame {}: {}", frame, last_texts);
    // The title shows the whole name.
    if (!splash_fonts && !selected && f.workspace) selected = (f.workspace->select_session(SESSION), true);
    const std::u32string shown = code_points(last_texts);
    whole = !splash_fonts && f.splash->phase == splash::Phase::Running && std::all_of(wanted.begin(), wanted.end(), [&](char32_t c) { return shown.find(c) != std::u32string::npos; });
    if (whole) EXPECT_TRUE(save_screenshot(window_shots::folder() / "first-fonts-after-splash.png"));
    return !whole && std::chrono::steady_clock::now() - started < std::chrono::seconds(90);
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  EXPECT_TRUE(first_splash_fonts) << "the first frame's fonts hold more than the splash's word";
  EXPECT_GE(splash_frames, 1);
  EXPECT_EQ(beyond_word, "") << "the window drew more than the splash's word before the full fonts were in";
  EXPECT_FALSE(grew_under_splash) << "the splash's fonts grew on the window's thread";
  EXPECT_EQ(with_fallback, "") << "a shown frame drew a fallback glyph";
  EXPECT_TRUE(whole) << "the session's name was not drawn whole: \"" << last_texts << "\"";
}

// The intro over at once (here by the window's clock; a key press in its
// first moments does the same): the backdrop lifts while the fonts still
// hold only the splash's word. The first frame shown without it already
// draws the workspace's texts, ASCII and beyond, each with a glyph of its
// own: the fonts grow by them before that frame is shown.
TEST(FirstFontsWindow, AnIntroOverBeforeTheFullFontsShowsNoFallbackGlyph) {
  Stage stage;
  stage.set(true, "Café ✓ Жук");
  if (::testing::Test::HasFatalFailure()) return;
  auto full_fonts_in = [] { return platform::window::fonts::current().body->FindGlyphNoFallback(U'Ŵ') != nullptr; };
  double now = 0;
  std::optional<std::string> first_shown;  // the texts of the first frame shown without the backdrop
  bool before_full = false;
  std::string with_fallback;
  const auto started = std::chrono::steady_clock::now();
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    now = 3.0;  // past the intro from the second frame on
    if (!f.drawn || f.covered) return true;
    const std::string texts = utf8_of(platform::window::drawn_text::glyphs(ImGui::GetDrawData()));
    if (!first_shown) {
      first_shown = texts;
      before_full = !full_fonts_in();
    }
    if (with_fallback.empty() && (texts.find('?') != std::string::npos || texts.find("\uFFFD") != std::string::npos))
      with_fallback = texts;
    return !full_fonts_in() && std::chrono::steady_clock::now() - started < std::chrono::seconds(60);
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  ASSERT_TRUE(first_shown) << "no frame was shown without the backdrop";
  EXPECT_TRUE(before_full) << "the full fonts came before the backdrop lifted: the case is not reached";
  for (const char* text : {"Addproject", "Dashboard", "Café", "✓", "Жук"})
    EXPECT_NE(first_shown->find(text), std::string::npos) << text << " is not in the first frame shown: \"" << *first_shown << "\"";
  EXPECT_EQ(with_fallback, "") << "a shown frame drew a fallback glyph";
}

}  // namespace first_fonts
}  // namespace
}  // namespace tarnwick::app
