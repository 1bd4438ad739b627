/*
 * Wraps agent CLI detection and the tmux status change as named tasks; the caller gets the task,
 * or the spawn error if it could not start.
 */
#include <tarnwick_app/session/agent_jobs.hpp>

#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick::agent_jobs {

std::expected<platform::window::task::Task<tarnwick_core::agent_cli::Detected>, platform::window::task::SpawnError> receive_agent_clis(
    std::vector<tarnwick_core::settings::CustomAgent> custom_agents) {
  // The closure owns the moved list, so the task never refers to the caller's storage.
  return platform::window::task::Task<tarnwick_core::agent_cli::Detected>::spawn(
      "agent-cli", [agents = std::move(custom_agents)] { return tarnwick_core::agent_cli::detect(agents); });
}

std::expected<platform::window::task::Task<std::optional<std::string>>, platform::window::task::SpawnError> apply_tmux_status(
    std::vector<std::string> tmux_names, std::optional<bool> show_status) {
  // Keeps the change off foreign sessions: "tarnwick-a" stays, "work" is dropped; an emptied list
  // still spawns the task.
  std::erase_if(tmux_names, [](const std::string& n) { return !n.starts_with("tarnwick-"); });
  return platform::window::task::Task<std::optional<std::string>>::spawn(
      "tmux-status", [names = std::move(tmux_names), show_status]() -> std::optional<std::string> {
        // A failure here becomes the task's value, so an empty result means success.
        auto applied = tarnwick_core::tmux::apply_tmux_status(names, show_status);
        if (!applied) return applied.error();
        return std::nullopt;
      });
}

}  // namespace tarnwick::agent_jobs
