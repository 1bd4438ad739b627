// The sidebar's rows, grouped once per change of the store.

#include <tarnwick_app/workspace/sidebar/index.hpp>

#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <optional>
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

namespace {

// One project's rows from its session records (store order).
ProjectRows rows_of(const Rows& records, const Project& project) {
  ProjectRows rows;
  rows.records = records.size();
  rows.groups = groups_of(records, project);
  for (const SessionGroup& g : rows.groups) rows.terminals += g.terminals.size();
  rows.visible.reserve(records.size());
  for (const Session* s : records) {
    (s->hidden ? rows.hidden : rows.visible).push_back(s);
  }
  rows.hidden = sorted_by_updated_desc(std::move(rows.hidden));
  return rows;
}

}  // namespace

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
    if (index.rows.contains(p.id)) continue;
    index.rows.emplace(p.id, rows_of(records, p));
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

std::uint64_t IndexCache::texts_of(const Session& session) {
  // Each text is hashed with the digest so far as its seed, its length with
  // it, so texts moved from one field to the next give another digest.
  std::uint64_t digest = 0;
  auto add = [&](std::string_view text) {
    const std::uint64_t size = text.size();
    digest = XXH3_64bits_withSeed(&size, sizeof size, digest);
    digest = XXH3_64bits_withSeed(text.data(), text.size(), digest);
  };
  add(session.id);
  add(session.project_id);
  add(session.updated_at);
  add(session.worktree ? std::string_view(session.worktree->path.native()) : std::string_view());
  return digest;
}

void IndexCache::keep(SessionMark& kept, const Session& session) {
  kept.texts = texts_of(session);
  kept.agent = session.agent;
  kept.hidden = session.hidden;
  kept.pinned = session.pinned;
  kept.has_worktree = session.worktree.has_value();
}

bool IndexCache::projects_match(const std::vector<Project>& projects) const {
  if (projects.data() != projects_at_ || projects.size() != projects_.size()) return false;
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
  return true;
}

bool IndexCache::sessions_match(const std::vector<Session>& sessions) const {
  if (sessions.data() != sessions_at_ || sessions.size() != sessions_.size()) return false;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const Session& s = sessions[i];
    const SessionMark& m = sessions_[i];
    if (s.hidden != m.hidden || s.pinned != m.pinned || s.agent != m.agent ||
        s.worktree.has_value() != m.has_worktree || texts_of(s) != m.texts) {
      return false;
    }
  }
  return true;
}

std::optional<Index> IndexCache::regroup_projects(const tarnwick_core::store::Store& store) {
  // Rows depend on a project's sessions (unchanged here) and on its saved
  // order: a project whose id was grouped with the same order gets its rows
  // back. Those are moved out of the last index, which is replaced either way.
  constexpr std::size_t MOST_REGROUPED = 8;
  const auto& projects = store.state.projects;
  std::unordered_map<std::string_view, const std::vector<std::string>*> grouped_with;
  grouped_with.reserve(projects_.size());
  for (const ProjectMark& m : projects_) grouped_with.emplace(m.id, &m.order);
  Index next;
  std::tie(next.shown, next.hidden) = split_projects(projects);
  next.colors = tarnwick_core::project_color::resolve_colors(projects);
  next.rows.reserve(projects.size());
  std::size_t regrouped = 0;
  for (const Project& p : projects) {
    if (next.rows.contains(p.id)) continue;  // a second project with the same id
    const auto was = grouped_with.find(p.id);
    if (was != grouped_with.end() && *was->second == p.session_order) {
      if (auto old = index_.rows.find(p.id); old != index_.rows.end()) next.rows.emplace(p.id, std::move(old->second));
      continue;
    }
    if (++regrouped > MOST_REGROUPED) return std::nullopt;
    if (const Rows records = store.sessions(p.id); !records.empty()) next.rows.emplace(p.id, rows_of(records, p));
  }
  return next;
}

const Index& IndexCache::get(const tarnwick_core::store::Store& store) {
  // An unchanged frame costs one comparison of numbers, not a look at 5,000 sessions.
  if (builds_ > 0 && grouped_at_.stands_for(store)) return index_;
  const auto& projects = store.state.projects;
  const auto& sessions = store.state.sessions;
  grouped_at_ = tarnwick_core::store::ContentMark::of(store);
  const bool sessions_kept = builds_ > 0 && sessions_match(sessions);
  if (sessions_kept && projects_match(projects)) return index_;
  // A change of the projects alone (one added, say) regroups only the
  // projects it touched; anything else groups every session again.
  std::optional<Index> regrouped;
  if (sessions_kept) regrouped = regroup_projects(store);
  index_ = regrouped ? std::move(*regrouped) : build_index(store);
  // The marks are written over where they are: their texts keep their room,
  // so a regrouping after one change allocates little.
  projects_at_ = projects.data();
  projects_.resize(projects.size());
  for (std::size_t i = 0; i < projects.size(); ++i) keep(projects_[i], projects[i]);
  if (!sessions_kept) {
    sessions_at_ = sessions.data();
    sessions_.resize(sessions.size());
    for (std::size_t i = 0; i < sessions.size(); ++i) keep(sessions_[i], sessions[i]);
  }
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

void BlockHeights::measured(const Project& project, std::size_t position, float height, std::uint64_t shape) {
  by_shape_.insert_or_assign(shape, height);
  if (position < aligned_.size()) {
    // The aligned list and the heights by id change together: a height that
    // did not change is kept under the id already (or is 0, as a missing one reads).
    if (aligned_[position] == height) return;
    aligned_[position] = height;
  }
  by_id_.insert_or_assign(project.id, height);
}

float BlockHeights::estimate(std::uint64_t shape) const {
  const auto found = by_shape_.find(shape);
  return found == by_shape_.end() ? 0.0f : found->second;
}

std::uint64_t shape_of(const ProjectRows& rows, bool open) {
  const std::uint64_t terminals = rows.terminals;
  auto field = [](std::uint64_t n) { return std::min<std::uint64_t>(n, 0xFFFFF); };
  return (std::uint64_t(open) << 60) | (field(rows.groups.size()) << 40) | (field(terminals) << 20) | field(rows.hidden.size());
}

bool block_in_view(float span, float at, float view_min, float view_max) {
  return span <= 0 || (at < view_max && at + span > view_min);
}

}  // namespace tarnwick::sidebar
