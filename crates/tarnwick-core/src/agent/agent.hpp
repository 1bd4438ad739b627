#pragma once
// The agent module: for every agent kind the command lines that launch,
// resume, fork and review a conversation (with hook settings, approval,
// model, effort, provider, computer control, rules and first prompt), the
// rule texts given to agents, and conversation-id detection. Builders are
// pure; the detectors read files and run the agents' listing programs.

#include <chrono>
#include <istream>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/provider/agent_error.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/control/delivery.hpp>
#include <tarnwick_core/model/model.hpp>
#include <platform/process.hpp>
#include <platform/channel.hpp>
#include <tarnwick_core/provider/settings.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick_core::agent {

using model::Session;
using provider::ProviderSettings;
using settings::CustomAgent;
using Path = std::filesystem::path;

// ---- Command lines ------------------------------------------------------

/// How the detection recognises a session's Codex conversation.
struct CodexLink {
  enum class Kind { ForkOf, Marker };
  Kind kind = Kind::Marker;
  std::string text;  ///< ForkOf: the parent conversation id; Marker: "docs/plans/*-<p>.md"
  bool operator==(const CodexLink&) const = default;
};

/// The fresh start of any kind; `Custom` through `custom_launch_command`.
std::expected<std::string, AgentError> launch_for(const Session& s, const std::vector<CustomAgent>& custom_agents,
                                                  const std::optional<Path>& settings_path,
                                                  const std::optional<std::string>& prompt,
                                                  const std::optional<std::string>& extra_rules,
                                                  const ProviderSettings& providers,
                                                  const control::ControlDelivery& delivery);

/// Resume for a switch; `Custom` sessions start fresh through `launch_for`.
std::expected<std::string, AgentError> resume_for(const Session& s, const std::vector<CustomAgent>& custom_agents,
                                                  const std::optional<Path>& settings_path,
                                                  const std::optional<std::string>& prompt,
                                                  const std::optional<std::string>& extra_rules,
                                                  const ProviderSettings& providers,
                                                  const control::ControlDelivery& delivery);

/// The launch line of a built-in kind.
std::expected<std::string, AgentError> launch_command_with_prompt(
    Agent kind, const Session& s, const std::optional<Path>& settings_path, const std::optional<std::string>& prompt,
    const std::optional<std::string>& extra_rules, const ProviderSettings& providers,
    const control::ControlDelivery& delivery);

/// The resume line of a built-in kind; needs `agent_session_id`.
std::expected<std::string, AgentError> resume_command_with_prompt(
    Agent kind, const Session& s, const std::optional<Path>& settings_path, const std::optional<std::string>& prompt,
    const std::optional<std::string>& extra_rules, const ProviderSettings& providers,
    const control::ControlDelivery& delivery);

/// Continues a copy of the session's conversation under `new_id` (Claude Code, Codex, Grok).
std::expected<std::string, AgentError> fork_command(Agent kind, const Session& s, std::string_view new_id,
                                                    const std::optional<Path>& settings_path,
                                                    const std::optional<std::string>& extra_rules,
                                                    const ProviderSettings& providers,
                                                    const control::ControlDelivery& delivery);

/// Starts the session on a copy of a past Claude Code conversation.
std::expected<std::string, AgentError> resume_fork_command(const Session& s, std::string_view source_id,
                                                           const std::optional<Path>& settings_path,
                                                           const ProviderSettings& providers,
                                                           const control::ControlDelivery& delivery);

/// A reviewer's start: no approval flag, effort, provider, control or rules.
std::expected<std::string, AgentError> reviewer_launch_command(Agent kind, const Session& s,
                                                               const std::optional<Path>& settings_path,
                                                               const std::optional<std::string>& model,
                                                               const std::optional<std::string>& prompt);

/// A custom agent's command, with the rules and prompt after its prompt flag.
std::string custom_launch_command(const CustomAgent& agent, std::string_view session_id,
                                  const std::optional<std::string>& prompt,
                                  const std::optional<std::string>& extra_rules);

/// "agy --settings " and the quoted {"agentMode":""}.
std::string agy_command();

/// A plain terminal's line: the pane's shell becomes a login shell of the
/// user's own shell, which the shell that reads the line names (its SHELL,
/// else /bin/bash). So the same line serves this machine and a remote host,
/// and neither needs a shell the other has.
std::string shell_command();

/// Pieces: each returns the longer command.
std::string with_settings(std::string cmd, const std::optional<Path>& settings_path);
std::string with_auto_flag(std::string cmd, Agent kind, const Session& s);
std::string with_model(std::string cmd, Agent kind, const Session& s);
std::optional<std::string> effort_arg(Agent kind, Effort effort);
std::expected<std::string, AgentError> with_provider(std::string cmd, Agent kind, const Session& s,
                                                     const ProviderSettings& providers);
std::expected<std::string, AgentError> with_control(std::string cmd, const control::ControlDelivery& delivery);
std::string with_prompt(std::string cmd, Agent kind, const std::optional<std::string>& prompt);

/// Trimmed; empty: no model; else at most 120 characters of [A-Za-z0-9._:/@=,[]-] not starting with "-".
std::expected<std::optional<std::string>, AgentError> valid_model(std::string_view text);

