#pragma once
// The machinery every hook installer shares to change a file that belongs to
// an agent without ever damaging it or overwriting it blind: the guarded
// settings file (the bytes the user reviewed must still be on disk), the
// strict reader and the backed-up writer of the other agents' JSON files,
// the content fingerprint guard, the removal of the relay's own hook entries,
// and the relay's path as one word of a command line.

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pemma {

/// A refusal of an installer: a domain ("tarnwick", or "OlvaneNoop" for a
/// removal with nothing to remove), a code and the message shown.
struct InstallError {
  std::string domain = "tarnwick";
  int code = 0;
  std::string message;
  bool isNotice() const { return domain == "OlvaneNoop"; }
  bool operator==(const InstallError&) const = default;
};

/// The text every relay entry's command contains.
inline constexpr std::string_view relayMarker = "Pemma/lk-hook";

namespace ClaudeSettingsFile {

struct Failure {
  enum Kind { unreadable, invalid, changed, backupFailed, writeFailed, unexpectedHooks };
  Kind kind = unreadable;
  std::string name;  ///< the file name shown
  /// The user-facing message.
  std::string text() const;
  bool operator==(const Failure&) const = default;
};

struct Contents {
  nlohmann::json object = nlohmann::json::object();
  std::optional<std::string> bytes;  ///< exact content read; nothing when no file existed
};

/// The settings object and the exact bytes; a missing or blank file reads as
/// an empty object.
std::expected<Contents, Failure> read(const std::filesystem::path& at);

/// Writes `data` only when the file still holds `expecting` (nothing: no
/// file), after a backup beside the path; a link stays a link, the mode is
/// kept (0600 for a new file). Gives the backup's path, nothing when there
/// was no file.
std::expected<std::optional<std::filesystem::path>, Failure> write(std::string_view data,
                                                                   const std::filesystem::path& to,
                                                                   const std::optional<std::string>& expecting);

/// The "hooks" object (empty when absent).
std::expected<nlohmann::json, Failure> hooks(const nlohmann::json& in, const std::string& name);

/// The groups of one event (empty when absent); each must be an object.
std::expected<nlohmann::json, Failure> hookGroups(const nlohmann::json& in, const std::string& event,
                                                  const std::string& name);

/// "<name>.bak-yyyyMMdd-HHmmss" beside the file, with "-2", "-3", … when taken.
std::filesystem::path freeBackupPath(const std::filesystem::path& file);

}  // namespace ClaudeSettingsFile

/// The top-level object of another agent's JSON file (empty when missing);
/// "tarnwick" 2 with `label` in the message when unreadable or not an object.
std::expected<nlohmann::json, InstallError> strictReadJsonObject(const std::filesystem::path& at,
                                                                 const std::string& label);

/// Backs up the existing file, then replaces it atomically (links resolved:
/// the linked file is replaced; its mode kept, else 0600). "tarnwick" 3 when
/// the backup fails; other failures carry the system's reason.
std::expected<void, InstallError> writeJsonFile(std::string_view data, const std::filesystem::path& to);

/// SHA-256 of the file's bytes as 64 hex characters; a missing or unreadable
/// file counts as empty.
std::string contentFingerprint(const std::filesystem::path& file);

/// "tarnwick" 1 ("<display> changed since preview. Refresh and try again.")
/// when the file's fingerprint is no longer `expected`.
std::expected<void, InstallError> checkFingerprint(const std::filesystem::path& file, const std::string& expected,
                                                   const std::string& display);

/// The groups without the relay's entries: a group whose own command is the
/// relay's goes, a group loses the relay's entries from its "hooks" and goes
/// when none is left; everything else stays as it was, in order.
nlohmann::json removeLkHookEntries(const nlohmann::json& groups);

/// True when a group or entry command is the relay's.
bool isRelayCommand(const nlohmann::json& command);

/// The relay's path as one double-quoted word of a command line, with the
/// characters the shell still reads inside double quotes (" \ $ `) escaped.
std::string quotedRelayPath(const std::filesystem::path& relay);

/// `text` as a single-quoted string literal of JavaScript or Python:
/// backslashes doubled, then single quotes escaped.
std::string singleQuotedLiteral(const std::string& text);

/// The local time as "yyyyMMdd-HHmmss".
std::string backupStamp();

/// Reads a whole file, not following a final link when `noFollow`; a FIFO
/// or device is refused (EINVAL) rather than read.
std::expected<std::string, std::error_code> readRegularFile(const std::filesystem::path& path, bool noFollow = false);

}  // namespace pemma
