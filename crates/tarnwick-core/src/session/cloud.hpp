#pragma once
// Sessions that live on a cloud host: the ssh access to the session's host,
// the few host operations that reopen and close such a session (hook
// settings, remote tmux session, its environment, typing the agent's line),
// the agent's launch line and hook settings for the host, and the cloud
// halves of opening and closing a session.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/session/launch_script.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/provider/settings.hpp>
#include <tarnwick_core/session/error.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick_core::store {
struct State;
}

namespace tarnwick_core::session::cloud {

/// The work a session has on its host beyond the base commit.
struct RemoteWork {
  std::uint32_t commits = 0;              ///< commits after the base
  std::uint32_t dirty = 0;                ///< changed, staged or untracked paths
  std::optional<std::uint64_t> idle_secs;  ///< since the host conversation file last changed
  bool operator==(const RemoteWork&) const = default;
};

/// The remote tmux session and the agent's state token on the host.
struct RemoteSessionState {
  bool alive = false;
  std::optional<agent_state::AgentState> agent_state;
  bool operator==(const RemoteSessionState&) const = default;
};

/// The progress of a send or a bring back, in the order they happen.
enum class CloudStep : std::uint8_t {
  CheckHost, StopLocalAgent, Pack, Upload, Unpack, StartAgent, StopCloudAgent, PackOnHost, Download, Apply,
  DeleteRemoteCopy, Undo
};
/// The step's label in the interface language ("checking the host", ...).
std::string_view step_label(CloudStep step);

/// The host operations a session on a cloud host needs. Each makes sure the
/// ssh control folder exists first; tmux failures are `Remote`.
class Cloud {
 public:
  virtual ~Cloud() = default;
  /// Writes the session's hook settings on the host (".tarnwick/hooks/<id>.json",
  /// mode 0600, one rename) and removes its old agent-state file. The id must
  /// be a canonical UUID (`Transfer` BadSessionId); a script failure is `Transfer`.
  virtual std::expected<void, SessionError> write_hooks(std::string_view session_id, std::string_view settings) const = 0;
  /// Starts a detached tmux session on the host in the folder.
  virtual std::expected<void, SessionError> new_tmux(std::string_view tmux_name, const fs::path& folder) const = 0;
  /// Sets one variable of the remote tmux session; the value travels on ssh's standard input only.
  virtual std::expected<void, SessionError> set_environment(std::string_view tmux_name, std::string_view name,
                                                            std::string_view value) const = 0;
  /// Ends the remote tmux session.
  virtual std::expected<void, SessionError> kill_tmux(std::string_view tmux_name) const = 0;

