#pragma once
// The Scheduled Tasks window: the task list, the editor of one task with its
// history, and the row of buttons. It draws one frame and answers at most
// one action; the Workspace applies it to the store. The editor's form turns
// into a task here, with the messages of every field it refuses.

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick::scheduled_window {

using tarnwick_core::model::Agent;
using tarnwick_core::model::Instant;
using tarnwick_core::model::ScheduledTask;

/// The rule kind the form describes.
enum class RuleKind { Once, Daily, Weekly, Monthly };

/// The editor's state: the fields as typed.
struct Form {
  std::optional<std::string> id;  ///< the stored task being edited; none for a new one
  std::string name;
  std::string project_id;
  Agent agent = Agent::ClaudeCode;
  std::string model;
  std::string prompt;
  RuleKind kind = RuleKind::Once;
  std::string date;
  std::string time;
  std::string day;
  std::array<bool, 7> weekdays{};  ///< Monday to Sunday
  std::string max_minutes;
  bool auto_mode = false;
  bool understood = false;  ///< the Codex auto-mode notice was confirmed
  bool enabled = true;
  bool operator==(const Form&) const = default;
};

/// What one frame of the window asks for.
struct ScheduledAction {
  enum class Kind { Nothing, Close, Select, New, Save, AskDelete, CancelDelete, Delete, ToggleEnabled, Resume, OpenSession };
  Kind kind = Kind::Nothing;
  std::string id;  ///< Select: the task; OpenSession: the session
  bool operator==(const ScheduledAction&) const = default;
};

/// Agents the editor offers, in its order.
inline constexpr std::array<Agent, 7> OFFERED_AGENTS = {Agent::ClaudeCode, Agent::Codex, Agent::Cursor, Agent::Gemini,
                                                        Agent::OpenCode,   Agent::Grok,  Agent::Antigravity};

/// The window's state, held by the Workspace for its whole life.
struct ScheduledWindow {
  Form form;
  std::optional<std::string> error;   ///< under the heading, in the error colour
  std::optional<std::string> notice;  ///< under the error, muted: only "Saved."
  bool open = false;
  bool confirming = false;  ///< the delete confirmation replaces the buttons

  /// Draws the window's content (inside the modal the caller opened) and
  /// returns the frame's action; `close` is the modal's close gesture.
  ScheduledAction show(const std::vector<ScheduledTask>& tasks, const std::vector<tarnwick_core::model::Project>& projects,
                       const std::function<bool(const std::string&)>& has_session, float width, float height, bool close);
  /// Loads a stored task into the form; clears the lines and the confirmation.
  void select(const ScheduledTask& task);
  /// Sets the error line (the notice goes).
  void set_error(std::string text);
  /// Sets the notice line (the error goes).
  void set_notice(std::string text);

  ScheduledAction contents(const std::vector<ScheduledTask>& tasks, const std::vector<tarnwick_core::model::Project>& projects,
                           const std::function<bool(const std::string&)>& has_session, float height);
  ScheduledAction list(const std::vector<ScheduledTask>& tasks) const;
  ScheduledAction editor(const std::vector<ScheduledTask>& tasks, const std::vector<tarnwick_core::model::Project>& projects,
                         const std::function<bool(const std::string&)>& has_session);
  ScheduledAction history(const ScheduledTask& task, const std::function<bool(const std::string&)>& has_session) const;
  ScheduledAction confirm_delete() const;
  ScheduledAction footer(const ScheduledTask* task) const;
  void basics(const std::vector<tarnwick_core::model::Project>& projects);
  void rule_fields();
  void safety();
};

/// A new form: the defaults, with the first project's id (or empty).
Form new_form(const std::vector<tarnwick_core::model::Project>& projects);
/// The form filled from a stored task.
Form form_of(const ScheduledTask& task);
/// The task the form describes at `now` (the existing task keeps its runs,
/// pause and creation time), checked; else the message for the error line.
std::expected<ScheduledTask, std::string> build_task(const Form& form, const ScheduledTask* existing, Instant now);
/// A moment as the task stamps store it: RFC 3339 in UTC with "+00:00".
std::string stamp(Instant now);
/// The instant in local time, "%Y-%m-%d %H:%M".
std::string local_time(Instant t);
/// A list row's label: the name, " · " and the state word.
std::string row_label(const ScheduledTask& task);
/// A history row's outcome text.
std::string outcome_text(const tarnwick_core::model::RunOutcome& outcome);
/// The window's width in a content area `width` wide: min(width - 80, 1040).
float window_width(float width);
/// The columns' height: max(height - 270, 120).
float column_height(float height);

}  // namespace tarnwick::scheduled_window
