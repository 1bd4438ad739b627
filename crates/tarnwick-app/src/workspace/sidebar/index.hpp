#pragma once
// The sidebar's rows grouped once per change of the store: the shown and
// hidden projects, their colours and each project's session groups and
// hidden sessions. A frame asks the cache, which compares a plain copy of
// what the grouping reads with the store and regroups only when it differs.

#include <cstdint>
#include <cstddef>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tarnwick_app/workspace/sidebar/order.hpp>
#include <tarnwick_core/project/project_color.hpp>

namespace tarnwick::sidebar {

/// One project's rows.
struct ProjectRows {
  std::vector<SessionGroup> groups;  ///< shown sessions in sidebar order, terminals under their session
  Rows hidden;                       ///< hidden sessions, newest first
  Rows visible;                      ///< the sessions that are not hidden, in store order
  std::size_t records = 0;           ///< every session record of the project, hidden ones included
  std::size_t terminals = 0;         ///< the terminals under the groups' sessions, counted when grouped
};

/// Everything the sidebar lists, pointing into one store's state.
struct Index {
  std::vector<const Project*> shown;   ///< in store order
  std::vector<const Project*> hidden;  ///< in store order
  std::unordered_map<std::string, tarnwick_core::project_color::ProjectColor> colors;
  std::unordered_map<std::string, ProjectRows> rows;  ///< by project id; no entry for a project without sessions

  /// The project's rows (empty ones when it has no sessions).
  const ProjectRows& of(const Project& project) const;
  /// The project's colour (Blue when it has none).
  tarnwick_core::project_color::ProjectColor color_of(const Project& project) const;
};

/// Groups the store's sessions by project in one pass.
Index build_index(const tarnwick_core::store::Store& store);

/// The index of the last store it was asked for, rebuilt when anything it is
/// built from changed: the projects' and sessions' places in memory, ids,
/// owners, flags, order, colours, times and worktrees. Every change of a
/// store's content makes it a new content generation (its own calls and its
/// writes do; a change made on the state directly and not written calls
/// `touch`), so a store of the generation last grouped, with its lists where
/// and as long as they were, is taken as grouped without a look at any row.
/// Otherwise (a new generation, or a store that never had one) each call
/// compares what it kept of every project and session with the store.
class IndexCache {
 public:
  /// The index for `store`, regrouped only when the store changed since the last call.
  const Index& get(const tarnwick_core::store::Store& store);
  /// How many times the index was built (for tests and benchmarks).
  std::size_t builds() const { return builds_; }

 private:
  /// What the grouping reads of a project.
  struct ProjectMark {
    const char* id_at = nullptr;  ///< where the id's text lay: an id moved elsewhere counts as a change
    std::string id;
    bool hidden = false;
    int color = -1;  ///< the colour's number, -1 for none
    std::vector<std::string> order;
  };
  /// What the grouping reads of a session. Its texts (id, project, last
  /// change, worktree folder) are kept as one 64-bit digest: at 5,000
  /// sessions their copies cost a megabyte and more, and two different
  /// sets of texts share a digest with a chance of one in 2^64.
  struct SessionMark {
    std::uint64_t texts = 0;
    tarnwick_core::model::Agent agent{};
    bool hidden = false, pinned = false, has_worktree = false;
  };
  /// The digest of a session's texts the mark keeps.
  static std::uint64_t texts_of(const Session& session);
  /// Writes what the grouping reads of `project` (or `session`) into `kept`.
  static void keep(ProjectMark& kept, const Project& project);
  static void keep(SessionMark& kept, const Session& session);
  /// True when the kept marks are the store's projects (sessions), where they lie.
  bool projects_match(const std::vector<Project>& projects) const;
  bool sessions_match(const std::vector<Session>& sessions) const;
  /// The index for a store whose sessions are as last grouped, from the last
  /// index's rows and the projects' own; nothing when too many projects need
  /// their rows made again (grouping every session is then cheaper).
  std::optional<Index> regroup_projects(const tarnwick_core::store::Store& store);

  const Project* projects_at_ = nullptr;
  const Session* sessions_at_ = nullptr;
  tarnwick_core::store::ContentMark grouped_at_;  ///< the store as the marks were last found to match it
  std::vector<ProjectMark> projects_;  ///< in store order
  std::vector<SessionMark> sessions_;  ///< in store order
  Index index_;
  std::size_t builds_ = 0;
};

/// The measured heights of a list of project blocks (the shown or the
/// hidden projects), in the list's order, kept between frames so that a
/// frame lays out only the blocks in view and steps over the others in one
/// move. The heights outlive a regrouping: they are kept by project id and
/// put back in the new order when the index was rebuilt.
class BlockHeights {
 public:
  /// The blocks' heights (0 for one never drawn) in the order of
  /// `projects`, which the index numbered `build`.
  const std::vector<float>& aligned(const std::vector<const Project*>& projects, std::size_t build);
  /// Keeps the height of the block just drawn at `position` of the aligned
  /// list, and of its shape (`shape_of`).
  void measured(const Project& project, std::size_t position, float height, std::uint64_t shape);
  /// The height of the last block drawn with this shape, or 0: what a block
  /// never drawn is taken to be while it lies below the view.
  float estimate(std::uint64_t shape) const;

  float separator = 0;  ///< the separator between two blocks with its gaps; 0 until drawn

 private:
  std::unordered_map<std::string, float> by_id_;
  std::unordered_map<std::uint64_t, float> by_shape_;
  std::vector<float> aligned_;
  std::size_t build_ = 0;  ///< the index build `aligned_` follows; 0 before the first
};

/// What a block's height follows from: whether it is open, and its count
/// of session groups, of terminals under them and of hidden sessions.
std::uint64_t shape_of(const ProjectRows& rows, bool open);

/// True when a piece of the list `span` points tall that starts at `at`
/// must be drawn: its height is not known yet (0), or some of it lies
/// between `view_min` and `view_max`.
bool block_in_view(float span, float at, float view_min, float view_max);

}  // namespace tarnwick::sidebar
