#pragma once
// A side panel of the window drawn for one frame: its child window at the
// eased width, and the drag handle on its inner edge.

#include <imgui.h>

#include <functional>

#include <tarnwick_app/workspace/panel_size.hpp>

namespace tarnwick::app {

/// The edge that carries the drag handle: the left panel's right edge, the
/// right panel's left edge.
enum class HandleEdge { Right, Left };

/// One frame of a side panel, as laid out.
struct PanelShown {
  float drawn = 0;           ///< pixels taken in the window this frame (eased)
  bool drag_ended = false;   ///< the user let go of the handle in this frame
};

/// How to draw a side panel this frame. Widths in points; the window draws
/// them at `zoom` pixels a point.
struct PanelFrame {
  const char* id = "";
  HandleEdge edge = HandleEdge::Right;
  float start_width = 0;   ///< the width when the panel has none of its own yet
  float minimum = 0;
  float largest = 0;
  float fraction = 1;      ///< the eased opening, above 0
  float zoom = 1;
  float height = 0;        ///< pixels
  ImGuiWindowFlags flags = 0;
};

/// The pixels the panel takes this frame: its own width (else the start
/// width) within minimum..largest, at the zoom and the eased fraction.
float drawn_width(const SidePanel& panel, const PanelFrame& frame);

/// Draws the panel's child window at the cursor, its content from `body`,
/// with a handle on its inner edge that drags its width within
/// minimum..largest. A panel keeps its width (the start width until a drag)
/// and shows it within the current range.
PanelShown show_side_panel(SidePanel& panel, const PanelFrame& frame, const std::function<void()>& body);

}  // namespace tarnwick::app
