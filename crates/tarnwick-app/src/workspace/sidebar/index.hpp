#pragma once
// The sidebar's rows grouped once per change of the store: the shown and
// hidden projects, their colours and each project's session groups and
// hidden sessions. A frame asks the cache, which compares a compact copy of
// what the grouping reads with the store and regroups only when it differs.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tarnwick_app/workspace/sidebar/order.hpp>
#include <tarnwick_core/project_color.hpp>

namespace tarnwick::sidebar {

/// One project's rows.
struct ProjectRows {
  std::vector<SessionGroup> groups;  ///< shown sessions in sidebar order, terminals under their session
  Rows hidden;                       ///< hidden sessions, newest first
  std::size_t records = 0;           ///< every session record of the project, hidden ones included
};

/// Everything the sidebar lists, pointing into one store's state.
struct Index {
  std::vector<const Project*> shown;   ///< in store order
  std::vector<const Project*> hidden;  ///< in store order
  std::unordered_map<std::string, tarnwick_core::project_color::ProjectColor> colors;
  std::unordered_map<std::string_view, ProjectRows> rows;  ///< by project id; no entry for a project without sessions

  /// The project's rows (empty ones when it has no sessions).
  const ProjectRows& of(const Project& project) const;
  /// The project's colour (Blue when it has none).
  tarnwick_core::project_color::ProjectColor color_of(const Project& project) const;
};

/// Groups the store's sessions by project in one pass.
Index build_index(const tarnwick_core::store::Store& store);

/// The index of the last store it was asked for, rebuilt when anything it is
/// built from changed: the projects' and sessions' places in memory, ids,
/// owners, flags, order, colours, times and worktrees.
class IndexCache {
 public:
  /// The index for `store`, regrouped only when the store changed since the last call.
  const Index& get(const tarnwick_core::store::Store& store);
  /// How many times the index was built (for tests and benchmarks).
  std::size_t builds() const { return builds_; }

 private:
  std::string signature_;  ///< what the current index was built from, field after field
  Index index_;
  std::size_t builds_ = 0;
};

}  // namespace tarnwick::sidebar
