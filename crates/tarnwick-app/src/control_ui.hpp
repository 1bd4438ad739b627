#pragma once
// The computer-control choices of a session form: which agent kinds can
// receive control, and the checkboxes that edit a session's control set.
// Also the small muted label that other settings views borrow.

#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_core/control/set.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::control_ui {

/// Draws the text as a small label in the weak text colour.
void muted(std::string_view text);

/// Why the agent kind cannot receive computer control; none for Claude
/// Code, Codex, Cursor, Gemini and Grok.
std::optional<std::string> unavailable_reason(tarnwick_core::model::Agent agent);

/// The set as a session of that agent may carry it: all off for a kind
/// without control, otherwise real Chrome only together with the browser.
tarnwick_core::control::ControlSet normalized(tarnwick_core::control::ControlSet set,
                                              tarnwick_core::model::Agent agent);

/// The desktop checkbox, greyed out unless `enabled`.
void desktop_checkbox(bool& desktop, bool enabled);

/// Draws the checkboxes for one frame and edits `set` in place (normalized
/// afterwards). The desktop is offered greyed out: its control server is
/// not part of this program yet.
void checkboxes(tarnwick_core::control::ControlSet& set, tarnwick_core::model::Agent agent);

}  // namespace tarnwick::control_ui
