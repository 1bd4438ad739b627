#pragma once
// Starting agents: the two start sequences on the launch script (a full
// agent launch with its inputs, and a session whose command line is given),
// creating a session from the new-session request with its worktree, plan
// file and setup scripts, all undone when a step fails, and plain terminals.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_core/control/delivery.hpp>
#include <tarnwick_core/session/launch_script.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/session/control.hpp>
#include <tarnwick_core/session/error.hpp>
#include <tarnwick_core/session/remove.hpp>

namespace tarnwick_core::agent {
struct AgentError;
}
namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session {

/// Builds an agent's command line from the session, the hook settings path,
/// the extra rules and the control delivery.
using CommandBuilder = std::function<std::expected<std::string, agent::AgentError>(
    const model::Session&, const std::optional<fs::path>&, const std::optional<std::string>&,
    const control::ControlDelivery&)>;
/// Creates a Cursor chat in a folder and returns its id.
using ChatCreator = std::function<std::expected<std::string, agent::AgentError>(const std::optional<fs::path>&)>;

/// What creation hands to `launch_and_save`.
struct Launch {
  std::string id;
  std::string date;
  std::optional<std::string> openrouter_key;
  CommandBuilder command;
  ChatCreator create_chat;
};

/// A created session and the warnings to show beside it.
struct Created {
  model::Session session;
  std::optional<std::string> warning;
  bool operator==(const Created&) const = default;
};

/// For a Cursor session without a conversation id: a new chat's id.
std::expected<void, SessionError> ensure_cursor_id(model::Session& session, const ChatCreator& create_chat);

/// Starts the agent of a new record in a fresh tmux session with all its
/// launch inputs and stores it; fills `undo` as things come to exist. On
/// failure the caller runs the undo. Returns the plug-in notice.
std::expected<std::optional<std::string>, SessionError> launch_and_save(store::Store& store, model::Session& session,
                                                                        const Launch& launch,
                                                                        const std::vector<std::string>& setup, Undo& undo);
/// Starts a session with a given command line without storing it: the caller
/// adds the record to its own state and writes it. Its tmux session is ended
/// again on failure.
std::expected<model::Session, SessionError> spawn_unsaved(const store::Store& store, model::Session session,
                                                          const std::string& command, const Delivery& delivery);
/// Starts a session with a given command line and stores it; undoes itself on failure.
std::expected<model::Session, SessionError> spawn_and_save(store::Store& store, model::Session session,
                                                           const std::string& command, const Delivery& delivery);

/// Creation with a new id, today's date and the agent's launch line.
std::expected<Created, SessionError> create(store::Store& store, const SessionEnv& env, const CreateParams& request,
                                            const std::optional<std::string>& openrouter_key);
/// The checks, worktree, record, plan file and launch of a creation, rolled back on failure.
std::expected<Created, SessionError> create_session(store::Store& store, const fs::path& worktrees_root,
                                                    const CreateParams& request, const Launch& launch, bool setup_scripts);
/// A plain terminal ("<name> · terminal") beside an existing local session.
std::expected<model::Session, SessionError> create_shell(store::Store& store, std::string_view base_id,
                                                         const std::string& name);

}  // namespace tarnwick_core::session
