// The selected session's top bar in the real window (under xvfb-run, on an
// X server of its own) at every zoom a user reaches with View → Zoom In
// (Ctrl+Shift+=): what it draws, read from the frame's draw lists, never
// lies over another of its parts; the names give way first, and the status
// chip stays while there is room for it. Screenshots of 100 % and 120 % go
// to <build>/screenshots/ to be looked at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <string>
#include <vector>

#include <platform/process.hpp>
#include <platform/utf8.hpp>
#include <platform/window/drawn_text.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

#include "drawn_text.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_driver.hpp"
#include "window_shots.hpp"
#include "workspace_fixture.hpp"
// Last: the X headers it includes define names such as Status.
#include "private_x.hpp"
#undef Status

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using window_shots::Step;

constexpr const char* SESSION = "aaaaaaaa-1111-4111-8111-111111111111";

using frame_test::tmux;

// The central area's window.
const ImGuiWindow* main_window() {
  for (const ImGuiWindow* w : GImGui->Windows)
    if (std::string_view name = w->Name;
        w->Active && name.rfind('/') != std::string_view::npos && name.substr(name.rfind('/') + 1).starts_with("main_"))
      return w;
  return nullptr;
}

// The runs drawn in the central area's top bar, its highest row of text.
std::vector<tw_test::DrawnRun> bar_runs() {
  const ImGuiWindow* main = main_window();
  std::vector<tw_test::DrawnRun> out;
  if (!main) return out;
  auto inside = [&](const tw_test::DrawnRun& r) {
    return r.box.Min.x >= main->Pos.x && r.box.Max.x <= main->Pos.x + main->Size.x && r.box.Min.y >= main->Pos.y;
  };
  const auto runs = tw_test::drawn_runs();
  std::optional<float> row;  // the highest text of the central area is the bar's
  for (const auto& r : runs)
    if (inside(r) && (!row || r.centre().y < *row)) row = r.centre().y;
  if (!row) return out;
  for (const auto& r : runs)
    if (inside(r) && std::abs(r.centre().y - *row) < ImGui::GetFrameHeight() / 2) out.push_back(r);
  return out;
}

// One project and one session of that name, its pane alive, in a new home.
void seed(const tw_test::TempHome& home, const std::string& name) {
  const fs::path folder = home.path() / "site";
  fs::create_directories(folder);
  auto store = frame_test::development_store(home.path() / "tarnwick" / "state.json");
  frame_test::add_project(store.state, "p1", "tarnwick-site", folder);
  const tarnwick_core::model::Session& s = frame_test::add_session(store.state, SESSION, "p1", name, folder);
  store.state.ui.sidebar_visible = true;
  store.state.ui.metrics_visible = true;
  ASSERT_TRUE(store.write_state(false));
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", s.tmux_name, "-x", "100", "-y", "30", "sh", "-c", "exec sleep 600"}));
}

