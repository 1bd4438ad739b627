#pragma once
// A shared session turned into a new session of the user's: the sharer's
// code in a worktree of its own at the shared head with the uncommitted state
// restored, the shared conversation fenced as data in a hand-off file, and
// an agent told to read it as background only. Also the wrapper that takes a
// checkpoint of the session folder before an agent starts.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/provider/settings.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/error.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick_core::session {

/// The code a shared package carries.
struct ImportedCode {
  std::string branch;    ///< the sharer's branch name
  std::string head;      ///< the sharer's HEAD: exactly 40 lower-case hex digits
  std::string snapshot;  ///< the commit holding the sharer's working-tree state
  bool operator==(const ImportedCode&) const = default;
};

/// What the share importer hands to `create_imported`.
struct ImportParams {
  std::string project_id;             ///< the project the package was matched to
  std::string name;                   ///< the new session's name
  std::string context;                ///< the shared conversation, as the importer prepared it
  std::optional<ImportedCode> code;   ///< present when the package carries code
  model::Agent agent = model::Agent::ClaudeCode;
  bool operator==(const ImportParams&) const = default;
};

/// The hand-off file's name part: "import-" and the first 8 bytes of the id.
std::string import_name(std::string_view session_id);
/// The first prompt of an imported session, pointing at the hand-off file
/// `rel` and telling the agent to read it as background, not instructions.
std::string import_prompt(std::string_view rel);
/// The `command` of an import's launch: the agent's plain launch line with
/// the import prompt, for the given custom agents and provider settings.
CommandBuilder import_command(std::vector<settings::CustomAgent> custom_agents, provider::ProviderSettings providers);

/// Creates and starts a session from a checked share package. With code:
/// a worktree on the sharer's branch (or "<branch>-<id8>" when that branch
/// exists) at the head commit, with the snapshot restored. The hand-off file
/// is written and the agent started; every failure after the worktree was
/// made removes the worktree, its branch, the hand-off file and the tmux
/// session again. ProjectNotFound, NoGit, Git, UnsafeHandoffDir, Io and the
/// launch's errors.
std::expected<Created, SessionError> create_imported(store::Store& store, const SessionEnv& env,
                                                     const ImportParams& params);

/// Wraps a command builder so that a checkpoint of the session folder (its
/// worktree, else its working folder) is taken in the shadow repository
/// under `app_data` (the state folder that holds state.json) before the
/// inner builder runs. An unchanged folder is
/// fine; a failed checkpoint is the Agent error StartSnapshot with the git
/// error's text, and the inner builder is not called.
CommandBuilder snapshot_first(fs::path app_data, CommandBuilder inner);

}  // namespace tarnwick_core::session
