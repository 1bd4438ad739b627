#pragma once
// What every way of making a session shares: the creation request, the
// machine's session folders, building a fresh or derived `Session` record,
// ids and tmux names, the session time form, today's date, and a few small
// helpers (folder check, script environment, own executable, warnings).

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_core/control/set.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/provider/settings.hpp>
#include <tarnwick_core/scripts/scripts.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick_core::store {
struct State;
}

namespace tarnwick_core::session {

/// What the new-session flow hands to creation.
struct CreateParams {
  std::string project_id;
  std::string name;
  std::string plan;                          ///< non-empty lines become the plan checklist
  std::optional<std::string> custom_agent;   ///< custom agent id, only with Agent::Custom
  std::optional<std::string> model;
  std::optional<std::string> prompt;         ///< first prompt for the agent's command line
  control::ControlSet control;
  bool worktree = false;
  bool auto_mode = false;
  bool auto_respond = false;
  bool name_auto = false;
  bool guided = false;
  std::optional<provider::Provider> provider;
  std::optional<model::Effort> effort;
  model::Agent agent = model::Agent::ClaudeCode;
  bool operator==(const CreateParams&) const = default;
};

/// This machine's folders of session work, all absolute.
struct SessionEnv {
  fs::path worktrees_root;    ///< ~/.local/share/tarnwick/worktrees
  fs::path codex_sessions;    ///< ~/.codex/sessions
  fs::path antigravity_root;  ///< ~/.gemini/antigravity-cli
  fs::path claude_projects;   ///< ~/.claude/projects
  fs::path cloud_dir;         ///< ~/.local/share/tarnwick/cloud
  std::optional<std::string> wsl;  ///< WSL distribution; never set by `system`
  bool operator==(const SessionEnv&) const = default;

  /// The folders of the current user; NoHomeDir without a home folder.
  static std::expected<SessionEnv, SessionError> system();
};

/// A fresh record from a creation request (custom agent only with Custom,
/// real_chrome only with browser, guide "idea" when guided). Never fails.
model::Session new_record(const model::Project& project, const CreateParams& params, const std::string& id,
                          const model::Boxed<model::Worktree>& worktree);
/// A session derived from `source`: same project, folder and worktree,
/// everything else reset. Never fails.
model::Session derived_record(const model::Session& source, const std::string& id, const std::string& name,
                              model::Agent agent);

/// The first 8 bytes of the id; InvalidTmuxName("tarnwick-<id>") when there are none.
std::expected<std::string, SessionError> short_id(std::string_view id);
/// "tarnwick-" and the short id, or the whole id when there is no short id.
std::string tmux_name(std::string_view id);
/// A new random version-4 UUID, hyphenated, lower case.
std::string new_uuid();

/// The path exists and is a folder (links followed); Io otherwise.
std::expected<void, SessionError> ensure_dir(const fs::path& path);
/// The local date "YYYY-MM-DD" from "/bin/date +%F".
std::expected<std::string, SessionError> today();
/// Checks and takes the output of the date program (exposed for tests).
std::expected<std::string, SessionError> accept_date_output(bool success, int code, std::string_view out);
/// RFC 3339 UTC with nine fraction digits and "Z" (30 characters).
std::string format_time(std::chrono::system_clock::time_point t);
/// Reads a session time back; InvalidTimestamp on a wrong shape.
std::expected<std::chrono::system_clock::time_point, SessionError> parse_time(std::string_view text);
/// The current time in the session time form.
std::string now_text();

/// The scripts environment of a session with an optional worktree.
scripts::ScriptEnv script_env(fs::path root, const std::string& name, const model::Boxed<model::Worktree>& worktree);
/// The project's scripts: its own lists, else the approved repository file's.
std::expected<scripts::Scripts, SessionError> effective_scripts(const model::Project& project);
/// The agent-facing `tarnwick` executable (`agent_exe::path`) for command
/// lines written into an agent's files; logs "<context>: <why>" and gives the
/// user text when it cannot be run.
std::expected<std::string, std::string> tarnwick_exe(std::string_view context);
/// Two optional warnings as one (newline between).
std::optional<std::string> join_warnings(const std::optional<std::string>& a, const std::optional<std::string>& b);
/// slug(text) + "-" + short, or short alone for an empty slug.
std::string slug_with_short(std::string_view text, std::string_view short_id);

/// The first session with this id; SessionNotFound otherwise.
std::expected<model::Session, SessionError> find_session(const store::State& state, std::string_view id);
/// The project with this id; ProjectNotFound otherwise.
std::expected<model::Project, SessionError> find_project(const store::State& state, std::string_view id);

}  // namespace tarnwick_core::session
