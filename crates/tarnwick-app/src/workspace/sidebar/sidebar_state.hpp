#pragma once
// What the Workspace keeps of the sidebar between frames: its side panel
// and width, the drawing put back under a modal dialog, the drags in
// progress, the grouped rows and the blocks' heights as last drawn, and the
// icon picker in flight.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <platform/window/replay.hpp>
#include <tarnwick_app/workspace/panel_size.hpp>
#include <tarnwick_app/workspace/sidebar/index.hpp>

namespace tarnwick::app {

struct IconPick;

/// The sidebar's state.
struct SidebarState {
  SidePanel panel;  ///< its eased opening and width
  float width = 0;  ///< laid out by the side panel phase for the central one
  /// The sidebar as last drawn, put back while a modal dialog lies over it.
  platform::window::replay::Replay replay;
  /// The session row being dragged: its project and session ids.
  std::optional<std::pair<std::string, std::string>> session_drag;
  std::optional<std::string> project_drag;  ///< the project whose header row is being dragged
  mutable sidebar::IndexCache index;  ///< the rows, regrouped when the store changes (a cache: const readers use it too)
  sidebar::BlockHeights shown_heights;   ///< the shown projects' blocks as last drawn
  sidebar::BlockHeights hidden_heights;  ///< the hidden projects' blocks as last drawn
  std::shared_ptr<IconPick> icon_pick;   ///< the icon picker in flight and its project; none when idle
};

}  // namespace tarnwick::app
