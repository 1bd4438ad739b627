// The right panel's three tabs (Panel, Files, Trajectory) with the slide
// between them, and the Trajectory tab's loaders driven for the selected
// session while the tab is shown.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <platform/window/motion.hpp>
#include <tarnwick_app/workspace/views/metrics_tabs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::metrics_tabs {

namespace motion = platform::window::motion;

// The numbers must follow the order of the tabs, since slide() takes its direction from comparing
// them.
int position(tarnwick_core::ui_state::RightTab tab) {
  using tarnwick_core::ui_state::RightTab;
  return tab == RightTab::Files ? 1 : tab == RightTab::Trajectory ? 2 : 0;
}

Slide slide(int shown) {
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID last_key = ImGui::GetID("metrics-tab-last"), dir_key = ImGui::GetID("metrics-tab-direction");
  const ImGuiID spring = ImGui::GetID("metrics-tab-slide");
  const int last = memory->GetInt(last_key, -1);
  float direction = memory->GetFloat(dir_key, 0);
  if (last < 0) direction = 0;
  else if (last != shown) {
    motion::jump(spring);
    // From Panel (0) to Trajectory (2) this gives 1, and the way back gives -1.
    direction = shown > last ? 1.0f : -1.0f;
  }
  memory->SetInt(last_key, shown);
  // Kept because on the next frame `last` equals `shown`, yet the slide still needs its direction.
  memory->SetFloat(dir_key, direction);
  const float t = motion::spring_with(spring, 1.0f, 0.34f, 0.001f);
  Slide out;
  // At t = 0.25 and direction -1 the shift is 0.75 * -1 * 22 = -16.5 points; reduced motion drops
  // the shift but keeps the fade.
  if (!motion::REDUCED.load()) out.shift = (1 - t) * direction * 22;
  if (t < 1) out.alpha = std::max(t, 0.0f);
  // Until a first change of tab the spring's value is ignored, so the body is drawn in place and
  // opaque.
  if (direction == 0) out = {};
  return out;
}

}  // namespace tarnwick::metrics_tabs

namespace tarnwick::app {

void Workspace::trajectory_reads() {
  const bool shown = main_mode != tarnwick_core::ui_state::MainMode::Chat && metrics_shown &&
                     right_tab == tarnwick_core::ui_state::RightTab::Trajectory;
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  trajectory_tab::frame(trajectory_panel, shown, s, env, store.state_dir(), now);
  // Needs no test here: it returns at once while the panel is open, whichever tab is shown.
  hidden_panel_agent_reads(*this);
}

void Workspace::show_trajectory_tab() {
  // When no turn is returned, the earlier wanted_turn stays.
  if (auto turn = trajectory_tab::show(trajectory_panel)) trajectory_panel.turns_loader.wanted_turn = *turn;
}

}  // namespace tarnwick::app
