#pragma once
// Repository scripts: the setup, run and teardown commands of a repository's
// ".tarnwick/config.json", which apply only while the user's approval (the
// SHA-256 of the file's exact bytes) matches, merged with the project's own
// commands; shell text for them, and the teardown runner with a time limit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tarnwick_core/scripts/override.hpp>

namespace tarnwick_core::scripts {

namespace fs = std::filesystem;

/// The repository scripts file, relative to the project folder.
inline constexpr std::string_view CONFIG_FILE = ".tarnwick/config.json";

/// The three command lists.
struct Scripts {
  std::vector<std::string> setup;
  std::vector<std::string> teardown;
  std::vector<std::string> run;
  bool operator==(const Scripts&) const = default;
};

/// The repository file as read, with the hex SHA-256 of its exact bytes.
struct RepoFile {
  Scripts scripts;
  std::string hash;
  bool operator==(const RepoFile&) const = default;
};

/// The values every script gets as TARNWICK_* variables.
struct ScriptEnv {
  fs::path root;
  fs::path worktree;
  std::string branch;
  std::string session_name;
  bool operator==(const ScriptEnv&) const = default;
};

enum class EnvField { RootPath, WorktreePath, Branch, SessionName };

enum class ScriptsErrorKind { Read, Json, NotAnObject, InvalidCommand, ControlCharacter, WorktreeMissing, ShellNotFound, Teardown, Timeout };

/// The errors of this module; `text()` is in the interface language.
struct ScriptsError {
  ScriptsErrorKind kind = ScriptsErrorKind::Json;
  fs::path path;                 ///< Read, WorktreeMissing
  std::error_code source;        ///< Read
  std::string detail;            ///< Json: the reader's message; InvalidCommand/Teardown/Timeout: the command
  EnvField field = EnvField::RootPath;  ///< ControlCharacter
  std::string output;            ///< Teardown: last 4096 bytes of stdout+stderr
  std::optional<int32_t> code;   ///< Teardown: exit code, none when a signal ended it
  std::chrono::seconds limit{0};  ///< Timeout
  std::string text() const;
  bool operator==(const ScriptsError&) const = default;
};

/// Parses the file's bytes; `Json`, `NotAnObject` or `InvalidCommand`.
std::expected<Scripts, ScriptsError> parse(std::string_view bytes);
/// Each command one non-empty line without control characters.
std::expected<void, ScriptsError> validate(const std::vector<std::string>& commands);
/// Reads <folder>/.tarnwick/config.json; none when it does not exist.
std::expected<std::optional<RepoFile>, ScriptsError> read_repo_file(const fs::path& folder);
/// The file only when it exists and its hash equals `approved`; an
/// unapproved file is never parsed.
std::expected<std::optional<RepoFile>, ScriptsError> read_approved_repo_file(const fs::path& folder,
                                                                              const std::optional<std::string>& approved);
/// The commands that apply: own list, else the approved unchanged file's, else none.
Scripts effective(const std::optional<RepoFile>& file, const std::optional<std::string>& approved,
                  const std::optional<ScriptsOverride>& own);
/// `list` replaced by the override's list when it has one.
void pick(std::vector<std::string>& list, const std::optional<std::vector<std::string>>& own);
/// "export TARNWICK_ROOT_PATH=... TARNWICK_SESSION_NAME=...; ", or ControlCharacter.
std::expected<std::string, ScriptsError> env_exports(const ScriptEnv& env);
/// "sh -c '<a>' && sh -c '<b>'"; empty for no commands.
std::string each_in_sh(const std::vector<std::string>& commands);
/// The line typed into a new session's pane: setup first, then the agent.
std::expected<std::string, ScriptsError> setup_line(const std::vector<std::string>& setup, const ScriptEnv& env,
                                                    const std::string& launch);
/// The line that runs the run commands with the exports.
std::expected<std::string, ScriptsError> run_line(const std::vector<std::string>& run, const ScriptEnv& env);
/// Runs each teardown command with "sh -c" in `folder`, each within `limit`
/// (its whole process group killed at the limit); the first failure stops.
std::expected<void, ScriptsError> run_teardown(const std::vector<std::string>& teardown, const ScriptEnv& env,
                                               const fs::path& folder, std::chrono::seconds limit);

}  // namespace tarnwick_core::scripts
