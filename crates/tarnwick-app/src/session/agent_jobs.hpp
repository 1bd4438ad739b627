#pragma once
// The background jobs of the agent and process hosts that the Workspace
// starts: finding the installed agent programs and custom-agent commands
// ("tarnwick-agent-cli"), and applying the tmux status-bar setting to every
// live session ("tarnwick-tmux-status").

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_core/agent/agent_cli.hpp>
#include <platform/window/task.hpp>

namespace tarnwick::agent_jobs {

/// Starts the detection with a copy of the custom-agent list.
std::expected<platform::window::task::Task<tarnwick_core::agent_cli::Detected>, platform::window::task::SpawnError> receive_agent_clis(
    std::vector<tarnwick_core::settings::CustomAgent> custom_agents);

/// Starts applying the status-bar setting to the sessions' tmux names that
/// begin with "tarnwick-"; the job answers the failure's text, or nothing.
std::expected<platform::window::task::Task<std::optional<std::string>>, platform::window::task::SpawnError> apply_tmux_status(
    std::vector<std::string> tmux_names, std::optional<bool> show_status);

}  // namespace tarnwick::agent_jobs
