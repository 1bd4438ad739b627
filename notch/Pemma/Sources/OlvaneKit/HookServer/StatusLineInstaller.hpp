#pragma once
// Makes the relay Claude Code's status line without taking the user's own
// away: a status line the user had is saved beside the relay in
// "statusline-previous.json", run by the relay after it passes the plan
// usage on, and put back when the relay is removed.

#include <OlvaneKit/HookServer/AgentFiles.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace pemma {

/// A status-line change can fail on the settings file or on a missing tool.
using StatusLineError = std::variant<ClaudeSettingsFile::Failure, InstallError>;

/// The message of either kind of failure.
std::string statusLineErrorText(const StatusLineError& error);

struct StatusLineInstaller {
  std::filesystem::path settingsPath;  ///< ~/.claude/settings.json
  std::filesystem::path relayPath;     ///< lk-hook; the saved entry lies beside it
  /// PATH searched for python3, which runs the relay (nothing: the process's).
  std::optional<std::string> searchPath;

  std::optional<std::string> pendingData;
  std::optional<std::string> pendingOriginal;
  std::optional<std::string> pendingPrevious;
  bool pendingDeletePrevious = false;

  std::filesystem::path previousPath() const { return relayPath.parent_path() / "statusline-previous.json"; }

  /// The before-and-after text of the change, kept pending.
  std::expected<std::string, StatusLineError> preview(bool install);
  /// Writes the settings, then saves or deletes the previous entry.
  std::expected<void, ClaudeSettingsFile::Failure> write();
  /// The status line is the relay's.
  bool installed() const;
};

}  // namespace pemma
