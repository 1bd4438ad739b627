#pragma once
// What the metrics panel holds of one session, as plain records: the
// readings its summaries and its filter look at. Each reading is absent
// until it first arrives.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tarnwick_app/workspace/panels/absent.hpp>
#include <tarnwick_core/metrics/connectors.hpp>
#include <tarnwick_core/metrics/context.hpp>
#include <tarnwick_core/metrics/metrics.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/conversations/progress.hpp>

namespace tarnwick::panel_data {

using tarnwick_core::metrics::connectors::Connector;
using tarnwick_core::metrics::connectors::McpUse;
using metrics_panel::Absent;

/// The session's activity over its whole transcript.
struct Activity {
  std::uint64_t input_tokens = 0, cache_write_tokens = 0, cache_read_tokens = 0, output_tokens = 0;
  std::uint32_t user_turns = 0, tool_calls = 0;
  std::optional<std::string> started, last_activity;  ///< the transcript's own time stamps
  bool operator==(const Activity&) const = default;
};

/// What the agent's transcript says.
struct AgentReading {
  std::optional<std::string> model;
  std::optional<std::uint64_t> context_tokens;  ///< used context tokens
  std::optional<std::uint64_t> context_window;  ///< as the agent reports it (Codex)
  std::vector<McpUse> mcp;
  std::vector<tarnwick_core::metrics::SkillUse> skills;  ///< one per skill, the latest used first
  bool skills_known = false;        ///< the agent reports its skills at all
  bool skills_read = false;         ///< the count is of skills read
  Activity activity;
  std::optional<tarnwick_core::metrics::context::ContextBreakdown> breakdown;  ///< the latest /context report
  std::optional<std::string> last_reply;  ///< the agent's newest reply, as the transcript holds it
  std::optional<std::string> compaction_summary;  ///< what the agent kept at its latest compaction
  std::optional<std::string> last_user_text;      ///< the user's last message
  std::optional<bool> working;                    ///< the agent is in a turn, when the transcript tells
  std::optional<std::string> turn_started;        ///< when the current turn opened, as the transcript stamps it
  bool operator==(const AgentReading&) const = default;
};

/// Git of the session's folder.
struct GitReading {
  std::string branch;
  std::uint64_t unpushed = 0;
  std::uint64_t branch_files = 0;  ///< files changed in the branch
  std::uint64_t uncommitted = 0;
  std::optional<std::string> against;  ///< what the unpushed commits are counted against: the upstream or the base
  std::uint64_t insertions = 0, deletions = 0;  ///< of the work committed in the branch
  bool operator==(const GitReading&) const = default;
};

/// The pull request of the session's branch.
struct PullRequest {
  std::uint64_t number = 0;
  std::uint64_t passing = 0, failing = 0, pending = 0;
  std::string title, state, url;
  bool draft = false;
  bool operator==(const PullRequest&) const = default;
};
struct NoPullRequest {
  bool operator==(const NoPullRequest&) const = default;
};
/// Why the pull request is unknown, none for the branch, or the pull request.
using PrReading = std::variant<Absent, NoPullRequest, PullRequest>;

/// The project's knowledge base.
struct KbBuilding {};
struct KbReady {
  std::uint64_t symbols = 0;
};
struct KbFailed {
  std::string text;
};
using KbState = std::variant<KbBuilding, KbReady, KbFailed>;

/// One subagent of a session: its name (its kind), its texts and whether it
/// still works.
struct Subagent {
  std::string name, kind;
  std::optional<std::string> description, detail;  ///< detail: what it is doing now
  bool working = false;
  std::optional<std::string> model;
  std::optional<std::chrono::system_clock::time_point> created, modified;
  bool finished = false;
};
/// Session id -> its subagents, or why they could not be read.
using SubagentReports = std::map<std::string, std::expected<std::vector<Subagent>, Absent>>;

/// One command the session's agent ran, newest first.
struct Command {
  std::string command;
  std::optional<std::string> description;
  std::optional<std::string> subagent;  ///< the subagent that ran it
  std::string output;                   ///< its end, at most 64 KiB
  bool running = false;
  std::string id;
  std::string state;  ///< how it ended, as shown
  bool failed = false;     ///< it ended badly (a non-zero code, an error, no output file)
  bool truncated = false;  ///< `output` is the end of a longer output
  bool background = false;
  /// How it stands, for the command card's status label.
  enum class Kind : std::uint8_t { Running, Exited, Done, Interrupted, Failed, NoOutput } kind = Kind::Done;
  std::int32_t code = 0;  ///< Exited: the exit code
};

/// The MCP connectors: the configured names and the live list, each read
/// on its own.
struct ConnectorReading {
  std::expected<std::vector<std::string>, Absent> configured;
  std::expected<std::vector<Connector>, Absent> live;  ///< or why it was not read (or not asked for)
  bool operator==(const ConnectorReading&) const = default;
};

/// One line of the Status card: its text and whether it is plain text, a
/// faint note, good news or a failure.
struct StatusLine {
  enum class Kind : std::uint8_t { Text, Note, Good, Bad };
  Kind kind = Kind::Text;
  std::string text;
  bool operator==(const StatusLine&) const = default;
};

/// One session's readings as the panel holds them.
struct Readings {
  std::optional<AgentReading> metrics;
  std::optional<tarnwick_core::progress::Checklist> plan;  ///< the items of the plan the plan lane picked
  /// The plan lane's answer: absent until it comes; the picked plan's file
  /// (none when the session has no plan), or why the plans could not be read.
  std::optional<std::expected<std::optional<std::filesystem::path>, Absent>> plan_file;
  std::string plan_text;  ///< the picked plan's whole file as read; empty without a plan
  std::optional<GitReading> git;
  std::uint64_t git_generation = 0;  ///< git readings filed for the session so far
  std::optional<PrReading> pr;
  std::optional<SubagentReports> subagents;
  std::optional<std::expected<std::vector<Command>, Absent>> commands;
  std::uint64_t commands_skipped = 0;                    ///< lines and files the command list could not read
  std::map<std::string, std::uint64_t> subagents_skipped;  ///< session id -> subagent files that could not be read
  std::optional<ConnectorReading> connectors;
  std::vector<std::string> changed_files;  ///< paths changed in the branch
  std::vector<std::string> changed_stats;  ///< each path's "+N -M", "new" or "binary", in the same order
  std::vector<std::string> changed_from;   ///< each path's previous path when it was renamed, else empty; same order
  std::optional<Absent> git_failed;      ///< why the git state could not be read
  std::optional<Absent> changes_failed;  ///< why the changed paths could not be read
  std::optional<Absent> agent_failed;    ///< why the agent's transcript could not be read
  std::optional<std::expected<std::string, Absent>> gh_account;  ///< gh's account, or why it is unknown
  std::vector<StatusLine> status;          ///< the Status card, from the turn judge
};

/// What the cards show of the session's run and of the panel's own jobs.
struct CardFacts {
  bool running = false;                ///< the session's terminal runs
  std::optional<bool> working;         ///< the agent is in a turn; none when unknown
  std::optional<std::string> open_error;    ///< the last failed or refused open of the PR
  std::optional<std::string> reveal_error;  ///< the last failed reveal of the folder
  /// The /context send of this session: none; being sent (no text); or why it failed.
  std::optional<std::optional<std::string>> context_send;
  /// A /compact sent to this session: its name then, and why sending failed.
  struct Compacting {
    std::string name;
    std::optional<std::string> error;
    bool operator==(const Compacting&) const = default;
  };
  std::optional<Compacting> compacting;
};

/// What the summaries and the filter read: the session and its readings.
struct SummaryInput {
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
  std::string session_id;
  std::string agent_name;                    ///< "Claude Code", …, or the custom agent's name
  std::filesystem::path folder;              ///< the session's working folder
  std::optional<std::filesystem::path> home; ///< the user's home folder, when known
  std::string computer;                      ///< this computer's name; empty when it could not be read
  bool agent_id_known = false;  ///< the agent has reported its conversation id
  std::vector<std::pair<std::string, std::string>> fleet;  ///< every session of the workspace: id, display name
  std::map<std::string, std::uint8_t> liveness;  ///< session id -> 0 active, 1 resumable, 2 stopped; none until reported
  bool kb_shown = false;  ///< the panel follows a knowledge base for the session's project
  std::optional<KbState> kb;
  std::map<std::string, std::uint64_t> context_windows;  ///< model -> window, from the settings
  std::string changes_base;                     ///< the branch the Changes card compares with
  std::optional<std::string> selected_change;   ///< the changed file whose diff the main area shows
  Readings readings;
  CardFacts facts;
};

}  // namespace tarnwick::panel_data
