#pragma once
// The metrics panel's Trajectory tab: the Steps / Changes per turn switch,
// the two loaders the workspace drives each frame for the selected session,
// the states their views keep across frames, and the tab's body.

#include <cstdint>
#include <filesystem>
#include <optional>

#include <tarnwick_app/trajectory/trajectory_loader.hpp>
#include <tarnwick_app/trajectory/turn_diff_loader.hpp>

namespace tarnwick::trajectory_tab {

enum class Mode : std::uint8_t { Steps, ChangesPerTurn };

/// Everything the tab keeps for the window.
struct TrajectoryPanel {
  Mode mode = Mode::Steps;
  trajectory_loader::TrajectoryLoader steps_loader;
  turn_diff_loader::TurnDiffLoader turns_loader;
  std::optional<trajectory_view::TrajectoryTab> trajectory_state;  ///< this frame's, while Steps is shown
  std::optional<turn_diff_view::TurnDiffTab> turn_diff_state;      ///< this frame's, while the turns are shown
  trajectory_view::ViewState trajectory_view_state;
  turn_diff_view::ViewState turn_diff_view_state;
};

/// Drives both loaders for one frame (the view not shown resets its
/// loader) and fills the two states.
void frame(TrajectoryPanel& panel, bool tab_shown, const tarnwick_core::model::Session* selected,
           const std::optional<tarnwick_core::session::SessionEnv>& env, const std::filesystem::path& state_dir,
           trajectory_loader::Clock::time_point now);

/// The two selectable labels "Steps" and "Changes per turn"; true when the
/// mode changed.
bool trajectory_modes(Mode& mode);

/// The tab's body: the mode switch and the view of the mode; the turn the
/// user picked in the turn list, if any.
std::optional<std::uint64_t> show(TrajectoryPanel& panel);

}  // namespace tarnwick::trajectory_tab