  /// Whether the remote tmux session exists.
  virtual std::expected<bool, SessionError> tmux_alive(std::string_view tmux_name) const = 0;
  /// Packs the host worktree's work since `base` into the return package
  /// folder (relative to the remote home): bundle, patch, untracked files, manifest last.
  virtual std::expected<void, SessionError> pack_return(const fs::path& worktree, std::string_view package,
                                                        std::string_view base) const = 0;
  /// Commits since `base`, changed paths and the conversation's idle time.
  virtual std::expected<RemoteWork, SessionError> remote_work(const fs::path& worktree, std::string_view base,
                                                              std::string_view agent_session_id) const = 0;
  /// Removes the session's outgoing and return packages on the host.
  virtual std::expected<void, SessionError> delete_packages(std::string_view session_id) const = 0;
  /// Removes a worktree that `unpack` made; anything else is refused.
  virtual std::expected<void, SessionError> delete_worktree(const fs::path& worktree) const = 0;
  /// Copies the package's conversation into the host's Claude projects folder (one rename).
  virtual std::expected<void, SessionError> place_transcript(std::string_view package, std::string_view project_folder,
                                                             std::string_view agent_session_id) const = 0;
  /// True when the path does not exist or is an empty folder.
  virtual std::expected<bool, SessionError> worktree_is_free(const fs::path& worktree) const = 0;
  /// Removes the host's conversation file (and partial copies); more than one is an error.
  virtual std::expected<void, SessionError> delete_transcript(std::string_view agent_session_id) const = 0;
  /// Copies the one host conversation file into the package's "extra" folder.
  virtual std::expected<void, SessionError> collect_transcript(std::string_view package,
                                                               std::string_view agent_session_id) const = 0;
  /// Removes the session's hook settings and agent-state file on the host.
  virtual std::expected<void, SessionError> delete_agent_files(std::string_view session_id) const = 0;
  /// The remote tmux session's life and the agent's state (an interrupted
  /// wait for a permission counts as idle).
  virtual std::expected<RemoteSessionState, SessionError> tmux_and_agent_state(
      std::string_view tmux_name, std::string_view session_id,
      const std::optional<std::string>& agent_session_id) const = 0;
  /// Removes partial conversation copies older than 10 minutes.
  virtual std::expected<void, SessionError> clean_partial_transcripts() const = 0;
  /// Clones the package into the empty or missing worktree folder and applies
  /// its changes; a folder that is not empty ends the script with exit 3.
  virtual std::expected<void, SessionError> unpack(std::string_view package, const fs::path& worktree) const = 0;
};

/// The ssh access to one cloud host: a copy of its record and the control
/// folder that holds ssh's control sockets and known-hosts file.
struct SshCloud final : Cloud {
  settings::CloudHost host;
  fs::path control_dir;  ///< "<cloud folder>/ssh"

  SshCloud() = default;
  SshCloud(settings::CloudHost h, fs::path dir) : host(std::move(h)), control_dir(std::move(dir)) {}

  /// Creates the control folder and missing parents with mode 0700 and sets
  /// 0700 again (also on a folder that existed); returns it. `Io` on failure.
  std::expected<fs::path, SessionError> ctl() const;

  std::expected<void, SessionError> write_hooks(std::string_view session_id, std::string_view settings) const override;
  std::expected<void, SessionError> new_tmux(std::string_view tmux_name, const fs::path& folder) const override;
  std::expected<void, SessionError> set_environment(std::string_view tmux_name, std::string_view name,
                                                    std::string_view value) const override;
  std::expected<void, SessionError> kill_tmux(std::string_view tmux_name) const override;
  std::expected<bool, SessionError> tmux_alive(std::string_view tmux_name) const override;
  std::expected<void, SessionError> pack_return(const fs::path& worktree, std::string_view package,
                                                std::string_view base) const override;
  std::expected<RemoteWork, SessionError> remote_work(const fs::path& worktree, std::string_view base,
                                                      std::string_view agent_session_id) const override;
  std::expected<void, SessionError> delete_packages(std::string_view session_id) const override;
  std::expected<void, SessionError> delete_worktree(const fs::path& worktree) const override;
  std::expected<void, SessionError> place_transcript(std::string_view package, std::string_view project_folder,
                                                     std::string_view agent_session_id) const override;
  std::expected<bool, SessionError> worktree_is_free(const fs::path& worktree) const override;
  std::expected<void, SessionError> delete_transcript(std::string_view agent_session_id) const override;
  std::expected<void, SessionError> collect_transcript(std::string_view package,
                                                       std::string_view agent_session_id) const override;
  std::expected<void, SessionError> delete_agent_files(std::string_view session_id) const override;
  std::expected<RemoteSessionState, SessionError> tmux_and_agent_state(
      std::string_view tmux_name, std::string_view session_id,
      const std::optional<std::string>& agent_session_id) const override;
  std::expected<void, SessionError> clean_partial_transcripts() const override;
  std::expected<void, SessionError> unpack(std::string_view package, const fs::path& worktree) const override;

