#pragma once
// New sessions out of an existing conversation: a fork of a live session, a
// past Claude Code conversation resumed into a new session, and a reviewer
// started beside a session in the same folder and branch.

#include <expected>
#include <optional>
#include <string>

#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session {

/// What a reviewer is started with.
struct ReviewerRequest {
  std::string session_id;
  std::string label;
  std::string prompt;
  std::optional<std::string> model;
  model::Agent agent = model::Agent::Codex;
};

/// "<name> (fork)" continuing a copy of the source's conversation.
std::expected<Created, SessionError> fork(store::Store& store, std::string_view source_id, const std::string& name,
                                          const std::optional<std::string>& openrouter_key);
/// A new Claude Code session on a copy of a past conversation.
std::expected<Created, SessionError> create_resumed(store::Store& store, const SessionEnv& env, const CreateParams& params,
                                                    const std::string& conversation_id,
                                                    const std::optional<std::string>& openrouter_key);
/// "<label> · review (<agent>)" in the reviewed session's folder, started in
/// its own tmux session with the request's first line. The record is not
/// stored: a debate batch runs on a copy of the store, so the window adds the
/// returned session to its own state and writes it once.
std::expected<Created, SessionError> create_reviewer(const store::Store& store, const ReviewerRequest& request);

}  // namespace tarnwick_core::session
