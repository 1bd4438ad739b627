// The sidebar's rows, grouped once per change of the store.

#include <tarnwick_app/workspace/sidebar/index.hpp>

#include <cstdint>
#include <cstring>
#include <tuple>

namespace tarnwick::sidebar {
namespace {

using tarnwick_core::project_color::ProjectColor;

std::uint64_t word(const char* at) {
  std::uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

std::uint32_t half_word(const char* at) {
  std::uint32_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

// The same text. Ids are short: a few loads of the first and last bytes
// (overlapping) compare them without a call.
[[gnu::always_inline]] inline bool same_text(const std::string& kept, const std::string& now) {
  const std::size_t size = kept.size();
  if (now.size() != size) return false;
  const char* a = kept.data();
  const char* b = now.data();
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      if (word(a + at) != word(b + at)) return false;
    }
    return word(a + size - 8) == word(b + size - 8);
  }
  if (size >= 4) return half_word(a) == half_word(b) && half_word(a + size - 4) == half_word(b + size - 4);
  return size == 0 || (a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1]);
}

int color_number(const Project& project) { return project.color ? int(*project.color) : -1; }

}  // namespace

const ProjectRows& Index::of(const Project& project) const {
  static const ProjectRows NONE;
  const auto found = rows.find(project.id);
  return found == rows.end() ? NONE : found->second;
}

ProjectColor Index::color_of(const Project& project) const {
  const auto found = colors.find(project.id);
  return found == colors.end() ? ProjectColor::Blue : found->second;
}

Index build_index(const tarnwick_core::store::Store& store) {
  Index index;
  std::tie(index.shown, index.hidden) = split_projects(store.state.projects);
  index.colors = tarnwick_core::project_color::resolve_colors(store.state.projects);
  const std::vector<Rows> by_project = store.sessions_by_project();
  index.rows.reserve(store.state.projects.size());
  for (std::size_t i = 0; i < store.state.projects.size(); ++i) {
    const Project& p = store.state.projects[i];
    const Rows& records = by_project[i];
    if (records.empty()) continue;
    // A second project with the same id lists nothing of its own.
    const auto [at, placed] = index.rows.try_emplace(p.id);
    if (!placed) continue;
    ProjectRows& rows = at->second;
    rows.records = records.size();
    rows.groups = groups_of(records, p);
    rows.visible.reserve(records.size());
    for (const Session* s : records) {
      (s->hidden ? rows.hidden : rows.visible).push_back(s);
    }
    rows.hidden = sorted_by_updated_desc(std::move(rows.hidden));
  }
  return index;
}

void IndexCache::keep(ProjectMark& kept, const Project& project) {
  kept.id_at = project.id.data();
  kept.id = project.id;
  kept.hidden = project.hidden;
  kept.color = color_number(project);
  kept.order = project.session_order;
}

void IndexCache::keep(SessionMark& kept, const Session& session) {
  kept.id = session.id;
  kept.project_id = session.project_id;
  kept.updated_at = session.updated_at;
  kept.agent = session.agent;
  kept.hidden = session.hidden;
  kept.pinned = session.pinned;
  kept.has_worktree = session.worktree.has_value();
  if (session.worktree) kept.worktree = session.worktree->path.native();
  else kept.worktree.clear();
}

bool IndexCache::matches(const tarnwick_core::store::Store& store) const {
  const auto& projects = store.state.projects;
  const auto& sessions = store.state.sessions;
  if (projects.data() != projects_at_ || projects.size() != projects_.size() || sessions.data() != sessions_at_ ||
      sessions.size() != sessions_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const Project& p = projects[i];
    const ProjectMark& m = projects_[i];
    if (p.id.data() != m.id_at || p.hidden != m.hidden || color_number(p) != m.color || !same_text(m.id, p.id) ||
        p.session_order.size() != m.order.size()) {
      return false;
    }
    for (std::size_t j = 0; j < m.order.size(); ++j) {
      if (!same_text(m.order[j], p.session_order[j])) return false;
    }
  }
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const Session& s = sessions[i];
    const SessionMark& m = sessions_[i];
    if (s.hidden != m.hidden || s.pinned != m.pinned || s.agent != m.agent ||
        s.worktree.has_value() != m.has_worktree || !same_text(m.id, s.id) || !same_text(m.project_id, s.project_id) ||
        !same_text(m.updated_at, s.updated_at) || (s.worktree && !same_text(m.worktree, s.worktree->path.native()))) {
      return false;
    }
  }
  return true;
}

const Index& IndexCache::get(const tarnwick_core::store::Store& store) {
  if (builds_ > 0 && matches(store)) return index_;
  const auto& projects = store.state.projects;
  const auto& sessions = store.state.sessions;
  projects_at_ = projects.data();
  sessions_at_ = sessions.data();
  // The marks are written over where they are: their texts keep their room,
  // so a regrouping after one change allocates little.
  projects_.resize(projects.size());
  for (std::size_t i = 0; i < projects.size(); ++i) keep(projects_[i], projects[i]);
  sessions_.resize(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) keep(sessions_[i], sessions[i]);
  index_ = build_index(store);
  ++builds_;
  return index_;
}

const std::vector<float>& BlockHeights::aligned(const std::vector<const Project*>& projects, std::size_t build) {
  if (build != build_ || aligned_.size() != projects.size()) {
    aligned_.assign(projects.size(), 0.0f);
    for (std::size_t i = 0; i < projects.size(); ++i) {
      if (const auto found = by_id_.find(projects[i]->id); found != by_id_.end()) aligned_[i] = found->second;
    }
    build_ = build;
  }
  return aligned_;
}

void BlockHeights::measured(const Project& project, std::size_t position, float height) {
  if (position < aligned_.size()) {
    // The aligned list and the heights by id change together: a height that
    // did not change is kept under the id already (or is 0, as a missing one reads).
    if (aligned_[position] == height) return;
    aligned_[position] = height;
  }
  by_id_.insert_or_assign(project.id, height);
}

bool block_in_view(float span, float at, float view_min, float view_max) {
  return span <= 0 || (at < view_max && at + span > view_min);
}

}  // namespace tarnwick::sidebar
