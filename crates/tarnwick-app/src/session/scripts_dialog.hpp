#pragma once
// The scripts dialog: the repository's ".tarnwick/config.json" commands per
// stage, read on a background job; approving exactly the content shown (its
// SHA-256), withdrawing an approval, and the project's own commands per stage.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tarnwick_core/scripts/scripts.hpp>
#include <platform/window/task.hpp>

namespace tarnwick::scripts_dialog {

namespace scripts = tarnwick_core::scripts;

/// The editor of one stage.
struct FieldEdit {
  std::string text;  ///< one command per line
  bool own = false;  ///< the user's commands replace the repository's

  /// No list when `own` is off; else the trimmed non-empty lines, checked.
  std::expected<std::optional<std::vector<std::string>>, scripts::ScriptsError> to_override() const;
  bool operator==(const FieldEdit&) const = default;
};

/// The background read of a project's repository scripts file.
class RepoLoad {
 public:
  struct Loading {};
  struct Failed {
    std::string text;
  };
  struct NoFile {};
  using State = std::variant<Loading, Failed, NoFile, scripts::RepoFile>;

  /// Starts the read on the job "tarnwick-scripts-read"; failed at once when
  /// the thread cannot start.
  static RepoLoad spawn(std::string key, std::filesystem::path folder);
  /// A load already in a state (for tests and callers that read themselves).
  static RepoLoad with_state(std::string key, State state);
  /// Takes the job's answer when there is one; never blocks.
  void poll();

  const std::string& key() const { return key_; }
  const State& state() const { return state_; }
  /// The loaded file, when there is one.
  const scripts::RepoFile* file() const { return std::get_if<scripts::RepoFile>(&state_); }

 private:
  using Result = std::expected<std::optional<scripts::RepoFile>, scripts::ScriptsError>;
  std::string key_;
  std::optional<platform::window::task::Task<Result>> job_;
  State state_ = Loading{};
};

/// The dialog's state.
struct ScriptsDialog {
  RepoLoad load;
  std::string project_id;
  std::string project_name;
  FieldEdit setup, teardown, run;
  std::optional<std::string> error;
};

/// What the dialog asks its host to do.
struct Close {};
struct Save {
  std::optional<scripts::ScriptsOverride> scripts;
};
struct Approve {
  std::string hash;
};
struct Withdraw {};
using ScriptsEvent = std::variant<Close, Save, Approve, Withdraw>;

/// A FieldEdit filled from an override's list for the stage.
FieldEdit field_from(const std::optional<std::vector<std::string>>& list);
/// The approval line for the load's state and the approved hash.
std::string approval_line(const RepoLoad& load, const std::optional<std::string>& approved);
/// Whether Approve / Withdraw are offered.
bool approve_enabled(const RepoLoad& load, const std::optional<std::string>& approved);
bool withdraw_enabled(const RepoLoad& load, const std::optional<std::string>& approved);
/// The Save event for the three stages, or the error line text.
std::expected<Save, std::string> save_event(const ScriptsDialog& dialog);

/// Draws one stage block.
void field_ui(std::string_view label, FieldEdit& field, const std::vector<std::string>* repo_list);
/// Draws the two approval buttons; Approve or Withdraw when clicked.
std::optional<ScriptsEvent> trust_buttons(const RepoLoad& load, const std::optional<std::string>& approved);
/// Draws the dialog's content (inside the host's modal) and returns its event.
std::optional<ScriptsEvent> show(ScriptsDialog& dialog, const std::optional<std::string>& approved);

}  // namespace tarnwick::scripts_dialog
