#pragma once
// The plain records that state.json holds for projects, sessions and the run
// history of scheduled tasks, with the small enumerations the rest of the
// program stores (agent kind, effort). Each has one JSON reader and writer.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/control/set.hpp>
#include <tarnwick_core/model/boxed.hpp>
#include <tarnwick_core/model/path_text.hpp>
#include <tarnwick_core/project/guide.hpp>
#include <tarnwick_core/project/project_color.hpp>
#include <tarnwick_core/provider/settings.hpp>
#include <tarnwick_core/schedule/rule.hpp>
#include <tarnwick_core/scripts/override.hpp>

namespace tarnwick_core::json {
class Reader;
class Writer;
struct Error;
}  // namespace tarnwick_core::json

namespace tarnwick_core::model {

/// Kind of agent command line that runs in a session; the order is the sort order.
enum class Agent : std::uint8_t { ClaudeCode, Codex, Shell, Cursor, Gemini, OpenCode, Grok, Antigravity, Custom };
inline constexpr std::array<std::string_view, 9> AGENT_NAMES = {
    "ClaudeCode", "Codex", "Shell", "Cursor", "Gemini", "OpenCode", "Grok", "Antigravity", "Custom"};
inline constexpr std::array<Agent, 9> ALL_AGENTS = {Agent::ClaudeCode, Agent::Codex,    Agent::Shell,
                                                    Agent::Cursor,     Agent::Gemini,   Agent::OpenCode,
                                                    Agent::Grok,       Agent::Antigravity, Agent::Custom};
/// The JSON (and diagnostic) name of a kind, e.g. "ClaudeCode".
auto agent_name(Agent a) -> std::string_view;
/// The kind with exactly this name (case matters), or nothing.
auto agent_from_name(std::string_view name) -> std::optional<Agent>;

/// Reasoning effort chosen for a session's agent.
enum class Effort : std::uint8_t { Low, Medium, High, XHigh, Max };
inline constexpr std::array<std::string_view, 5> EFFORT_NAMES = {"Low", "Medium", "High", "XHigh", "Max"};
auto effort_name(Effort e) -> std::string_view;

/// A UTC instant with nanosecond precision.
using Instant = schedule::Instant;
/// RFC 3339 in UTC with "Z" and a 3/6/9-digit fraction as needed (none when zero).
auto format_instant(Instant t) -> std::string;
/// Parses RFC 3339 with any offset ("Z" or ±hh:mm) and converts to UTC.
auto parse_instant(std::string_view text) -> std::optional<Instant>;

/// The session's own git worktree.
struct Worktree {
  PathText path;       ///< folder of the worktree
  std::string branch;  ///< branch checked out in it
  bool operator==(const Worktree&) const = default;
};

/// Where a session runs when it has been sent to a cloud host.
struct Remote {
  std::string host_id;    ///< id of the cloud host in the settings
  PathText cwd;           ///< working folder on that host
  std::string tmux_name;  ///< tmux session name on that host
  bool operator==(const Remote&) const = default;
};

/// How one run of a scheduled task went. `text` is used by Paused and Failed only.
struct RunOutcome {
  enum class Kind : std::uint8_t { Started, Finished, Missed, Skipped, TimedOut, Paused, Failed };
  Kind kind = Kind::Started;
  std::string text;  ///< the reason (Paused) or the error message (Failed)
  static auto paused(std::string why) -> RunOutcome { return {Kind::Paused, std::move(why)}; }
  static auto failed(std::string why) -> RunOutcome { return {Kind::Failed, std::move(why)}; }
  /// The name, and for Paused/Failed: Name("text").
  auto debug_text() const -> std::string;
  bool operator==(const RunOutcome&) const = default;
};
inline constexpr std::array<std::string_view, 7> RUN_OUTCOME_NAMES = {
    "Started", "Finished", "Missed", "Skipped", "TimedOut", "Paused", "Failed"};

/// One run of a scheduled task.
struct TaskRun {
  Instant at{};                           ///< when the run was recorded
  std::optional<std::string> session_id;  ///< the session started for it
  RunOutcome outcome;
  bool operator==(const TaskRun&) const = default;
};

/// One project folder.
struct Project {
  std::string id;    ///< lower-case v4 UUID
  std::string name;  ///< display name
  PathText path;
  std::optional<std::string> default_branch;
  std::optional<std::filesystem::path> icon;  ///< chosen icon picture
  std::vector<std::string> session_order;     ///< session ids in the user's order
  std::optional<project_color::ProjectColor> color;
  bool hidden = false;
  std::optional<Agent> kb_docs_agent;
  std::optional<scripts::ScriptsOverride> scripts;
  std::optional<std::string> scripts_trust;            ///< SHA-256 hex of the approved scripts file
  std::map<std::string, std::string> plugins_trust;  ///< plug-in name -> folder hash
  bool operator==(const Project&) const = default;
};

/// One agent command line in its own tmux session, with what is remembered about it.
struct Session {
  std::string id;          ///< lower-case v4 UUID
  std::string project_id;  ///< owning project
  std::string name;
  Agent agent = Agent::ClaudeCode;
  std::optional<std::string> agent_session_id;  ///< current agent's conversation id
  PathText cwd;
  Boxed<Worktree> worktree;  ///< on the heap: few sessions have one
  std::string tmux_name;  ///< "tarnwick-<first 8 of id>"
  bool auto_mode = false;
  bool auto_respond = false;
  bool name_auto = false;
  bool pinned = false;
  bool hidden = false;
  std::optional<std::string> depends_on;
  std::optional<std::string> forked_from_agent_id;
  std::optional<std::string> agent_started_at;  ///< RFC 3339 text, kept as written
  std::map<Agent, std::string> agent_ids;       ///< kind -> last conversation id
  Boxed<Remote> remote;  ///< on the heap: few sessions have one
  std::optional<std::string> custom_agent;  ///< custom agent id while agent is Custom
  std::optional<std::string> model;
  std::optional<Effort> effort;
  std::optional<provider::Provider> provider;
  control::ControlSet control;
  std::optional<guide::GuideState> guide;
  std::string created_at;  ///< RFC 3339 text, 9 fraction digits, kept as written
  std::string updated_at;
  bool operator==(const Session&) const = default;
};

/// The tmux session name of a session id: "tarnwick-" and the id's first 8 characters.
auto tmux_name_for(std::string_view session_id) -> std::string;

/// One scheduled agent task.
struct ScheduledTask {
  std::string id;
  std::string project_id;
  std::string name;
  Agent agent = Agent::ClaudeCode;
  std::optional<std::string> model;
  std::string prompt;
  schedule::Rule rule;
  bool auto_mode = false;
  std::optional<std::uint32_t> max_minutes;
  bool enabled = true;
  std::optional<Instant> next_due;
  std::optional<std::string> paused;  ///< why the task is paused
  std::vector<TaskRun> runs;          ///< oldest first, at most 20 kept
  std::string created_at;             ///< RFC 3339 text, kept as written
  std::string updated_at;
  bool operator==(const ScheduledTask&) const = default;
};

// ---- JSON --------------------------------------------------------------
// Readers record a failure in the reader and return a default value; the
// caller checks `Reader::ok()`. Writers write every key in declared order.

void write_agent(json::Writer& w, Agent a);
auto read_agent(json::Reader& r) -> Agent;
void write_effort(json::Writer& w, Effort e);
auto read_effort(json::Reader& r) -> Effort;
void write_worktree(json::Writer& w, const Worktree& v);
auto read_worktree(json::Reader& r) -> Worktree;
void write_remote(json::Writer& w, const Remote& v);
auto read_remote(json::Reader& r) -> Remote;
void write_run_outcome(json::Writer& w, const RunOutcome& v);
auto read_run_outcome(json::Reader& r) -> RunOutcome;
void write_instant(json::Writer& w, Instant t);
auto read_instant(json::Reader& r) -> Instant;
void write_task_run(json::Writer& w, const TaskRun& v);
auto read_task_run(json::Reader& r) -> TaskRun;
void write_project(json::Writer& w, const Project& v);
auto read_project(json::Reader& r) -> Project;
void write_session(json::Writer& w, const Session& v);
auto read_session(json::Reader& r) -> Session;
void write_scheduled_task(json::Writer& w, const ScheduledTask& v);
auto read_scheduled_task(json::Reader& r) -> ScheduledTask;
/// The list under "scheduled" (null is refused).
void write_scheduled(json::Writer& w, const std::vector<ScheduledTask>& tasks);
auto read_scheduled(json::Reader& r) -> std::vector<ScheduledTask>;

/// A standalone agent kind from a JSON text that is just the quoted name.
auto parse_agent_json(std::string_view text) -> std::expected<Agent, json::Error>;

}  // namespace tarnwick_core::model
