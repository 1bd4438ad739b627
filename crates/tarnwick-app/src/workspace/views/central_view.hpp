#pragma once
// The central area for one session, as decisions and small drawings: which
// text stands in for a session's pane, the empty state that leads to a first
// project or session, and centred texts.

#include <cstdint>
#include <optional>
#include <string>

#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/exchange.hpp>

namespace tarnwick::central_view {

/// What the area of one session shows, in the order it is chosen.
enum class Pane : std::uint8_t { NoProject, Attached, Opening, Resuming, Failed, Closed };

/// The session area's state: no project at all, the attached pane, an open
/// in progress (resuming when the session is resumable), the recorded
/// opening failure, or a closed terminal.
Pane session_pane(bool any_project, bool attached, bool opening, std::optional<app::Status> liveness, bool failed);

/// The text that stands in for the pane (empty for `Attached`); `failure`
/// is the recorded opening failure.
std::string pane_text(Pane pane, const std::string& failure);
/// The colour of that text in the current theme.
theme::Rgba pane_colour(Pane pane);

/// The empty state of the central area: its message and its one button.
struct EmptyState {
  std::string message;
  std::string button;
  bool add_project = false;  ///< the button adds a project (else it asks for a new session)
  bool operator==(const EmptyState&) const = default;
};

/// The empty state with and without projects.
EmptyState empty_state(bool any_project);

/// Draws the empty state centred in the rest of the current window; true
/// when its button was clicked.
bool show_empty(const EmptyState& state);

/// One text centred (and wrapped) in the rest of the current window.
void centered_text(const std::string& text, theme::Rgba colour);

}  // namespace tarnwick::central_view
