#pragma once
// The new-session form: project, name, agent, model, effort and provider,
// worktree, auto mode, automatic answers and plan checklist; its checks into
// creation parameters, the Gemini login notice and the on/off switch that
// other dialogs borrow.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/session/model_dialog.hpp>
#include <tarnwick_app/settings/provider_section.hpp>
#include <tarnwick_app/session/scripts_dialog.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <platform/window/replay.hpp>
#include <platform/window/task.hpp>

namespace tarnwick::new_session {

using tarnwick_core::model::Agent;

/// The values the form edits.
struct NewSessionForm {
  std::string project_id;
  std::string name;                         ///< as typed
  std::string checklist;                    ///< plan items, one per line
  model_dialog::ModelFields model;
  std::optional<std::string> custom_agent;  ///< only with Agent::Custom
  tarnwick_core::control::ControlSet control;
  control_ui::Perms perms;                  ///< what the control section knows of the grants
  bool worktree = false;
  bool auto_mode = false;
  bool auto_respond = false;
  bool has_git = false;                     ///< the project is a git repository
  Agent agent = Agent::ClaudeCode;
  bool operator==(const NewSessionForm&) const = default;
};

/// Why the form cannot become creation parameters.
struct FormProblem {
  enum class Kind { EmptyName, Model, Provider };
  Kind kind = Kind::EmptyName;
  std::string text;  ///< Model and Provider: the check's text
  bool operator==(const FormProblem&) const = default;
};

using CreatedResult = std::expected<tarnwick_core::session::Created, tarnwick_core::session::SessionError>;

/// The payload of the dialog slot's new-session variant.
struct NewSessionDialog {
  std::optional<platform::window::task::Task<CreatedResult>> creating;  ///< the creation job; the form is pending while set
  NewSessionForm form;
  std::string suggested;                   ///< the name this dialog suggested last
  std::string suffix;                      ///< four characters that make suggestions distinct
  std::optional<std::string> error;        ///< the last failed creation or refusal
  bool worktree_default = true;            ///< the worktree choice whenever the project gains git
  std::optional<std::pair<std::string, bool>> google_login;  ///< project id and its last login check
  tarnwick_core::provider::ProviderSettings providers;        ///< copied when the dialog opened
  provider_section::ProviderSection section;
  std::optional<scripts_dialog::RepoLoad> repo_load;  ///< the project's scripts file, keyed by project id
  /// What the form was last shown with besides itself: a change is drawn at once.
  struct Offered {
    std::vector<Agent> agents;
    std::optional<std::vector<std::string>> custom_found;
    int notice_level = 0;
    bool operator==(const Offered&) const = default;
  };
  Offered offered;
  /// The form as last drawn: a frame that brings no input and nothing new
  /// puts it back (see `Workspace::run_new_session_dialog`).
  platform::window::replay::Replay drawn;
};

/// What the form shows of the repository scripts.
struct ScriptsOff {};
struct ScriptsLoading {};
struct ScriptsFailed {
  std::string text;
};
struct ScriptsPending {
  tarnwick_core::scripts::RepoFile file;  ///< commands that wait for approval
};
using ScriptsView = std::variant<ScriptsOff, ScriptsLoading, ScriptsFailed, ScriptsPending>;

/// The view for the form: off unless a worktree is made in a git project;
/// loading while the read runs (or is for another project); off when there
/// is no file or its hash is the approved one; else the failure or the file.
ScriptsView scripts_view(const NewSessionForm& form, const std::optional<scripts_dialog::RepoLoad>& load,
                         const std::optional<std::string>& approved);

/// What the form asks its host to do.
struct Cancel {};
struct Create {
  tarnwick_core::session::CreateParams params;
};
struct ApproveScripts {
  std::string project_id;
  std::string hash;
};
using NewSessionEvent = std::variant<Cancel, Create, ApproveScripts>;

/// The slug of the project name, a hyphen and the suffix; the suffix alone for an empty slug.
std::string suggested_name(std::string_view project_name, std::string_view suffix);
/// Clears an effort or provider that the agent kind does not take.
void apply_kind_rule(NewSessionForm& form);
/// Automatic answers need Claude Code or Codex, no auto mode and a new worktree in a git project.
bool auto_respond_allowed(const NewSessionForm& form);
/// The creation parameters, or the first problem.
std::expected<tarnwick_core::session::CreateParams, FormProblem> validate(const NewSessionForm& form,
                                                                          std::string_view suggested);
/// "Error: the branch already exists" for an existing branch, else "Error: " and the error.
std::string create_error_text(const tarnwick_core::session::SessionError& error);
/// The Gemini login notice: 0 none, 1 the notice, 2 with the offer of Antigravity.
int login_notice(Agent agent, bool uses_google_login, const std::vector<Agent>& offered);
/// The offered agent the form falls back to, when its own is not offered; none to keep it.
std::optional<Agent> fallback_agent(const NewSessionForm& form, const std::vector<Agent>& offered,
                                    const std::optional<std::vector<std::string>>& custom_found);
/// Why an agent row cannot be chosen: still looking, or its command is not on the PATH.
std::string missing_text(bool detection_done, std::optional<std::string> command, std::string_view label);
/// One agent picker row; true when chosen. An unavailable row is disabled and says why on hover.
bool agent_row(const std::string& label, const std::string& id, bool available, bool selected, const std::string& why);
/// The labelled on/off switch bound to `value`; true when clicked this frame.
bool toggle(bool& value, std::string_view label);
/// Draws the form in the host's modal window; at most one event per frame.
std::optional<NewSessionEvent> show(NewSessionDialog& dialog, const std::vector<tarnwick_core::model::Project>& projects,
                                    const std::vector<Agent>& offered,
                                    const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents,
                                    const std::optional<std::vector<std::string>>& custom_found, int login_notice,
                                    const ScriptsView& scripts = ScriptsOff{});

}  // namespace tarnwick::new_session
