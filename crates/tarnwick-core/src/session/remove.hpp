#pragma once
// Closing a session (its agent stops, the record stays), removing one (the
// repository's teardown commands, the tmux session and, when asked, the
// worktree; the branch stays), the rollback record of a half-made session,
// and the sweep of computer-control files marked for a session.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick_core::store {
struct State;
struct Store;
}  // namespace tarnwick_core::store

namespace tarnwick_core::session {

/// What a creation or switch has made so far, undone best effort on failure.
struct Undo {
  struct WorktreeMade {
    fs::path repo;
    fs::path folder;
    std::string branch;
    bool operator==(const WorktreeMade&) const = default;
  };
  std::optional<std::string> tmux_name;
  std::optional<WorktreeMade> worktree;
  std::optional<fs::path> plan_file;
  std::optional<std::string> session_id;
  std::optional<fs::path> handoff_file;
  bool force_branch_delete = false;
  bool operator==(const Undo&) const = default;

  /// Kills the tmux session, deletes the plan and hand-off files, removes the
  /// worktree and its branch, takes the record out of the store. Never fails.
  void run(store::Store& store) const;
};

/// The plan of one removal.
struct Removal {
  model::Session session;
  std::optional<std::pair<model::Project, model::Worktree>> target;  ///< worktree to remove
  std::chrono::seconds teardown_limit{300};
  bool skip_teardown = false;
  bool operator==(const Removal&) const = default;

  /// Teardown (when there is a target), stop tmux, remove the worktree.
  std::expected<void, SessionError> run() const;
};

/// Stops the session's tmux session on its server; an absent one is fine.
std::expected<void, SessionError> stop_local(const model::Session& session);
/// Stops the session's agent; the record is not touched.
std::expected<void, SessionError> close(const store::State& state, std::string_view id);
/// Checks and plans a removal (cloud sessions and shared worktrees refused).
std::expected<Removal, SessionError> prepare_remove(const store::State& state, std::string_view id, bool remove_worktree,
                                                    bool skip_teardown);
/// Deletes the control files of the folder that carry this session's marker,
/// except those in `keep`.
std::expected<void, SessionError> remove_marked_files(const fs::path& folder, std::string_view session_id,
                                                      const std::vector<fs::path>& keep);
/// The interrupt job's body: Escape to every tmux session; the failures as
/// "Could not interrupt: <name>: <error>" lines, or nothing.
std::optional<std::string> interrupt_sessions(const std::vector<std::pair<std::string, std::string>>& names);

/// The marker that Tarnwick's computer-control files start with.
inline constexpr std::string_view CONTROL_MARKER =
    "tarnwick: computer control of this session. Tarnwick deletes this file when control is off.";
/// The three project files of computer control under a folder.
std::vector<fs::path> control_project_files(const fs::path& folder);
/// The first line without its "// " or "# " comment opener; none otherwise.
std::optional<std::string> mark_text(std::string_view content);
/// The session id named by a marker line; none for anything else.
std::optional<std::string> marked_session(std::string_view text);

}  // namespace tarnwick_core::session
