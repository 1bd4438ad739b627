#pragma once
// The hook that filters each frame's raw input before ImGui sees it: the
// window's own drags are hidden, a close request becomes the outro, the
// splash holds input back and the editing commands of the menu are fed in as
// key presses.

#include <vector>

#include <platform/desktop/drag_out.hpp>
#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/splash.hpp>

namespace tarnwick::input_hook {

/// What the hook reads and changes besides the input.
struct HookState {
  splash::Splash& splash;
  bool reduced_motion = false;
  bool closing_for_update = false;
  bool workspace_exists = false;
  bool merge_running = false;
  bool editor_unsaved = false;
  std::vector<platform::window::raw_input::Event>& pending_events;
  bool& cancel_close;
  platform::desktop::drag_out::DragState* drag = nullptr;  ///< absent when drags out are not installed
};

/// Filters one frame's input in place: own drag, close request, splash gating.
void hook(HookState& state, platform::window::raw_input::RawInput& input);

}  // namespace tarnwick::input_hook
