#pragma once
// Moving a Claude Code session to a cloud host and back: the send (checks,
// stop the local agent, pack, upload, unpack, place the conversation, start
// the agent there, record the placement; a failure removes again what it made)
// and the bring back (stop the host agent, pack there, download, merge into
// the local worktree, take the conversation, clear the placement).

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tarnwick_core/checkpoint/cloud_agent.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/cloud.hpp>
#include <tarnwick_core/session/error.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session::cloud {

/// Told each step as it begins, on the job's thread.
using Progress = std::function<void(CloudStep)>;

/// What a send has made so far; `run` removes it again in reverse, ignoring failures.
struct CloudUndo {
  std::optional<fs::path> local_package;
  std::optional<std::string> remote_package;  ///< session id
  std::optional<fs::path> worktree;           ///< on the host
  std::optional<std::string> transcript;      ///< agent session id
  std::optional<std::string> agent_files;     ///< session id
  std::optional<std::string> tmux_session;    ///< on the host

  void run(const SshCloud& cloud) const;
};

/// Sends the session to the host: on success the stored record carries the
/// placement (same path, same tmux name); on failure past stopping the local
/// agent, everything made on the host and the local package are removed.
std::expected<model::Session, SessionError> send_to_cloud(store::Store& store, const SessionEnv& env,
                                                          std::string_view session_id, std::string_view host_id,
                                                          const std::optional<std::string>& provider_secret,
                                                          const Progress& progress);

/// Brings the session back: the record without placement, and what went wrong
/// deleting the host's copy (when asked to). Nothing is undone on failure: the
/// local work stays as it was and the placement stays.
std::expected<std::pair<model::Session, std::optional<std::string>>, SessionError> bring_back(
    store::Store& store, const SessionEnv& env, std::string_view session_id, bool delete_remote,
    const Progress& progress);

/// Copies `source` beside `dest` as "<dest>.tarnwick-tmp" (parents made); its path.
std::expected<fs::path, SessionError> stage_file(const fs::path& source, const fs::path& dest);
/// Renames the staged copy onto `dest`; the copy is removed when that fails.
std::expected<void, SessionError> finish_file(const fs::path& staged, const fs::path& dest);

/// Whether Claude Code on the host is logged in.
std::expected<cloud_agent::AuthStatus, SessionError> cloud_login_status(const SessionEnv& env,
                                                                        const settings::CloudHost& host);

/// The program and arguments of a terminal that runs `claude auth login` on the host.
std::expected<std::pair<std::string, std::vector<std::string>>, SessionError> cloud_login_command(
    const SessionEnv& env, const settings::CloudHost& host);

}  // namespace tarnwick_core::session::cloud
