#pragma once
// Moving a session between this machine and a cloud host: the one error type
// of every transfer step, and the running of a short POSIX shell script on a
// host over ssh (the script and its arguments single-quoted into one remote
// command, so the remote login shell expands none of them).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tarnwick_core/host/git.hpp>
#include <platform/process.hpp>
#include <tarnwick_core/host/remote.hpp>

namespace tarnwick_core::transfer {

/// Why a return package was not applied.
enum class DivergeReason : std::uint8_t { NotFastForward, LocalChanged, BranchChanged };

/// The reason's text in the interface language.
std::string_view diverge_text(DivergeReason reason);

enum class TransferErrorKind : std::uint8_t {
  Git, Io, Tool, DetachedHead, BadSessionId, BadExtraName, BadManifest, UnsafeArchive, MissingSnapshot, Diverged,
  Args, SshNotFound, Unreachable, RemoteFailed,
};

/// A failed transfer step. Which fields are used depends on the kind;
/// `text()` is in the interface language.
struct TransferError {
  TransferErrorKind kind = TransferErrorKind::Io;
  git::GitError git;                        ///< Git
  std::error_code io;                       ///< Io: the system error
  std::string io_message;                   ///< Io: the message of an error without a number
  std::string cmd;                          ///< Tool: the command line
  std::string status;                       ///< Tool, RemoteFailed: "exit status: 3" or "signal: 9 (SIGKILL)"
  std::string stderr;                       ///< Tool, Unreachable, RemoteFailed: trimmed standard error
  std::string value;                        ///< BadSessionId, BadExtraName, BadManifest, UnsafeArchive, MissingSnapshot
  DivergeReason reason = DivergeReason::NotFastForward;  ///< Diverged
  std::optional<std::string> cloud_branch;  ///< Diverged
  std::filesystem::path package_dir;        ///< Diverged
  remote::RemoteError args;                 ///< Args: why the host record was refused
  std::string host;                         ///< Unreachable: the host's display name
  std::optional<std::int32_t> code;         ///< RemoteFailed: the exit code after a normal exit

  std::string text() const;
  /// Variant name and fields by name, e.g. RemoteFailed { status: "exit status: 3", code: Some(3), stderr: "x" }.
  std::string debug() const;
  bool operator==(const TransferError&) const = default;

  static TransferError of(TransferErrorKind kind);
  /// A kind whose one field is `value` (BadSessionId, BadExtraName, BadManifest, UnsafeArchive, MissingSnapshot).
  static TransferError with_value(TransferErrorKind kind, std::string value);
  /// RemoteFailed with its three fields.
  static TransferError remote_failed(std::string status, std::optional<std::int32_t> code, std::string stderr);
};

/// The ssh argument list that runs `sh -c <script> sh <args...>` on the host;
/// `Args` when the host record or control folder cannot form ssh arguments.
std::expected<std::vector<std::string>, TransferError> script_args(const settings::CloudHost& host,
                                                                   const std::filesystem::path& control_dir,
                                                                   std::string_view script,
                                                                   const std::vector<std::string>& args);

/// Judges a finished ssh: code 0 is success, 255 `Unreachable` (naming the
/// host), anything else `RemoteFailed` with the status, code and standard error.
std::expected<void, TransferError> check_ssh(std::string_view host_name, const platform::process::Output& finished);

/// Runs the script on the host with empty standard input and returns its
/// standard output (invalid UTF-8 replaced, not trimmed). `SshNotFound`
/// without ssh on the search path, `Io` for another start failure or a run
/// past the ssh time limit, else what `check_ssh` says.
std::expected<std::string, TransferError> run_remote_script(const settings::CloudHost& host,
                                                            const std::filesystem::path& control_dir,
                                                            std::string_view script,
                                                            const std::vector<std::string>& args);

}  // namespace tarnwick_core::transfer
