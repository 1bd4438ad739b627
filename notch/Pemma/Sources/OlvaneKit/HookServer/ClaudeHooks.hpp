#pragma once
// Puts the relay into Claude Code's user settings ("~/.claude/settings.json")
// for its twelve events plus the question hook, and takes it out again. A
// change is previewed first and written only while the file still holds the
// bytes the preview read.

#include <OlvaneKit/HookServer/AgentFiles.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace pemma {

struct ClaudeHookInstaller {
  std::filesystem::path settingsPath;  ///< ~/.claude/settings.json
  std::filesystem::path relayPath;     ///< lk-hook

  /// The previewed change: the new content and the bytes the preview read.
  std::optional<std::string> pendingData;
  std::optional<std::string> pendingOriginal;

  /// The settings with the relay's groups in place of any earlier ones.
  std::expected<std::pair<std::string, std::optional<std::string>>, ClaudeSettingsFile::Failure> build() const;
  /// Builds, keeps the change pending and gives its text for review. A failed
  /// preview leaves an earlier pending change whole.
  std::expected<std::string, ClaudeSettingsFile::Failure> preview();
  /// Writes the pending change (nothing without one); it stays pending when
  /// the write fails.
  std::expected<void, ClaudeSettingsFile::Failure> write();
  /// Builds the settings without any relay entry, keeps that change pending
  /// (`write` applies it) and gives its text for review; none when the file
  /// has no "hooks" object, so there is nothing to remove.
  std::expected<std::optional<std::string>, ClaudeSettingsFile::Failure> previewUninstall();
  /// Takes every relay entry out of every event (no preview).
  std::expected<void, ClaudeSettingsFile::Failure> uninstall() const;
  /// The relay is among the "SessionStart" hooks.
  bool installed() const;
  /// An installed relay predates the current table (short permission
  /// timeout, or no question hook).
  bool needsUpdate() const;

 private:
  /// The file's new text without relay entries and the bytes it was made
  /// from; none without a "hooks" object.
  std::expected<std::optional<std::pair<std::string, std::optional<std::string>>>, ClaudeSettingsFile::Failure>
  buildWithout() const;
};

/// The settings object of `path` when it reads as a JSON object.
std::optional<nlohmann::json> readSettingsObject(const std::filesystem::path& path);

}  // namespace pemma
