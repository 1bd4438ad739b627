#pragma once
// Claude Code on a cloud host: the error of every step that asks the host
// about the agent (is it installed, is it logged in) or prepares its user
// file over ssh. Other layers show it through the session error.

#include <cstdint>
#include <string>

#include <tarnwick_core/remote.hpp>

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

}  // namespace tarnwick_core::cloud_agent
