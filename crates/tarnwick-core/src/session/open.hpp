#pragma once
// Opening a session: attach to its live tmux session, or start its agent
// again with the resume command line (a custom agent fresh, a terminal as a
// new shell) and then attach; and the forced reload of a live session.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <tarnwick_core/session/launch_scope.hpp>
#include <tarnwick_core/session/launch_script.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/error.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session {

/// New tmux session, launch script typed (saying so in the pane when the
/// agent's program is missing); the tmux session is killed again when typing fails.
std::expected<void, SessionError> relaunch(const fs::path& launch_folder, const std::string& tmux_name,
                                           const fs::path& cwd, const std::string& command, const Delivery& delivery,
                                           const std::optional<AgentProgram>& agent = std::nullopt);
/// What opening or reloading one session reads of the store, copied out of
/// it: a background job takes this rather than the whole store.
struct OpenInputs {
  fs::path store_path;                   ///< state.json
  settings::Settings settings;
  model::Session session;
  std::optional<model::Project> project;  ///< absent when the session's project is gone
  /// The status poller's last listing of the own tmux server had the
  /// session's tmux session: `open` attaches without asking tmux again, and
  /// the caller opens it again without this when that attach fails.
  bool listed_alive = false;
  bool operator==(const OpenInputs&) const = default;

  /// The launch scope borrowed from these copies.
  LaunchScope scope() const { return {store_path, settings, project ? &*project : nullptr}; }
};

/// The inputs of session `id`: SessionNotFound when the store has none.
std::expected<OpenInputs, SessionError> open_inputs(const store::Store& store, std::string_view id);

/// The attach command of the session, relaunching its agent first when its
/// tmux session is gone.
std::expected<tmux::AttachCommand, SessionError> open(const OpenInputs& inputs,
                                                      const std::optional<std::string>& openrouter_key);
/// `open` of session `id` of the store: SessionNotFound when it has none.
std::expected<tmux::AttachCommand, SessionError> open(const store::Store& store, std::string_view id,
                                                      const std::optional<std::string>& openrouter_key);
/// Kills the session's tmux session and relaunches its agent with resume.
std::expected<tmux::AttachCommand, SessionError> force_reload(const OpenInputs& inputs,
                                                              const std::optional<std::string>& openrouter_key);
/// `force_reload` of session `id` of the store: SessionNotFound when it has none.
std::expected<tmux::AttachCommand, SessionError> force_reload(const store::Store& store, std::string_view id,
                                                              const std::optional<std::string>& openrouter_key);

}  // namespace tarnwick_core::session
