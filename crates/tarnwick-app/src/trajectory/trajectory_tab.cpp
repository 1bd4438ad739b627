/*
 * Joins the two trajectory views under one tab. Each frame, `frame` must run before `show`: it
 * drives both loaders and stores their tabs, and `show` draws the one for the current mode. A mode
 * change made in `show` reaches the loaders on the next frame.
 */
#include <tarnwick_app/trajectory/trajectory_tab.hpp>

#include <imgui.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::trajectory_tab {

using platform::lang::tr;

void frame(TrajectoryPanel& panel, bool tab_shown, const tarnwick_core::model::Session* selected,
           const std::optional<tarnwick_core::session::SessionEnv>& env, const std::filesystem::path& state_dir,
           trajectory_loader::Clock::time_point now) {
  panel.trajectory_state = panel.steps_loader.frame(tab_shown && panel.mode == Mode::Steps, selected, env, now);
  panel.turn_diff_state = panel.turns_loader.frame(tab_shown && panel.mode == Mode::ChangesPerTurn, selected, state_dir, now);
}

bool trajectory_modes(Mode& mode) {
  bool changed = false;
  const auto label = [&](const char* id, std::string_view text, Mode which) {
    const std::string shown = std::string(text) + id;
    // Measured without the id suffix, because ImGui does not draw what follows `##`; the label is
    // then only as wide as its text.
    const ImVec2 size = ImGui::CalcTextSize(std::string(text).c_str());
    // A click on the mode already chosen is not a change.
    if (ImGui::Selectable(shown.c_str(), mode == which, 0, size) && mode != which) {
      mode = which;
      changed = true;
    }
  };
  // The chosen mode on the theme's hover fill, which every theme paints.
  ImGui::PushStyleColor(ImGuiCol_Header, theme::current().hover.vec4());
  label("##steps", tr("Steps", "Pasos"), Mode::Steps);
  ImGui::SameLine(0, 14);
  label("##turns", tr("Changes per turn", "Cambios por turno"), Mode::ChangesPerTurn);
  ImGui::PopStyleColor();
  return changed;
}

std::optional<std::uint64_t> show(TrajectoryPanel& panel) {
  trajectory_modes(panel.mode);
  ImGui::Dummy(ImVec2(0, 6));
  if (panel.mode == Mode::Steps) {
    // Right after a switch the new mode's state is still empty, so nothing is drawn until the next
    // `frame` fills it.
    if (panel.trajectory_state) trajectory_view::show(*panel.trajectory_state, panel.trajectory_view_state);
    return std::nullopt;
  }
  if (!panel.turn_diff_state) return std::nullopt;
  return turn_diff_view::show(*panel.turn_diff_state, panel.turn_diff_view_state);
}

}  // namespace tarnwick::trajectory_tab
