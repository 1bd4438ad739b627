#pragma once
// Installers of the relay into the other agents' hook files: Gemini CLI,
// Codex and Muse Code mix one relay group per event into the user's "hooks"
// object; Antigravity's file gets a "pemma" key of its own; Copilot CLI gets
// a file of its own. Each change is previewed, held with the file's content
// fingerprint, and written only while the file is still as previewed, after
// a backup.

#include <OlvaneKit/HookServer/AgentFiles.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pemma {

/// One event of an agent's hook table.
struct HookEventRow {
  std::string event;     ///< the agent's key
  std::string argument;  ///< the event argument on the command line (empty: none)
  int timeout = 10;      ///< in the file's own unit
  std::optional<std::string> statusMessage;
};

/// How an agent's file is laid out.
enum class HookFileShape {
  groups,      ///< "hooks": event → groups, each with a "hooks" list (Gemini CLI, Codex, Muse Code)
  ownKey,      ///< top-level "pemma" owned whole (Antigravity)
  flatEntries  ///< own file, event → entries with "bash" and "timeoutSec" (Copilot CLI)
};

struct HookFileLayout {
  std::string agentName;    ///< "Gemini CLI", for messages
  std::string relayAgent;   ///< the relay's --agent value
  std::filesystem::path relativePath;  ///< inside the home folder
  HookFileShape shape = HookFileShape::groups;
  std::vector<HookEventRow> events;
  bool matcher = true;                  ///< groups carry "matcher": "*"
  bool schemaVersionWhenNew = false;    ///< a new file gets "schema_version": 1
  bool groupCommandCounts = true;       ///< detection also reads a group's own "command"

  /// "~/" and the relative path.
  std::string displayPath() const;
};

/// The five agents' files.
HookFileLayout geminiHookFile();
HookFileLayout antigravityHookFile();
HookFileLayout codexHookFile();
HookFileLayout museHookFile();
HookFileLayout copilotHookFile();

/// A previewed change of one file: the new content (nothing: the file is to
/// be deleted) and the fingerprint of the file when previewed.
struct PendingFileChange {
  std::optional<std::string> data;
  std::optional<std::string> fingerprint;
  bool pending() const { return fingerprint.has_value(); }
};

struct AgentHookInstaller {
  HookFileLayout hookFile;
  std::filesystem::path home;
  std::filesystem::path relayPath;
  PendingFileChange pendingChange;

  std::filesystem::path file() const { return home / hookFile.relativePath; }
  /// The relay's command for one event.
  std::string command(const HookEventRow& row) const;

  /// The new file text for review (a removal that deletes the file: "(will
  /// delete <path>)"). "OlvaneNoop" 0 when removing and there is no file. A
  /// failed preview leaves an earlier pending change whole.
  std::expected<std::string, InstallError> preview(bool install);
  /// Applies the pending change (nothing without one) when the file is still
  /// as previewed: backup, then write or delete. It stays pending on failure.
  std::expected<void, InstallError> write();
  /// The relay is in the file for this agent.
  bool installed() const;

  /// The file's content with the relay installed.
  std::expected<std::string, InstallError> withRelay() const;
  /// The file's content without the relay; nothing when nothing else would
  /// remain of an own file, which is then deleted.
  std::expected<std::optional<std::string>, InstallError> withoutRelay() const;
};

/// "<display>: "hooks" has an unexpected type — tarnwick has not touched it."
/// (with ["<event>"] after "hooks" for one event's value).
InstallError unexpectedType(const std::string& display, const std::string& event = {});

}  // namespace pemma
