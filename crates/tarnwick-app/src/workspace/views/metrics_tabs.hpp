#pragma once
// The right panel's tab strip: which position a tab has, and the slide of
// the body when the shown tab changes.

#include <tarnwick_core/store/ui_state.hpp>

namespace tarnwick::metrics_tabs {

/// Panel 0, Files 1, Trajectory 2.
int position(tarnwick_core::ui_state::RightTab tab);

/// How the body is drawn this frame: shifted sideways and faded in.
struct Slide {
  float shift = 0;  ///< points, towards the side the new tab came from
  float alpha = 1;
};

/// The slide for the tab at `shown` (kept in the window's memory: the last
/// position and the direction); none on the first frame.
Slide slide(int shown);

}  // namespace tarnwick::metrics_tabs

namespace tarnwick::app {
class Workspace;
/// While the metrics panel is hidden and voice is on, the agent lane alone
/// keeps the selected session's agent metrics fresh (views/metrics_view.cpp).
void hidden_panel_agent_reads(Workspace& ws);
}  // namespace tarnwick::app
