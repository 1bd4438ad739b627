#pragma once
// How Tarnwick calls ssh for a cloud host: the host and user words checked,
// a fixed list of options (no prompts, 10 s to connect, one shared master
// connection per target, Tarnwick's own known-hosts file) and remote words
// quoted into one command that the remote shell reads back unchanged.
// Nothing is run here.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick_core::remote {

using settings::CloudHost;

enum class RemoteErrorKind { BadField, ControlPathTooLong, ControlDirHasWhitespace };

/// A host record or control folder that ssh must not be given.
struct RemoteError {
  RemoteErrorKind kind = RemoteErrorKind::BadField;
  std::string field;    ///< BadField: "ssh_host" or "ssh_user"
  std::string value;    ///< BadField: the refused word; ControlDirHasWhitespace: the folder
  std::string path;     ///< ControlPathTooLong: the socket path
  std::size_t max = 0;  ///< ControlPathTooLong: 86
  std::string text() const;
  bool operator==(const RemoteError&) const = default;
};

/// The longest control socket path, in bytes.
inline constexpr std::size_t MAX_CONTROL_PATH = 86;

/// Refuses an empty word, one starting with "-", or one holding white space or a control character.
std::expected<void, RemoteError> check_word(std::string_view field, std::string_view word);

/// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view bytes);

/// 16 lower-case hex digits naming the host's control socket (host, user, port, identity file).
std::string control_socket_name(const CloudHost& host);

/// The ssh options and the destination "user@host"; no remote command.
std::expected<std::vector<std::string>, RemoteError> ssh_args(const CloudHost& host,
                                                              const std::filesystem::path& control_dir);

/// `ssh_args` with "-t" before the destination, then the quoted remote command.
std::expected<std::vector<std::string>, RemoteError> tty_args(const CloudHost& host,
                                                              const std::filesystem::path& control_dir,
                                                              const std::vector<std::string>& words);

/// `ssh_args`, then the quoted remote command.
std::expected<std::vector<std::string>, RemoteError> exec_args(const CloudHost& host,
                                                               const std::filesystem::path& control_dir,
                                                               const std::vector<std::string>& words);

/// Each word single-quoted (inner "'" as "'\''"), joined with spaces.
std::string quote_command(const std::vector<std::string>& words);

}  // namespace tarnwick_core::remote
