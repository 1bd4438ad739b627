#pragma once
// Claude Code on a cloud host: the error of every step that asks the host
// about the agent (is it installed, is it logged in) or prepares its user
// file over ssh. Other layers show it through the session error.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_core/host/remote.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick_core::cloud_agent {

enum class CloudAgentErrorKind : std::uint8_t { Args, SshNotFound, Io, Unreachable, NotInstalled, BadAuthStatus, BadClaudeJson, Failed };

/// A failed step on a cloud host. Which fields are used depends on the kind;
/// `text()` is in the interface language.
struct CloudAgentError {
  CloudAgentErrorKind kind = CloudAgentErrorKind::Io;
  remote::RemoteError args;  ///< Args: why the host record was refused
  std::string detail;        ///< Io: the system error; BadAuthStatus, BadClaudeJson: the parser's message
  std::string host;          ///< Unreachable, NotInstalled: the host record's name
  std::string what;          ///< Failed: the step label ("realpath", "claude auth status", ...)
  std::string status;        ///< Failed: the exit status text
  std::string stderr;        ///< Unreachable, Failed: ssh's trimmed standard error

  std::string text() const;
  /// Variant name and fields, e.g. Failed { what: "realpath", status: "exit status: 1", stderr: "" }.
  std::string debug() const;
  bool operator==(const CloudAgentError&) const = default;
};

/// Whether Claude Code on a host is logged in.
enum class AuthStatus : std::uint8_t { LoggedIn, LoggedOut };

/// The answer of `claude auth status`: an object with a boolean "loggedIn".
std::expected<AuthStatus, CloudAgentError> parse_auth_status(std::string_view text);

/// The host's `~/.claude.json` with the first-run screens marked as done and
/// the project folder trusted; nothing when it already says so. Keys keep
/// their order; a file that is not such an object is `BadClaudeJson`.
std::expected<std::optional<std::string>, CloudAgentError> merge_first_run_keys(std::string_view text,
                                                                                std::string_view project);

/// Asks Claude Code on the host whether it is logged in: exit 127 is
/// `NotInstalled`, 255 `Unreachable`; a readable answer counts whatever the exit.
std::expected<AuthStatus, CloudAgentError> auth_status(const settings::CloudHost& host,
                                                       const std::filesystem::path& control_dir);

/// Marks Claude Code's first-run screens as done on the host and trusts the
/// project folder (as `realpath` gives it there); the file is replaced in one
/// rename, and only when something changed.
std::expected<void, CloudAgentError> prepare_first_run(const settings::CloudHost& host,
                                                       const std::filesystem::path& control_dir,
                                                       const std::filesystem::path& project);

}  // namespace tarnwick_core::cloud_agent
