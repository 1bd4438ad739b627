#pragma once
// Tmux on a cloud host, driven over ssh: each operation builds the tmux words
// for the host's "-L tarnwick" server, runs them through ssh with the options
// of the remote module, and classifies the outcome (status 255: unreachable).

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/process.hpp>
#include <tarnwick_core/host/remote.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick_core::remote_tmux {

using remote::CloudHost;
using tmux::SessionPresence;

enum class RemoteTmuxErrorKind { Args, SshNotFound, Io, Unreachable, Failed };

/// A failed remote tmux call. `text()` is in the interface language.
struct RemoteTmuxError {
  RemoteTmuxErrorKind kind = RemoteTmuxErrorKind::Io;
  remote::RemoteError args_error;  ///< Args: why the host or folder was refused
  std::string detail;              ///< Io: the system error
  std::string host;                ///< Unreachable: the host record's name
  std::string label;               ///< Failed: the tmux words joined with spaces
  std::string status;              ///< Failed: the exit status text
  std::string stderr;              ///< Unreachable, Failed: ssh's trimmed standard error
  std::string text() const;
  bool operator==(const RemoteTmuxError&) const = default;
};

/// One prepared remote call.
struct Call {
  std::string label;                   ///< the tmux words joined with spaces, for error texts
  std::vector<std::string> arguments;  ///< the whole ssh argument list, ending with the quoted command
  bool operator==(const Call&) const = default;
};

/// The longest one ssh call may take before it is killed (reported as `Io`).
inline constexpr std::chrono::milliseconds SSH_LIMIT{60'000};

/// "tmux" "-L" "tarnwick" and the words.
std::vector<std::string> tmux_words(const std::vector<std::string>& words);
/// The call for the words on the host; `Args` when the host or folder is refused.
std::expected<Call, RemoteTmuxError> call(const CloudHost& host, const std::filesystem::path& control_dir,
                                          const std::vector<std::string>& words);
/// Runs ssh with the arguments (empty stdin, effective PATH) and returns the finished process.
std::expected<platform::process::Output, RemoteTmuxError> run(const std::vector<std::string>& ssh_arguments);
/// Runs the call: status 255 is `Unreachable`, another failure `Failed`.
std::expected<void, RemoteTmuxError> run_ok(std::string_view host_name, const Call& c);
RemoteTmuxError unreachable(std::string_view host_name, std::string_view stderr_bytes);
RemoteTmuxError failed(std::string_view label, const platform::process::Output& finished);

std::expected<void, RemoteTmuxError> new_session(const CloudHost& host, const std::filesystem::path& control_dir,
                                                 std::string_view name, const std::filesystem::path& folder);
std::expected<void, RemoteTmuxError> kill_session(const CloudHost& host, const std::filesystem::path& control_dir,
                                                  std::string_view name);
/// has-session; a missing remote server or session (on any line of the error text) is `Absent`.
std::expected<SessionPresence, RemoteTmuxError> session_state(const CloudHost& host,
                                                              const std::filesystem::path& control_dir,
                                                              std::string_view name);
/// Types the text literally, then Enter (no pause).
std::expected<void, RemoteTmuxError> send_keys(const CloudHost& host, const std::filesystem::path& control_dir,
                                               std::string_view name, std::string_view text);
/// Sets `key` on the remote session to the first line of `value`; the value
/// travels only on ssh's standard input, never in its arguments or an error.
std::expected<void, RemoteTmuxError> set_environment_from_stdin(const CloudHost& host,
                                                                const std::filesystem::path& control_dir,
                                                                std::string_view name, std::string_view key,
                                                                std::string_view value);
/// "ssh" and the arguments that attach a terminal to the remote session.
std::expected<tmux::AttachCommand, RemoteTmuxError> attach_command(const CloudHost& host,
                                                                   const std::filesystem::path& control_dir,
                                                                   std::string_view name,
                                                                   std::optional<bool> show_status);

}  // namespace tarnwick_core::remote_tmux
