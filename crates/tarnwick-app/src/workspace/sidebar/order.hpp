#pragma once
// Which projects the sidebar shows and in which order it lists a project's
// sessions: the saved order, new sessions above it, pinned ones on top, and
// terminals grouped under the agent session of their worktree. Pure
// functions over the store; the results point into it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::sidebar {

using tarnwick_core::model::Project;
using tarnwick_core::model::Session;
using Rows = std::vector<const Session*>;

/// One group of a project: its top session and the terminals attached to it.
struct SessionGroup {
  const Session* session = nullptr;
  Rows terminals;
};

/// The shown and the hidden projects, both in store order.
std::pair<std::vector<const Project*>, std::vector<const Project*>> split_projects(
    const std::vector<Project>& projects);

/// The sessions stably sorted by `updated_at` text, greatest first.
Rows sorted_by_updated_desc(Rows sessions);

/// The sessions not in `session_order` (newest first), then those in it (by
/// their last position there); then pinned ones before the others, stably.
Rows ordered(const Rows& visible, const std::vector<std::string>& session_order);

/// Those of a project's session records that are not hidden, in sidebar order.
Rows shown_in_order(const Rows& records, const Project& project);

/// The project's sessions that are not hidden, in sidebar order.
Rows project_sessions(const tarnwick_core::store::Store& store, const Project& project);

/// The project's groups: every terminal on the worktree of an agent session
/// higher in the list goes under the first such session.
std::vector<SessionGroup> session_groups(const tarnwick_core::store::Store& store, const Project& project);

/// `session_groups` over the project's session records (hidden ones
/// included), as `Store::sessions` lists them.
std::vector<SessionGroup> groups_of(const Rows& records, const Project& project);

/// The groups flattened: each top session, then its terminals.
Rows project_rows(const tarnwick_core::store::Store& store, const Project& project);

/// Where a dragged top session lands: `slot` (the groups above the pointer)
/// kept among the groups with the dragged session's pinned state.
std::size_t drop_target(const std::vector<SessionGroup>& groups, std::size_t dragged, std::size_t slot);

/// The project's order after moving the top session at `dragged` to
/// `target`: the top sessions, then every group's terminals; none when
/// nothing moved.
std::optional<std::vector<std::string>> dropped_order(const std::vector<SessionGroup>& groups, std::size_t dragged,
                                                      std::size_t target);

/// The gap a dragged block would drop into: the number of blocks (tops and
/// bottoms) whose middle lies strictly above `y`.
std::size_t drop_slot(const std::vector<std::pair<float, float>>& spans, float y);

/// Where dropping the shown project at `dragged` into the gap `slot` of the
/// shown projects moves it, as a gap of the full list: the position of the
/// shown project at `slot`, or the list's length past the last one (or
/// when that project is not in the list); none when the drop leaves it in
/// place.
std::optional<std::size_t> project_move_target(const std::vector<const Project*>& shown, const std::vector<Project>& all,
                                               std::size_t dragged, std::size_t slot);

}  // namespace tarnwick::sidebar
