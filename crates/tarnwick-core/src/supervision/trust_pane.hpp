#pragma once
// Whether a pane shows the folder-trust prompt of Cursor's agent, Gemini CLI
// or Antigravity: both of the agent's markers among the last 12 non-blank lines.

#include <string_view>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::trust_pane {

/// True when the agent has a trust prompt and the pane's last 12 non-blank
/// lines hold both of its markers; false for every other agent.
bool trust_prompt(model::Agent agent, std::string_view pane);

}  // namespace tarnwick_core::trust_pane
