#pragma once
// One automatic answer: read the session's pane, recognise the dialog, back
// the worktree up before any permission, apply the safety rules, ask the
// agent's own command line which option to take, check that the very same
// dialog is still shown, and type that one digit. Anything else leaves the
// dialog to the user with a reason code.

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <platform/window/task.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/supervision/pane_dialog.hpp>

namespace tarnwick::auto_respond {

using tarnwick_core::pane_dialog::Dialog;
using tarnwick_core::pane_dialog::DialogKind;

/// What one job may touch of its session.
struct Io {
  virtual ~Io() = default;
  virtual std::expected<std::string, std::string> capture() = 0;
  virtual std::expected<std::string, std::string> tree() = 0;
  virtual std::expected<void, std::string> backup() = 0;
  virtual std::expected<void, std::string> send_key(const std::string& key) = 0;
  virtual std::expected<std::string, std::string> ask(const std::string& prompt) = 0;
};

/// The real session: its tmux pane, its worktree and its agent's command line.
struct SessionIo : Io {
  std::string tmux_name;
  std::string session_id;
  std::filesystem::path worktree;
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  std::expected<std::string, std::string> capture() override;
  std::expected<std::string, std::string> tree() override;
  std::expected<void, std::string> backup() override;
  std::expected<void, std::string> send_key(const std::string& key) override;
  std::expected<std::string, std::string> ask(const std::string& prompt) override;
};

struct NoDialog {
  bool operator==(const NoDialog&) const = default;
};
struct Same {
  bool operator==(const Same&) const = default;
};
struct Unreadable {
  std::string reason;
  bool operator==(const Unreadable&) const = default;
};
struct Refused {
  Dialog dialog;
  std::string reason;
  bool operator==(const Refused&) const = default;
};
struct Failed {
  Dialog dialog;
  std::string reason;
  bool operator==(const Failed&) const = default;
};
struct Changed {
  bool operator==(const Changed&) const = default;
};
struct Sent {
  DialogKind kind = DialogKind::Permission;
  std::string key;
  bool operator==(const Sent&) const = default;
};
using Outcome = std::variant<NoDialog, Same, Unreadable, Refused, Failed, Changed, Sent>;

/// A job's result: the outcome, and the worktree's tree when it was wanted
/// and no dialog was shown.
struct Done {
  std::optional<std::string> tree;
  Outcome outcome;
  bool operator==(const Done&) const = default;
};

/// What the job starts from besides its session.
struct JobInput {
  std::optional<Dialog> last_dialog;
  std::optional<std::string> turn_tree;
  bool tree_wanted = false;
};

/// Runs one job to its end.
Done run_job(Io& io, tarnwick_core::model::Agent agent, const std::filesystem::path& worktree, const JobInput& input);

/// A started job: its result, its cancel flag, and whether it was asked for the turn tree.
struct Running {
  platform::window::task::Task<Done> task;
  std::shared_ptr<std::atomic<bool>> cancel;
  bool tree_wanted = false;
};

/// The automatic answers' memory, per session id.
struct AutoResponder {
  std::map<std::string, Running> running;
  std::map<std::string, Dialog> dialogs;  ///< the dialog last left to the user
  std::map<std::string, tarnwick_core::agent_state::AgentState> last_states;
  std::set<std::string> turn_ended;      ///< went idle since its last job started
  std::map<std::string, std::string> turn_trees;  ///< the worktree's tree when the agent last went idle
};

/// Whether a session takes part: automatic answers on, Claude Code or Codex,
/// a worktree, no automatic mode, no computer control for Codex, local.
bool takes_part(const tarnwick_core::model::Session& session);

/// A reason code's text in the interface language; unknown codes unchanged.
std::string reason_text(const std::string& reason);

}  // namespace tarnwick::auto_respond
