// The computer-control strip and stop key: when the strip shows, its Stop and
// Resume buttons in whole Workspace frames, the stop chord taken out of the
// frame's input wherever the keyboard is, and the stop kept across a restart.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <GLFW/glfw3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/window/raw_input.hpp>
#include <tarnwick_app/control/control_bar.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/control_dialog.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

using platform::window::raw_input::Event;
using platform::window::keys::Mods;

Event key(int code, bool pressed, Mods mods, bool repeat = false) {
  return Event{.kind = Event::Kind::Key, .key = code, .pressed = pressed, .repeat = repeat, .mods = mods};
}

// On this desktop the Command key is Ctrl+Shift, and Shift+Command adds Alt.
const Mods STOP{.ctrl = true, .shift = true, .alt = true};

TEST(ControlStopKey, OnlyPressesOfTheChordLeaveTheInputAndOnlyAFreshOneStops) {
  const Event other = key(GLFW_KEY_A, true, {});
  struct Case {
    std::vector<Event> events;
    bool stops;
    std::vector<Event> left;
  };
  const Case cases[] = {
      {{other, key(GLFW_KEY_ESCAPE, true, STOP), other}, true, {other, other}},
      {{key(GLFW_KEY_ESCAPE, true, STOP, true)}, false, {}},  // a repeat leaves, but stops nothing
      {{key(GLFW_KEY_ESCAPE, true, STOP, true), key(GLFW_KEY_ESCAPE, true, STOP)}, true, {}},
      {{key(GLFW_KEY_ESCAPE, false, STOP)}, false, {key(GLFW_KEY_ESCAPE, false, STOP)}},  // the release stays
      {{key(GLFW_KEY_ESCAPE, true, {})}, false, {key(GLFW_KEY_ESCAPE, true, {})}},
      {{key(GLFW_KEY_ESCAPE, true, {.ctrl = true, .shift = true})}, false, {key(GLFW_KEY_ESCAPE, true, {.ctrl = true, .shift = true})}},
      {{key(GLFW_KEY_Q, true, STOP)}, false, {key(GLFW_KEY_Q, true, STOP)}},
      {{}, false, {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::vector<Event> events = cases[i].events;
    EXPECT_EQ(control_ui::take_stop_keys(events), cases[i].stops) << i;
    EXPECT_EQ(events, cases[i].left) << i;
  }
}

TEST(ControlStrip, ShowsWhileStoppedOrWhileASessionHasControlOn) {
  using tarnwick_core::control::ControlSet;
  struct Case {
    bool stopped;
    std::vector<ControlSet> sets;
    bool shown;
  };
  const Case cases[] = {
      {false, {}, false},
      {true, {}, true},
      {false, {ControlSet{}, ControlSet{.real_chrome = true}}, false},  // real Chrome alone is nothing
      {false, {ControlSet{}, ControlSet{.browser = true}}, true},
      {false, {ControlSet{.mobile = true}}, true},
      {false, {ControlSet{.desktop = true}}, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::vector<tarnwick_core::model::Session> sessions;
    for (const ControlSet& set : cases[i].sets) sessions.push_back({.control = set});
    EXPECT_EQ(control_ui::bar_shown(cases[i].stopped, sessions), cases[i].shown) << i;
  }
}

class ControlBar : public WorkspaceFrame {
 protected:
  void settle() {
    frame();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImGui::GetIO().DisplaySize);
    for (int i = 0; i < 3; ++i) frame();
  }
  // The drawn strip, when it shows.
  static ImGuiWindow* strip() {
    for (ImGuiWindow* w : GImGui->Windows) {
      std::string_view name = w->Name;
      const size_t slash = name.rfind('/');
      if (w->Active && slash != std::string_view::npos && name.substr(slash + 1).starts_with("control-strip_")) return w;
    }
    return nullptr;
  }
  // Moves the pointer along the strip's middle until `label` is hovered, and clicks it.
  bool click(const char* label) {
    ImGuiWindow* w = strip();
    if (!w) return false;
    const ImGuiID id = w->GetID(label);
    const float y = w->Pos.y + w->Size.y / 2;
    ImGuiIO& io = ImGui::GetIO();
    for (float x = w->Pos.x + 1; x < w->Pos.x + w->Size.x; x += 4) {
      io.MousePos = ImVec2(x, y);
      frame();
      if (GImGui->HoveredId != id) continue;
      io.MouseDown[ImGuiMouseButton_Left] = true;
      frame();
      io.MouseDown[ImGuiMouseButton_Left] = false;
      frame();
      io.MousePos = ImVec2(-1, -1);
      return true;
    }
    return false;
  }
  fs::path stop_file() const { return state_dir() / "control" / "stop"; }
  // Gives the first session `set` as the user does: "Computer control…" from
  // its menu, the set chosen in the dialog, Save.
  void save_control_set(tarnwick_core::control::ControlSet set) {
    ws_->handle_sidebar(sidebar::EditControl{ws_->store.state.sessions.front().id});
    ASSERT_TRUE(ws_->dialog);
    ControlDialog& d = std::get<ControlDialog>(*ws_->dialog);
    d.control = set;
    ASSERT_TRUE(save_control(*ws_, d));
  }
};

TEST_F(ControlBar, TheStripStopsAndResumesControlAndGoesWhenNothingNeedsIt) {
  settle();
  EXPECT_EQ(strip(), nullptr) << "no session has control on";
  save_control_set({.browser = true});
  settle();
  ASSERT_NE(strip(), nullptr);
  EXPECT_NEAR(strip()->Size.y, control_ui::BAR_HEIGHT, 0.5f);
  ASSERT_TRUE(click("Stop control"));
  EXPECT_TRUE(ws_->control_stopped);
  EXPECT_TRUE(fs::exists(stop_file()));
  ASSERT_TRUE(until([&] { return !ws_->control_stop_job; })) << "the servers' stop job ends";

  // Stopped, the strip stays even once no session has control on, and offers Resume.
  save_control_set({});
  settle();
  ASSERT_NE(strip(), nullptr);
  ASSERT_TRUE(click("Resume control"));
  EXPECT_FALSE(ws_->control_stopped);
  EXPECT_FALSE(fs::exists(stop_file()));
  settle();
  EXPECT_EQ(strip(), nullptr);
}

// The strip keeps its walk of the sessions from frame to frame; each set
// saved shows in the very next frame: browser, mobile or desktop control
// brings it, none or real Chrome alone takes it away.
TEST_F(ControlBar, EverySavedSetShowsInTheNextFrame) {
  using tarnwick_core::control::ControlSet;
  settle();
  struct Step {
    ControlSet set;
    bool shown;
  };
  const Step steps[] = {
      {{.browser = true}, true}, {{}, false}, {{.mobile = true}, true},
      {{.real_chrome = true}, false}, {{.desktop = true}, true}, {{}, false},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    save_control_set(steps[i].set);
    frame();
    EXPECT_EQ(strip() != nullptr, steps[i].shown) << i;
    frame();  // nothing changed since
    EXPECT_EQ(strip() != nullptr, steps[i].shown) << i;
  }
}

TEST_F(ControlBar, TheStopKeyStopsControlWhileShortcutsAreHeldBackAndTheStopOutlivesTheWindow) {
  // An update offer holds the shortcuts back; the stop still goes through.
  std::vector<Event> events{key(GLFW_KEY_ESCAPE, true, STOP), key(GLFW_KEY_A, true, {})};
  ws_->take_shortcuts(events, true);
  EXPECT_EQ(events, (std::vector<Event>{key(GLFW_KEY_A, true, {})})) << "the chord reaches no pane or shortcut";
  EXPECT_TRUE(ws_->control_stopped);
  EXPECT_TRUE(fs::exists(stop_file()));
  ASSERT_TRUE(until([&] { return !ws_->control_stop_job; }));

  load();
  EXPECT_TRUE(ws_->control_stopped) << "read from the stop file at start";
  settle();
  EXPECT_NE(strip(), nullptr);
  ws_->set_control_stopped(false);
  load();
  EXPECT_FALSE(ws_->control_stopped);
}

}  // namespace
}  // namespace tarnwick::app::frame_test
