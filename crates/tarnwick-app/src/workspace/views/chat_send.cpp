/*
 * Carries out what the user does in the chat: sending a message, answering a permission and
 * cancelling a wait. Each action has a plain run function that does the work and returns an error
 * text on failure, and a start function that runs it on a job of its own. Before a message is
 * pasted, the agent's state and its request queue can be checked, because text followed by Enter
 * must not land in a permission prompt.
 */
#include <tarnwick_app/workspace/views/chat_send.hpp>

#include <fmt/format.h>

#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick::chat_view {

namespace {

namespace agent_state = tarnwick_core::agent_state;
namespace permission = tarnwick_core::permission;
using platform::lang::tr;

std::string refusal() {
  return std::string(tr("the agent waits for a permission. Answer it first.",
                        "el agente espera un permiso. Respóndelo primero."));
}

}  // namespace

// Returns the reason not to send, or nothing when sending may go on. Where the files leave doubt
// about a pending permission, the answer is a refusal.
std::optional<std::string> check_send(const fs::path& hook_dir, const std::string& session_id,
                                      platform::lang::Lang lang) {
  auto state = agent_state::read_state(hook_dir, session_id);
  auto now = agent_state::Clock::now();
  std::expected<permission::PermissionQueue, agent_state::IoError> queue;
  if (state) {
    auto settled = permission::remove_settled_requests(hook_dir, session_id, *state, now);
    // A failed clean-up is carried on as a queue error, so the code below handles both failures in
    // one place.
    queue = settled ? permission::read_queue(hook_dir, session_id, now)
                    : std::expected<permission::PermissionQueue, agent_state::IoError>(std::unexpected(settled.error()));
  } else {
    queue = permission::read_queue(hook_dir, session_id, now);
  }
  // This runs on a job's thread, so the caller's language is set here, before the first text is
  // chosen.
  platform::lang::OverrideGuard in_lang(lang);
  auto token_is = [&](agent_state::AgentState s) { return state && *state && (*state)->first == s; };
  // Without a queue the state alone decides the wording: a permission state gives the usual
  // refusal, anything else the read error. Neither lets the message through.
  if (!queue) {
    if (token_is(agent_state::AgentState::Permission)) return refusal();
    return fmt::format(fmt::runtime(tr("could not read the permission request: {}",
                                       "no se pudo leer la petición de permiso: {}")),
                       queue.error().text());
  }
  // One live request is enough to refuse, whatever the state says.
  if (!queue->requests.empty()) return refusal();
  if (!state) {
    if (queue->latest_silent) return refusal();
    return fmt::format(fmt::runtime(tr("could not read the agent state: {}", "no se pudo leer el estado del agente: {}")),
                       state.error().text());
  }
  // With no request of either sort only a permission state blocks, and at once: there is no
  // two-second grace here as there is in the chat's pending read.
  if (!queue->latest_silent) {
    if (token_is(agent_state::AgentState::Permission)) return refusal();
    return std::nullopt;
  }
  // A silent request stops blocking once the agent went idle after it: request at 10:00 and idle
  // at 10:05 sends, while idle at 10:00 exactly still refuses.
  if (token_is(agent_state::AgentState::Idle) && (*state)->second > *queue->latest_silent) return std::nullopt;
  return refusal();
}

JobResult run_send(const SendInput& input) {
  // The check runs in the same job, directly before the paste, so it sees the files as they are
  // then and not as they were at the click.
  if (input.permission_check)
    if (auto refused = check_send(input.permission_check->first, input.permission_check->second, input.lang))
      return std::unexpected(*refused);
  if (auto pasted = tarnwick_core::tmux::paste_text_then_enter(input.target, input.text); !pasted)
    return std::unexpected(pasted.error().text());
  return {};
}

JobResult run_answer(const fs::path& hook_dir, const std::string& session_id, const std::string& request_id,
                     permission::PermissionAnswer answer) {
  if (auto written = permission::write_answer(hook_dir, session_id, request_id, answer); !written)
    return std::unexpected(written.error().text());
  return {};
}

JobResult run_cancel(const std::string& tmux_name, const fs::path& hook_dir, const std::string& session_id) {
  // Escape goes first and each failure ends the sequence: if the key cannot be sent, the state and
  // the request files stay as they were, and the agent is not marked idle while its prompt is
  // still open.
  if (auto pressed = tarnwick_core::tmux::send_escape(tmux_name); !pressed) return std::unexpected(pressed.error().text());
  if (auto idle = agent_state::write_atomic(agent_state::token_path(hook_dir, session_id), "idle"); !idle)
    return std::unexpected(idle.error().text());
  if (auto removed = permission::remove_dead_requests(hook_dir, session_id, agent_state::Clock::now()); !removed)
    return std::unexpected(removed.error().text());
  return {};
}

std::expected<Job, SpawnError> start_send(SendInput input) {
  return Job::spawn("chat-send", [input = std::move(input)] { return run_send(input); });
}

std::expected<Job, SpawnError> start_answer(fs::path hook_dir, std::string session_id, std::string request_id,
                                            permission::PermissionAnswer answer) {
  // Captured by value, because the job may run after the caller's strings are gone.
  return Job::spawn("permission-answer", [=] { return run_answer(hook_dir, session_id, request_id, answer); });
}

std::expected<Job, SpawnError> start_cancel(std::string tmux_name, fs::path hook_dir, std::string session_id) {
  return Job::spawn("permission-cancel", [=] { return run_cancel(tmux_name, hook_dir, session_id); });
}

}  // namespace tarnwick::chat_view
