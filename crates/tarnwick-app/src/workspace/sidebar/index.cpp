// The sidebar's rows, grouped once per change of the store.

#include <tarnwick_app/workspace/sidebar/index.hpp>

#include <cstring>
#include <span>
#include <tuple>

namespace tarnwick::sidebar {
namespace {

using tarnwick_core::project_color::ProjectColor;

// Visits, in a fixed order, the bytes of every field the index is built
// from; stops at the first call of `field` that returns false. Returns
// false when it stopped.
template <typename Field>
bool each_field(const tarnwick_core::store::Store& store, Field&& field) {
  auto raw = [&](const auto& value) {
    return field(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
  };
  auto text = [&](std::string_view value) { return raw(value.size()) && field(value); };
  const auto& projects = store.state.projects;
  const auto& sessions = store.state.sessions;
  if (!raw(projects.data()) || !raw(projects.size()) || !raw(sessions.data()) || !raw(sessions.size())) return false;
  for (const Project& p : projects) {
    const int color = p.color ? int(*p.color) : -1;
    if (!text(p.id) || !raw(p.hidden) || !raw(color) || !raw(p.session_order.size())) return false;
    for (const std::string& id : p.session_order) {
      if (!text(id)) return false;
    }
  }
  for (const Session& s : sessions) {
    const char flags[] = {char(s.hidden), char(s.pinned), char(s.agent), char(s.worktree.has_value())};
    if (!text(s.id) || !text(s.project_id) || !text(s.updated_at) || !field(std::string_view(flags, sizeof flags))) {
      return false;
    }
    if (s.worktree && !text(s.worktree->path.native())) return false;
  }
  return true;
}

// True when `signature` holds exactly the store's fields.
bool matches(const tarnwick_core::store::Store& store, std::string_view signature) {
  std::size_t at = 0;
  const bool same = each_field(store, [&](std::string_view bytes) {
    if (signature.size() - at < bytes.size() || std::memcmp(signature.data() + at, bytes.data(), bytes.size()) != 0) {
      return false;
    }
    at += bytes.size();
    return true;
  });
  return same && at == signature.size();
}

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
  std::unordered_map<std::string_view, Rows> records;
  for (const Session& s : store.state.sessions) records[s.project_id].push_back(&s);
  for (const Project& p : store.state.projects) {
    const auto found = records.find(p.id);
    if (found == records.end() || index.rows.contains(p.id)) continue;
    ProjectRows rows;
    rows.records = found->second.size();
    rows.groups = groups_of(found->second, p);
    for (const Session* s : found->second) {
      (s->hidden ? rows.hidden : rows.visible).push_back(s);
    }
    rows.hidden = sorted_by_updated_desc(std::move(rows.hidden));
    index.rows.emplace(p.id, std::move(rows));
  }
  return index;
}

const Index& IndexCache::get(const tarnwick_core::store::Store& store) {
  if (builds_ > 0 && matches(store, signature_)) return index_;
  signature_.clear();
  each_field(store, [this](std::string_view bytes) {
    signature_.append(bytes);
    return true;
  });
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
  if (position < aligned_.size()) aligned_[position] = height;
  by_id_.insert_or_assign(project.id, height);
}

bool block_in_view(float span, float at, float view_min, float view_max) {
  return span <= 0 || (at < view_max && at + span > view_min);
}

}  // namespace tarnwick::sidebar
