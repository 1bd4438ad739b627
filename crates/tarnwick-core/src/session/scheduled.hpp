#pragma once
// A scheduled task's run as a session: the creation parameters a task gives
// and the creation itself, which takes a first checkpoint of the session's
// folder before its agent starts with the task's prompt.

#include <expected>
#include <optional>
#include <string>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session {

/// The creation parameters of one run of `task`: its project, name, agent,
/// model and prompt, a worktree of its own, auto mode as the task says and
/// auto-respond only for an auto-mode Claude Code task.
CreateParams scheduled_params(const model::ScheduledTask& task);

/// Creates the session of a scheduled run on `store` (the creation thread's
/// own copy): a new id, today's date, the agent's launch line with the
/// task's prompt, and a first checkpoint of the folder in the shadow
/// repository under the state folder before the agent starts (a failed
/// checkpoint fails the creation with git's text). The session is added to
/// the state file as it is now, so what the window wrote meanwhile stays.
std::expected<Created, SessionError> create_scheduled(store::Store& store, const SessionEnv& env, CreateParams params,
                                                      const std::optional<std::string>& provider_key);

}  // namespace tarnwick_core::session
