// The input phases: the window's close request, notification clicks and the keyboard shortcuts, whose
// key presses are taken out of the raw input before the toolkit sees it.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <platform/desktop/notify.hpp>
#include <tarnwick_app/app.hpp>
#include <tarnwick_app/terminal.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

// A running merge keeps the window open; a close that goes ahead drops every
// pane (each tmux client ends, the tmux sessions keep running). The rest of
// the frame runs as usual, its saves included, and the window closes after it.
void Workspace::close_request() {
  if (!window_close_requested) return;
  if (merge_running()) {
    window_close_requested = false;
    return;
  }
  terminals_.reset();
}

void Workspace::take_shortcuts(std::vector<platform::window::raw_input::Event>& events) {
  if (keyboard_blocked()) return;
  auto found = shortcuts::take_shortcuts(events);
  queued_shortcuts_.insert(queued_shortcuts_.end(), found.begin(), found.end());
}

bool Workspace::apply_notification_clicks(const std::vector<std::string>& ids) {
  if (ids.empty()) return false;
  for (const std::string& id : ids) {
    auto& sessions = store.state.sessions;
    if (std::any_of(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == id; })) select_session(id);
  }
  return true;
}

// Clicked notifications bring the window forward and select their session.
void Workspace::notification_clicks() {
  if (apply_notification_clicks(platform::desktop::notify::take_clicks())) request_raise();
}

// Each queued press is resolved against the state the presses before it left.
void Workspace::keyboard_shortcuts() {
  for (const shortcuts::Shortcut& s : std::exchange(queued_shortcuts_, {})) {
    if (auto action = shortcuts::resolve(s.kind, s.digit, shortcut_state())) run_shortcut_action(*action);
  }
}

}  // namespace tarnwick::app