/// ForkOf the parent id when the session was forked, else the plan-pattern marker.
CodexLink codex_link(const Session& s);

// ---- Rules and prompt texts ----------------------------------------------

/// The session id up to its first "-".
std::string_view id_prefix(std::string_view session_id);
/// "tarnwick rule: the plan of this session is the file docs/plans/*-<p>.md. ..."
std::string session_rule(std::string_view session_id);
/// The session rule, then the extra rules and the control rule, each after an empty line.
std::string session_rules(std::string_view session_id, const std::optional<std::string>& extra_rules,
                          const std::optional<std::string>& control_rule);
/// The rules Claude Code gets in its hook settings (with the guided-mode text when guided).
std::string hook_rules(const Session& s, const std::optional<std::string>& extra_rules,
                       const std::optional<std::string>& control_rule);
/// Adds the rules option for Codex ("-c developer_instructions=...") and Grok ("--rules").
std::string with_rule(std::string cmd, Agent kind, std::string_view session_id,
                      const std::optional<std::string>& extra_rules, const std::optional<std::string>& control_rule);
/// The knowledge-base rule naming the six `kb` commands.
std::string kb_rule(const Path& exe, std::string_view project_id, std::string_view session_id);
/// The 14 Bash allow rules of the `kb` sub-commands.
std::vector<std::string> kb_permissions(const Path& exe, std::string_view project_id);
/// The guided-mode text.
std::string_view guided_text();
/// The Codex continuation appended to its session rule.
std::string_view codex_continuation();

/// What to type for dropped paths, and the paths refused for control characters.
struct DroppedText {
  std::string text;
  std::vector<Path> refused;
  bool operator==(const DroppedText&) const = default;
};
DroppedText dropped_text(const std::vector<Path>& paths);

/// The complete error output of a side command, or the read error's text.
using StreamResult = std::expected<std::string, std::string>;
using StreamReceiver = platform::channel::SharedChannel<StreamResult>;
/// Waits up to 1 s: the trimmed error output, "it printed nothing", "its error output did not end", or the read error.
std::string failure_text(const StreamReceiver& receiver);

// ---- Conversation id detection -------------------------------------------

using Clock = std::chrono::system_clock;

/// "~/.codex/sessions"; nothing when the home folder is unknown.
std::optional<Path> default_codex_sessions_root();
/// "~/.gemini/antigravity-cli"; nothing when the home folder is unknown.
std::optional<Path> default_antigravity_root();

/// The newest Codex rollout under `sessions` that started at or after `since`
/// in the session's folder and matches `link`, polling until `wait` has passed.
std::expected<std::optional<std::string>, AgentError> detect_codex_session_id(
    const Path& sessions, const Path& cwd, Clock::time_point since, std::chrono::milliseconds wait,
    const std::vector<std::string>& exclude, const CodexLink& link, const std::optional<std::string>& wsl);

/// The Antigravity conversation of the session's folder whose transcript is new enough.
std::expected<std::optional<std::string>, AgentError> antigravity_session_id(
    const Path& data, const Path& cwd, Clock::time_point since, const std::vector<std::string>& exclude,
    const std::optional<std::string>& wsl);

/// Runs "opencode session list --format json" (20 s limit) and returns its output.
std::expected<std::string, AgentError> list_opencode_sessions(const std::optional<Path>& folder);

/// The earliest OpenCode session of the folder created at or after `since` minus 2 s.
std::expected<std::optional<std::string>, AgentError> opencode_session_from_list(
    std::string_view output, const Path& cwd, Clock::time_point since, const std::vector<std::string>& exclude,
    const std::optional<std::string>& wsl);

/// Runs "cursor-agent create-chat" (20 s limit) and returns the new chat id.
std::expected<std::string, AgentError> cursor_create_chat(const std::optional<Path>& folder);

/// "ses_" and one or more ASCII letters or digits.
std::expected<std::string, AgentError> valid_opencode_id(std::string_view text);
/// Exactly the 36-character hyphenated UUID form, kept as written.
std::expected<std::string, AgentError> valid_antigravity_id(std::string_view text);

/// The UUID of a rollout file name "rollout-...<uuid>.jsonl".
std::optional<agent_text::Uuid> file_uuid(const Path& path);

/// True when the first line or one of the next 11 lines read from `rest` holds the marker.
bool head_has_marker(std::string_view first_line, std::istream& rest, std::string_view marker);

/// Starts a program in a new process group of its own, standard input from
/// the null device and both outputs piped; the system error text on failure.
std::expected<platform::process::Child, std::string> spawn_in_group(std::string_view program,
                                                                    const std::vector<std::string>& args,
                                                                    const std::optional<Path>& folder);

/// A thread reads the stream to its end and sends the text (or the read error, also for non-UTF-8).
StreamReceiver all_in_background(int fd);

/// The first line with its line end, nothing when the stream ended before any byte, or the read error.
using LineResult = std::expected<std::optional<std::string>, std::string>;
platform::channel::SharedChannel<LineResult> first_line_in_background(int fd);

}  // namespace tarnwick_core::agent
