// The input phases: the window's close request, notification clicks, the
// selection follow-up and the keyboard shortcuts. Shortcut presses are taken
// out of the raw input before the toolkit sees it (so no pane or field gets
// them); their actions are decided and run in the shortcut phase.

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <platform/desktop/notify.hpp>
#include <platform/window/popups.hpp>
#include <tarnwick_app/control/control_bar.hpp>
#include <tarnwick_app/control/stop_grab.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/voice/desk.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick::app {

// A running merge keeps the window open; a close that goes ahead drops every
// pane (each tmux client ends, the tmux sessions keep running) and stops the
// notch program for good. The rest of the frame runs as usual, its saves
// included, and the window closes after it.
void Workspace::close_request() {
  if (!window_close_requested) return;
  if (merge_running()) {
    window_close_requested = false;
    return;
  }
  if (editor_unsaved()) {
    // The window stays until the question is answered.
    window_close_requested = false;
    if (!editor_ask) ask_editor(EditorAsk{EditorAsk::CloseWindow{}});
    return;
  }
  if (voice) voice->control.shutdown();
  terminals_.reset();
  stop_grab_.reset();
  notch_closing = true;
  if (notch) notch->stop();
  finish_debate_batch();
}

// Only the rewriting: while the keyboard belongs to the workspace, shortcut
// presses leave the batch; otherwise they stay for the focused widget.
void Workspace::take_shortcuts(std::vector<platform::window::raw_input::Event>& events, bool update_offer) {
  // The stop of computer control is taken first and works whatever is open.
  if (control_ui::take_stop_keys(events)) set_control_stopped(true);
  // While control matters the chord is also held for the whole desktop, so
  // it stops control when another program has the focus. The grab belongs
  // to this workspace, on a display connection of its own.
  if (!control_ui::bar_shown(control_stopped, store.state.sessions)) stop_grab_.reset();
  else if (!stop_grab_) stop_grab_ = std::make_shared<control_ui::StopGrab>();
  if (stop_grab_ && stop_grab_->take() && !control_stopped) set_control_stopped(true);
  // Escape closes the menu on top, as on the rest of the desktop, and goes nowhere else.
  platform::window::popups::take_escape(events);
  if (keyboard_blocked() || update_offer) return;
  auto found = shortcuts::take_shortcuts(events);
  queued_shortcuts_.insert(queued_shortcuts_.end(), found.begin(), found.end());
}

bool Workspace::keyboard_blocked() const {
  return dialog.has_value() || any_window_open() || platform::window::popups::any_open();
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

// A new selection decides the main mode once: a guided session in the
// vibecoding mode shows in the chat column; any other leaves the chat column
// for the single view. Grid and office stay as they are.
void Workspace::selection_follow_up() {
  if (chat_session && *chat_session == selected_id) return;
  chat_session = selected_id;
  using tarnwick_core::ui_state::MainMode;
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  const bool vibecoding = store.state.settings.app_mode == tarnwick_core::settings::AppMode::Vibecoding;
  if (s && vibecoding && s->guide) {
    if (main_mode == MainMode::Chat) return;
    main_mode = MainMode::Chat;
  } else if (main_mode == MainMode::Chat) {
    main_mode = MainMode::Single;
  } else {
    return;
  }
  peek_open = false;
  if (office_panels) {
    std::tie(sidebar_shown, metrics_shown) = *office_panels;
    office_panels.reset();
  }
}

// The presses taken from this frame's input run here, each resolved against
// the state the actions before it left. While the keyboard is not the
// workspace's (a dialog opened since, or the update offer) they do nothing.
void Workspace::keyboard_shortcuts(bool update_offer) {
  std::vector<shortcuts::Shortcut> presses = std::exchange(queued_shortcuts_, {});
  if (update_offer) return;
  for (const shortcuts::Shortcut& s : presses) {
    if (auto action = shortcuts::resolve(s.kind, s.digit, shortcut_state())) run_shortcut_action(*action);
  }
}

}  // namespace tarnwick::app