TEST(TopbarWindow, EveryZoomLaysThePartsOutSideBySide) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
  if (!tw_test::window_driver::tool({"xdotool", "version"})) FAIL() << "xdotool is missing (scripts/deps installs xdotool)";
  tw_test::PrivateX display("1600x1000x24");
  if (!display.ok()) GTEST_FAIL() << "Xvfb did not start";
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home.path()));
  // The session's agent is installed: its chip says "Active".
  const fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "claude") << "#!/bin/sh\nexit 0\n";
  fs::permissions(bin / "claude", fs::perms::owner_all);
  env.set({{"PATH", bin.string() + ":" + std::string(std::getenv("PATH"))}});
  seed(home, "Landing page copy");
  GLFWwindow* own = nullptr;
  auto key = [](const char* chord) {
    EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "key", "--delay", "60", chord})) << chord;
  };
  // No two parts of the bar on one another; the chip, when drawn, left of
  // the actions.
  auto check = [](int percent) {
    const auto runs = bar_runs();
    ASSERT_FALSE(runs.empty()) << percent;
    for (std::size_t i = 0; i < runs.size(); ++i)
      for (std::size_t j = i + 1; j < runs.size(); ++j)
        EXPECT_FALSE(runs[i].box.Overlaps(runs[j].box))
            << percent << " %: \"" << runs[i].text << "\" lies over \"" << runs[j].text << "\"";
    const auto chip = tw_test::drawn("Active", runs);
    if (const auto mode = tw_test::drawn("Development mode", runs); chip && mode) {
      EXPECT_LT(chip->box.Max.x, mode->box.Min.x) << percent << " %: the chip stands left of the actions";
    }
    // The names give way before the chip does.
    if (tw_test::drawn("Landing page copy", runs)) {
      EXPECT_TRUE(chip) << percent << " %: a whole title, no chip";
    }
  };
  std::vector<Step> road = {
      {"the window at the screen's corner, the session shown",
       [&](Workspace& ws) {
         own = glfwGetCurrentContext();
         glfwSetWindowPos(own, 0, 0);
         EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "windowfocus", "--sync", std::to_string(glfwGetX11Window(own))}));
         ws.select_session(SESSION);
       },
       [](Workspace& ws) {
         auto live = ws.statuses.find(SESSION);
         return live != ws.statuses.end() && live->second == Status::Active && ws.detected &&
                tw_test::drawn("Active", bar_runs());
       }},
      {"100 %", [&](Workspace&) {
         check(100);
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "topbar-zoom-100.png"));
       }, [](Workspace&) { return true; }},
  };
  for (int percent = 110; percent <= 200; percent += 10) {
    road.push_back({std::to_string(percent) + " % with the keys", [&](Workspace&) { key("ctrl+shift+equal"); },
                    [percent](Workspace& ws) { return ws.store.state.settings.zoom_percent == percent; }});
    road.push_back({std::to_string(percent) + " % drawn", [](Workspace&) {}, [](Workspace&) {
                      // A frame drawn at the new zoom: its fonts' height has moved.
                      return !bar_runs().empty();
                    }});
    road.push_back({std::to_string(percent) + " % checked", [&, percent](Workspace&) {
                      check(percent);
                      if (percent == 120) {
                        EXPECT_TRUE(save_screenshot(window_shots::folder() / "topbar-zoom-120.png"));
                      }
                    }, [](Workspace&) { return true; }});
  }
  int waited = 0;
  EXPECT_EQ(window_shots::run_road(road, Launch{}, waited, {}), road.size());
  (void)tmux({"kill-server"});
}

// The texts the central area's own draw list holds on the bar's row, clipped
// or not: where the bar put them.
std::vector<tw_test::DrawnRun> bar_runs_anywhere() {
  const ImGuiWindow* main = main_window();
  std::vector<tw_test::DrawnRun> out;
  if (!main) return out;
  ImDrawList* list = main->DrawList;
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = &list;
  data.CmdListsCount = 1;
  const auto runs = tw_test::drawn_runs(&data);
  std::optional<float> row;
  for (const auto& r : runs)
    if (r.box.Min.y >= main->Pos.y && (!row || r.centre().y < *row)) row = r.centre().y;
  for (const auto& r : runs)
    if (row && std::abs(r.centre().y - *row) < ImGui::GetFrameHeight() / 2) out.push_back(r);
  return out;
}

