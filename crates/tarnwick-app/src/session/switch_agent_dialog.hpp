#pragma once
// The confirmation before a session's agent is replaced by another kind:
// what the switch stops, what is kept, and whether the conversation can be
// handed over. Drawn inside the caller's modal window.

#include <optional>
#include <string>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick::switch_agent {

/// What the user pressed.
enum class SwitchAgentEvent { Confirm, Cancel };

/// The dialog's inputs, given by the Workspace.
struct SwitchAgentDialog {
  tarnwick_core::model::Agent current = tarnwick_core::model::Agent::ClaudeCode;
  std::string current_label;          ///< agent label, or the custom agent's name
  std::string new_label;
  std::optional<std::string> extra;   ///< shown below the notice
  bool operator==(const SwitchAgentDialog&) const = default;
};

/// "Switch to <new label>": the title and the confirm button.
std::string title(const SwitchAgentDialog& d);
/// The paragraph on what stops and what is kept.
std::string body(const SwitchAgentDialog& d);
/// "No context handoff from <label> in this version." for agents whose
/// conversation is not read (Cursor, Gemini, OpenCode, Grok, Antigravity).
std::optional<std::string> notice(const SwitchAgentDialog& d);
/// Draws the dialog; an event when a button was pressed, else nothing.
std::optional<SwitchAgentEvent> show(const SwitchAgentDialog& d);

}  // namespace tarnwick::switch_agent