 private:
  // Runs one of the host scripts after the control folder is ready; its output.
  std::expected<std::string, SessionError> script(std::string_view text, const std::vector<std::string>& args) const;
};

/// The record with this id among the hosts; `CloudHostNotFound` with the id otherwise.
std::expected<settings::CloudHost, SessionError> find_host(const std::vector<settings::CloudHost>& hosts,
                                                           std::string_view host_id);

/// The ssh access to the host of the session's placement: `SessionNotFound`,
/// `NotInCloud` for a session without one, `CloudHostNotFound` for a host
/// the settings do not hold.
std::expected<SshCloud, SessionError> ssh_cloud_for(const store::State& state, const fs::path& cloud_dir,
                                                    std::string_view session_id);
/// `ssh_cloud_for` of a session record and the settings that hold its host.
std::expected<SshCloud, SessionError> ssh_cloud_for(const model::Session& session, const settings::Settings& settings,
                                                    const fs::path& cloud_dir);

/// `"$HOME"/` and the relative path single-quoted: the path under the remote
/// home folder, whatever characters it holds.
std::string home_expr(std::string_view relative);

/// Nothing for a lower-case hyphenated UUID; `Transfer` BadSessionId with the text otherwise.
std::expected<void, SessionError> check_uuid(std::string_view text);
/// Nothing for a name of ASCII letters, digits, "-", "." and "_" (not empty,
/// "." or ".."); `Transfer` BadExtraName with the text otherwise.
std::expected<void, SessionError> check_name(std::string_view text);
/// The path as text; `Io` "the path is not UTF-8" otherwise.
std::expected<std::string, SessionError> utf8(const fs::path& path);
/// The text cut to `max` characters followed by "…" when it is longer.
std::string clip_text(std::string_view text, std::size_t max);
/// The `Transfer` error of script output that does not parse.
SessionError unexpected_output(std::string_view output);
/// `<cloud folder>/packages/<session id>`.
fs::path local_packages(const fs::path& cloud_dir, std::string_view session_id);
/// Nothing when the folder is the top of a git work tree; `CloudNeedsRepoRoot`
/// for another folder, `Git` when git cannot run.
std::expected<void, SessionError> check_repo_root(const fs::path& folder);

/// The output of the remote-work script ("commits dirty idle|-").
std::expected<RemoteWork, SessionError> parse_remote_work(std::string_view output);
/// The output of the state script ("tmux N", "state t", "interrupted b", then tmux's error text).
std::expected<RemoteSessionState, SessionError> parse_session_state(std::string_view output, std::string_view tmux_name);

/// The shell line that resumes the session's agent in its remote tmux
/// session: the secret imported from the tmux environment (and dropped from
/// it), the provider's exports, then the resume command with the host's hook
/// settings. `Agent` when the resume command cannot be made.
std::expected<std::string, SessionError> remote_command(const model::Session& session,
                                                        const provider::ProviderSettings& providers,
                                                        const Delivery& delivery);

/// The hook settings JSON (two-space indent, no final line feed) whose hooks
/// write the agent's state to ".tarnwick/agent-state/<id>" on the host.
std::string remote_hooks_json(std::string_view session_id);

/// Types the command line into the placement's remote tmux session and
/// presses Enter; `Io` for the control folder, `Remote` for tmux.
std::expected<void, SessionError> open_remote_with(const SshCloud& cloud, const model::Remote& placement,
                                                   std::string_view command);

/// Opening a session on a cloud host: attach over ssh when its remote tmux
/// session lives, else start the agent there again (hooks, tmux session,
/// secret, typed line; the new remote session is killed when a later step
/// fails) and then attach.
std::expected<tmux::AttachCommand, SessionError> open(const store::State& state, std::string_view id,
                                                      const std::optional<std::string>& openrouter_key);
/// `open` of a session record, with the settings that hold its host.
std::expected<tmux::AttachCommand, SessionError> open(const model::Session& session, const settings::Settings& settings,
                                                      const std::optional<std::string>& openrouter_key);

/// Closing a session on a cloud host: its remote tmux session is killed when
/// it lives; the record is not touched.
std::expected<void, SessionError> close(const store::State& state, std::string_view id);

}  // namespace tarnwick_core::session::cloud