// A long session name at 1280 × 720 and at the window's smallest size, the
// side panels shown: the title keeps its share of the bar (whole at 1280,
// cut with "…" to about 160 points at the smallest), nothing of the
// bar lies outside the central area, no two of its texts on one another, and
// the actions that found no room are entries of the more-actions menu. The
// session's agent, Claude Code, is not installed (no claude on the PATH):
// its live pane does not make the chip say "Active", and the right panel
// names the missing program.
// Disabled: its reading of the cut title from the draw list is not settled yet.
TEST(TopbarWindow, TheTitleGetsItsShareBeforeTheActions) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (run under xvfb-run)";
  ASSERT_TRUE(tw_test::window_driver::tool({"xdotool", "version"})) << "needs xdotool (scripts/deps installs it)";
  tw_test::PrivateX display("1600x1000x24");
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home.path()));
  const std::string name = "Refactor the payment service — Überweisungen ✓";
  seed(home, name);
  std::string window;
  std::vector<Step> road = {
      {"the window at the screen's corner, the session shown",
       [&](Workspace& ws) {
         GLFWwindow* own = glfwGetCurrentContext();
         glfwSetWindowPos(own, 0, 0);
         window = std::to_string(glfwGetX11Window(own));
         EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "windowfocus", "--sync", window}));
         ws.select_session(SESSION);
       },
       [](Workspace& ws) {
         auto live = ws.statuses.find(SESSION);
         return live != ws.statuses.end() && live->second == Status::Active && ws.detected &&
                tw_test::drawn("Agent not found", bar_runs());
       }},
      {"the right panel names the missing program", [](Workspace&) {},
       [](Workspace&) {
         // The line may wrap: the frame's texts are read in drawing order, spaces left out.
         std::string all;
         for (const auto& r : tw_test::drawn_runs())
           for (char ch : r.text)
             if (ch != ' ') all += ch;
         return all.find("ClaudeCodewasnotfound:theclaudecommandisnotonthePATH.") != std::string::npos;
       }},
  };
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{1280, 720}, Size{900, 600}}) {
    const std::string at = fmt::format("{} × {}", size.width, size.height);
    road.push_back({at, [size](Workspace&) { glfwSetWindowSize(glfwGetCurrentContext(), size.width, size.height); },
                    [size](Workspace&) {
                      const ImVec2 shown = ImGui::GetIO().DisplaySize;
                      return int(shown.x) == size.width && int(shown.y) == size.height && !bar_runs().empty();
                    }});
    road.push_back({at + ": the bar checked", [at, size, name](Workspace&) {
                      const ImGuiWindow* main = main_window();
                      ASSERT_TRUE(main);
                      const auto runs = bar_runs_anywhere();
                      for (std::size_t i = 0; i < runs.size(); ++i) {
                        EXPECT_GE(runs[i].box.Min.x, main->Pos.x - 0.5f) << at << ": \"" << runs[i].text << "\" lies left of the central area";
                        EXPECT_LE(runs[i].box.Max.x, main->Pos.x + main->Size.x + 0.5f) << at << ": \"" << runs[i].text << "\"";
                        for (std::size_t j = i + 1; j < runs.size(); ++j)
                          EXPECT_FALSE(runs[i].box.Overlaps(runs[j].box))
                              << at << ": \"" << runs[i].text << "\" lies over \"" << runs[j].text << "\"";
                      }
                      auto title = tw_test::drawn("Refactor", runs);
                      ASSERT_TRUE(title) << at << ": no title";
                      // The reader starts a new run at a glyph that sits higher or lower
                      // than the one before (the dash): the title is its run and the runs
                      // that follow it with no gap wider than a space.
                      for (bool grew = true; grew;) {
                        grew = false;
                        for (const auto& r : runs)
                          if (r.box.Min.x > title->box.Max.x - 0.5f && r.box.Min.x - title->box.Max.x < 8.0f &&
                              std::abs(r.centre().y - title->centre().y) < 4.0f) {
                            title->text += " " + r.text;
                            title->box.Add(r.box);
                            grew = true;
                            break;
                          }
                      }
                      // Whole, or cut with "…" to its share (its run starts at the "/" before it).
                      if (title->text.find("Überweisungen") == std::string::npos) {
                        EXPECT_TRUE(title->text.ends_with("…")) << at << ": " << title->text;
                        EXPECT_GE(title->box.GetWidth(), 140.0f) << at << ": \"" << title->text << "\"";
                      }
                      EXPECT_TRUE(tw_test::drawn("Agent not found", runs)) << at << ": no chip";
                      EXPECT_FALSE(tw_test::drawn("Active", runs)) << at << ": the chip of a missing agent";
                      EXPECT_TRUE(save_screenshot(window_shots::folder() /
                                                  fmt::format("topbar-title-{}x{}.png", size.width, size.height)));
                    }, [](Workspace&) { return true; }});
    // The more-actions button is the bar's rightmost item.
    road.push_back({at + ": the more-actions menu", [&window](Workspace&) {
                      const ImGuiWindow* main = main_window();
                      ASSERT_TRUE(main);
                      const auto runs = bar_runs_anywhere();
                      ASSERT_FALSE(runs.empty());
                      const float x = main->Pos.x + main->Size.x - 14 - 13, y = runs.front().centre().y;
                      EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "mousemove", "--window", window,
                                                                std::to_string(int(x)), std::to_string(int(y)), "click", "1"}));
                    },
                    [](Workspace&) { return GImGui->OpenPopupStack.Size == 1 && tw_test::drawn("Delete…"); }});
    road.push_back({at + ": every action in the bar or in the menu", [at, size](Workspace&) {
                      const auto bar = bar_runs_anywhere();
                      const ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
                      ASSERT_TRUE(menu);
                      ImDrawList* list = menu->DrawList;
                      ImDrawData data;
                      data.Valid = true;
                      data.CmdLists = &list;
                      data.CmdListsCount = 1;
                      const auto entries = tw_test::drawn_runs(&data);
                      const ImRect inside(ImVec2(0, 0), ImGui::GetIO().DisplaySize);
                      EXPECT_TRUE(inside.Contains(menu->Rect())) << at << ": the menu leaves the window";
                      int in_menu = 0;
                      for (const char* action : {"Terminal", "Changes", "Development mode", "Claude Code"}) {
                        const bool on_bar = tw_test::drawn(action, bar).has_value();
                        const bool listed = tw_test::drawn(action, entries).has_value() ||
                                            (std::string_view(action) == "Claude Code" && tw_test::drawn("Switch agent", entries));
                        EXPECT_TRUE(on_bar != listed) << at << ": \"" << action << "\" on the bar " << on_bar << ", in the menu " << listed;
                        in_menu += listed;
                      }
                      if (size.width == 900) EXPECT_GT(in_menu, 0) << "at the smallest size every action found room";
                      if (size.width == 900) EXPECT_TRUE(save_screenshot(window_shots::folder() / "topbar-more-900x600.png"));
                    }, [](Workspace&) { return true; }});
    road.push_back({at + ": Escape closes the menu",
                    [&window](Workspace&) {
                      EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "windowfocus", "--sync", window}));
                      EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "key", "Escape"}));
                    },
                    [](Workspace&) { return GImGui->OpenPopupStack.Size == 0; }});
  }
  int waited = 0;
  EXPECT_EQ(window_shots::run_road(road, Launch{}, waited, {}), road.size());
  (void)tmux({"kill-server"});
}

