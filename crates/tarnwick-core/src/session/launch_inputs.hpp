#pragma once
// What an agent start is told and allowed besides its prompt: the Claude
// Code hook settings file (state reports, rules, permissions, danger hook),
// the knowledge-base map rule and the writing rule; and the session's plan
// file written at creation.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tarnwick_core/session/launch_scope.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session {

struct Undo;

/// The result of `launch_inputs`.
struct LaunchInputs {
  std::optional<fs::path> settings_path;  ///< Claude Code only
  std::optional<std::string> extra_rules;
  std::optional<std::string> notice;  ///< what this build left out, for the session's notice
  bool operator==(const LaunchInputs&) const = default;
};

/// How a guided session's permission requests are handled.
enum class PermissionMode { None, Automatic, Asking };

/// Everything the hook settings writer gets for one session.
struct HookRequest {
  fs::path state_dir;
  std::string session_id;
  std::string rules;
  std::vector<std::string> kb_permissions;
  std::vector<std::string> bash_rules;
  std::optional<std::pair<std::string, std::string>> danger_hook;  ///< executable, worktree
  std::optional<std::pair<fs::path, fs::path>> status_input;       ///< working folder, home folder
  PermissionMode permission = PermissionMode::None;
  std::optional<fs::path> permission_base;  ///< <state>/<id>.permission when Asking
  std::optional<std::string> exe;
};

/// Writes the per-session hook settings and returns the file's path, or the
/// failure as (path, message).
using HookWriter = std::function<std::expected<fs::path, std::pair<fs::path, std::string>>(const HookRequest&)>;
/// Replaces the writer the launches use (the hook folder's own by default;
/// tests install a stand-in; an empty writer restores the default).
void set_hook_writer(HookWriter writer);

/// The one-line writing rule.
std::string writing_rule();
/// The settings path and extra rules for one launch of the session.
std::expected<LaunchInputs, SessionError> launch_inputs(const store::Store& store, const model::Session& session);
/// `launch_inputs` from the values a launch reads rather than the store.
std::expected<LaunchInputs, SessionError> launch_inputs(const LaunchScope& scope, const model::Session& session);
/// Writes the hook settings of a Claude Code session; none for other kinds.
std::expected<std::optional<fs::path>, SessionError> hook_settings_with(
    const fs::path& store_path, const model::Session& session, const std::string& rules,
    const std::vector<std::string>& kb_permissions, const std::vector<std::string>& bash_rules,
    const std::optional<std::pair<std::string, std::string>>& danger_hook);
/// The map rule (with an executable path) and the writing rule, joined.
std::optional<std::string> extra_rules(bool writing_rule_on, const model::Session& session,
                                       const std::optional<std::string>& exe);
/// "docs/plans/<slug>-<short>.md" ("plan" when the name has no slug).
std::string plan_rel(std::string_view name, std::string_view short_id);
/// Creates the plan file (never over an existing one) and records it in the undo.
std::expected<void, SessionError> write_plan(const model::Session& session, const std::string& rel,
                                             const std::vector<std::string>& items, std::string_view date, Undo& undo);

}  // namespace tarnwick_core::session
