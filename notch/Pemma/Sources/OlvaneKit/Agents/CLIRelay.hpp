#pragma once
// The agent command-line relay: one run of an installed agent command line
// (Claude Code, Antigravity, Gemini CLI, Codex, Cursor's agent, Copilot) in
// its non-interactive print mode with read-only or no tools, and the reading
// of what it printed into one answer or one failure. The chat's
// subscription path and the dictation clean-up call `ask` from a worker
// thread; the argument lists, prompts and readers are plain functions.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pemma {

enum class SubscriptionCLI { claude, antigravity, gemini, codex, cursor, copilot };

inline constexpr std::array<SubscriptionCLI, 6> ALL_SUBSCRIPTION_CLIS{
    SubscriptionCLI::claude, SubscriptionCLI::antigravity, SubscriptionCLI::gemini,
    SubscriptionCLI::codex,  SubscriptionCLI::cursor,      SubscriptionCLI::copilot};

struct SubscriptionCLIInfo {
  SubscriptionCLI cli;
  std::string_view rawValue;
  std::string_view displayName;
  std::vector<std::string_view> binaries;  ///< executable names, preferred first
  bool promptOnStdin;
  std::string_view signInCommand;
};

const SubscriptionCLIInfo& info(SubscriptionCLI cli);
/// Exactly the six raw values; nothing for any other text.
std::optional<SubscriptionCLI> subscriptionCLIFromRaw(std::string_view raw);

/// One relay request.
struct CLIRequest {
  std::optional<std::string> model;  ///< empty: the command line's own default
  std::string system;
  std::string prompt;
  bool web = false;
  std::optional<std::filesystem::path> readDir;      ///< Claude Code only
  std::optional<std::filesystem::path> noWebPolicy;  ///< filled by the run for Gemini
  double timeout = 180;                              ///< seconds from the child's start
  bool thinking = false;                             ///< Claude Code only
};

struct CLIFailure {
  enum class Kind { notInstalled, timedOut, noAnswer, failed };
  Kind kind = Kind::failed;
  std::string payload;  ///< the display name, or the whole message (failed)
  /// "<name> is not installed.", "<name> took too long to answer.",
  /// "<name> gave no answer.", or the message itself.
  std::string text() const;
  bool operator==(const CLIFailure&) const = default;
};

/// What the chat's cancel or the program's quit flags: the run's process
/// group is killed and the run ends with `cancelled`.
struct CLICancel {
  const std::atomic<bool>* flag = nullptr;
};

namespace CLIRelay {

/// Each captured output is kept up to this many bytes; more fails the run.
inline constexpr std::size_t MAX_OUTPUT = 4u << 20;

/// Gemini's -p text: its prompt comes on standard input, this follows it.
extern const std::string_view GEMINI_STDIN_NOTE;

/// The Gemini policy that denies its web tools, five lines.
extern const std::string_view NO_WEB_POLICY_TOML;

std::string fullPrompt(SubscriptionCLI cli, const CLIRequest& request);
std::vector<std::string> arguments(SubscriptionCLI cli, const CLIRequest& request);
/// Extra environment of a run: "MAX_THINKING_TOKENS"="0" for Claude Code
/// without thinking; none otherwise.
std::vector<std::pair<std::string, std::string>> environment(SubscriptionCLI cli, const CLIRequest& request);

std::expected<std::string, CLIFailure> parse(SubscriptionCLI cli, std::string_view out, std::string_view err, int exitCode);
std::string lastLine(std::string_view output);
/// The output's lines (UTF-8, invalid bytes replaced), split at every line
/// break (LF, VT, FF, CR, CR LF, NEL, U+2028, U+2029), each trimmed of
/// horizontal white space; empty ones dropped.
std::vector<std::string> meaningfulLines(std::string_view output);
/// The whole output as a JSON object, else the one after its last "\n{".
std::optional<nlohmann::json> lastJSONObject(std::string_view output);
bool needsSignIn(std::string_view text);
std::string chatPrompt(const std::vector<std::pair<std::string, std::string>>& history,
                       const std::optional<std::string>& context, std::string_view query);

/// The relay's working folder ("Lumkin/relay" in the program's data folder).
std::filesystem::path workingFolder();

/// Locates the command line (CLILocator) and runs it; blocks the calling
/// worker thread until it has answered, failed, timed out or was cancelled.
std::expected<std::string, CLIFailure> ask(SubscriptionCLI cli, CLIRequest request, CLICancel cancel = {});
/// The same with the executable and the working folder given.
std::expected<std::string, CLIFailure> ask(SubscriptionCLI cli, CLIRequest request, const std::filesystem::path& exe,
                                           const std::filesystem::path& workdir, CLICancel cancel = {});

/// A private copy of `file` for a command line to read: a fresh 0700
/// folder "olvane-relay-<UUID>" in the private temporary folder, holding the
/// file under its own name. The caller removes it with `removeIsolated`.
std::expected<std::filesystem::path, std::string> isolate(const std::filesystem::path& file);
void removeIsolated(const std::filesystem::path& copy);

}  // namespace CLIRelay

}  // namespace pemma