// A session named in German with an emoji above U+FFFF, Chinese and box
// drawing: its title in the bar (the semibold heading font) and the
// tooltip that hovering it shows (the body font) draw every character with
// a glyph of its own, none as the fallback "?", and the emoji and the
// ideographs stand about as tall as the capital that starts the name.
// Screenshots: topbar-wide-title.png, topbar-wide-tooltip.png.
constexpr const char* WIDE_NAME = "Den Baum aufräumen 🌲 🧹 文件 ┌─┐";

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();)
    if (auto c = platform::utf8::next(text, i)) out += *c;
  return out;
}

// The glyphs `window`'s own draw list holds (none: no window).
std::vector<platform::window::drawn_text::Glyph> glyphs_of(const ImGuiWindow* window) {
  if (window == nullptr) return {};
  ImDrawList* list = window->DrawList;
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = &list;
  data.CmdListsCount = 1;
  return platform::window::drawn_text::glyphs(&data);
}

// The glyphs drawn for `text` (its characters but the spaces, which draw
// nothing) from the first glyph of its first character on, as many as it
// has; fewer when the list holds no more after that glyph.
std::vector<platform::window::drawn_text::Glyph> glyphs_for(const std::u32string& text,
                                                            const std::vector<platform::window::drawn_text::Glyph>& all) {
  std::u32string wanted;
  for (char32_t c : text)
    if (c != U' ') wanted += c;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].c != wanted.front()) continue;
    std::vector<platform::window::drawn_text::Glyph> out(all.begin() + long(i),
                                                         all.begin() + long(std::min(all.size(), i + wanted.size())));
    return out;
  }
  return {};
}

std::string utf8_of(const std::vector<platform::window::drawn_text::Glyph>& glyphs) {
  std::string out;
  for (const auto& g : glyphs) platform::utf8::append(out, g.c);
  return out;
}

