#pragma once
// The Workspace's session jobs: creation, resume and agent switch, each on
// its own thread with its own copy of the store, sending one result back.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <tarnwick_core/session/fork.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/session/switch_agent.hpp>
#include <platform/window/task.hpp>

namespace tarnwick::session_jobs {

namespace session = tarnwick_core::session;

/// Reads the OpenRouter key: the key, none when there is no item, or the
/// Keychain's error text.
using KeyReader = std::function<std::expected<std::optional<std::string>, std::string>()>;
/// The Keychain item "openrouter-api-key".
KeyReader keychain_reader();

using CreatedResult = std::expected<session::Created, session::SessionError>;
using SwitchResult = std::expected<tarnwick_core::model::Session, session::SessionError>;

/// The creation job: the key when the request chooses OpenRouter (KeyStore
/// on a Keychain failure), then `create` on the job's own copies.
std::expected<platform::window::task::Task<CreatedResult>, platform::window::task::SpawnError> run_new_session(tarnwick_core::store::Store store,
                                                                           session::SessionEnv env,
                                                                           session::CreateParams request, KeyReader read_key);
/// The resume job: the same key rule, then `create_resumed`.
std::expected<platform::window::task::Task<CreatedResult>, platform::window::task::SpawnError> start_resume(tarnwick_core::store::Store store,
                                                                        session::SessionEnv env,
                                                                        session::CreateParams params,
                                                                        std::string conversation_id, KeyReader read_key);
/// The switch job: the key when the session's current provider is
/// OpenRouter, then `switch_agent`.
std::expected<platform::window::task::Task<SwitchResult>, platform::window::task::SpawnError> start_switch(tarnwick_core::store::Store store,
                                                                       session::SessionEnv env,
                                                                       session::SwitchRequest request, KeyReader read_key);

}  // namespace tarnwick::session_jobs