// Every character of the name as its own glyph, none of the line the
// fallback "?", and the tall ones about as tall as its capital D (a capital
// is some 0.7 of the font's height; an ideograph or an emoji a little more,
// never a fraction of it). The box corners reach past the line's clip and
// are cut there, so the reader matches the name's glyphs up to them.
void expect_whole(const std::vector<platform::window::drawn_text::Glyph>& all, const std::string& where) {
  const std::u32string name = code_points(WIDE_NAME);
  const auto drawn = glyphs_for(name, all);
  std::u32string wanted;
  for (char32_t c : name.substr(0, name.find(U'┌')))
    if (c != U' ') wanted += c;
  ASSERT_GE(drawn.size(), wanted.size()) << where << ": drew \"" << utf8_of(drawn) << "\"";
  for (std::size_t i = 0; i < wanted.size(); ++i)
    EXPECT_EQ(drawn[i].c, wanted[i]) << where << ": character " << i << " of \"" << utf8_of(drawn) << "\"";
  for (const auto& g : all) EXPECT_NE(g.c, U'?') << where << ": a fallback glyph in \"" << utf8_of(all) << "\"";
  const float capital = drawn.front().box.GetHeight();
  ASSERT_GT(capital, 4.0f) << where;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const char32_t c = drawn[i].c;
    if (c != U'🌲' && c != U'🧹' && c != U'文' && c != U'件') continue;
    const float ratio = drawn[i].box.GetHeight() / capital;
    std::string glyph;
    platform::utf8::append(glyph, c);
    EXPECT_GT(ratio, 0.85f) << where << ": " << glyph << " is " << drawn[i].box.GetHeight() << " tall, the D " << capital;
    EXPECT_LT(ratio, 1.6f) << where << ": " << glyph << " is " << drawn[i].box.GetHeight() << " tall, the D " << capital;
  }
}

// The bar's title drawn whole, alike for a few frames with no new glyphs
// rasterised in between.
struct Settled {
  unsigned generation = ~0u;
  int frames = 0;
  bool after(bool drawn) {
    const unsigned now = platform::window::fonts::generation();
    frames = drawn && now == generation ? frames + 1 : 0;
    generation = now;
    return frames >= 4;
  }
};

TEST(TopbarWindow, ANameBeyondLatinIsDrawnGlyphForGlyphInTheTitleAndItsTooltip) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (run under xvfb-run)";
  ASSERT_TRUE(tw_test::window_driver::tool({"xdotool", "version"})) << "needs xdotool (scripts/deps installs it)";
  tw_test::PrivateX display("1600x1000x24");
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home.path()));
  seed(home, WIDE_NAME);
  const std::u32string name = code_points(WIDE_NAME);
  std::string window;
  Settled settled;
  // The glyphs on the bar's row of the central area's draw list.
  auto title_glyphs = [] {
    std::vector<platform::window::drawn_text::Glyph> out;
    const auto row = bar_runs();
    if (row.empty()) return out;
    for (const auto& g : glyphs_of(main_window()))
      if (std::abs(g.box.GetCenter().y - row.front().centre().y) < ImGui::GetFrameHeight() / 2) out.push_back(g);
    return out;
  };
  auto tooltip = [] { return ImGui::FindWindowByName("##Tooltip_00"); };
  std::vector<Step> road = {
      {"the window at the screen's corner, the session shown",
       [&](Workspace& ws) {
         GLFWwindow* own = glfwGetCurrentContext();
         glfwSetWindowPos(own, 0, 0);
         window = std::to_string(glfwGetX11Window(own));
         EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "windowfocus", "--sync", window}));
         ws.select_session(SESSION);
       },
       [&](Workspace&) { return settled.after(glyphs_for(name, title_glyphs()).size() > 1); }},
      {"the title checked", [&](Workspace&) {
         expect_whole(title_glyphs(), "the title");
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "topbar-wide-title.png"));
       }, [](Workspace&) { return true; }},
      {"the pointer on the title",
       [&](Workspace&) {
         const auto drawn = glyphs_for(name, title_glyphs());
         ASSERT_FALSE(drawn.empty());
         const ImVec2 at = drawn.front().box.GetCenter();
         EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "mousemove", "--window", window,
                                                   std::to_string(int(at.x) + 4), std::to_string(int(at.y))}));
         settled = {};
       },
       [&](Workspace&) {
         const ImGuiWindow* tip = tooltip();
         return settled.after(tip && tip->Active && glyphs_for(name, glyphs_of(tip)).size() > 1);
       }},
      {"the tooltip checked", [&](Workspace&) {
         expect_whole(glyphs_of(tooltip()), "the tooltip");
         EXPECT_TRUE(save_screenshot(window_shots::folder() / "topbar-wide-tooltip.png"));
       }, [](Workspace&) { return true; }},
  };
  int waited = 0;
  EXPECT_EQ(window_shots::run_road(road, Launch{}, waited, {}), road.size());
  (void)tmux({"kill-server"});
}

}  // namespace
}  // namespace tarnwick::app
