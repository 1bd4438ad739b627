// The sidebar's order of projects and sessions.

#include <tarnwick_app/workspace/sidebar/order.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

namespace tarnwick::sidebar {
namespace {

using tarnwick_core::model::Agent;

// A worktree path compared component by component: repeated and trailing
// separators and inner "." components make no difference.
std::string path_key(const std::filesystem::path& path) {
  // For example, "/a//b/./c/" gives "/a/b/c". Nothing is looked up on disk and ".." is kept as
  // text, so "/a/x/../b" and "/a/b" give different keys.
  std::string key;
  bool first = true;
  for (const auto& part : path) {
    const std::string text = part.string();
    // A trailing separator yields an empty last part. A leading "." is kept, so "./a" and "a" stay
    // different keys.
    if (text.empty() || (text == "." && !first)) continue;
    if (text == "/") {
      key += '/';
    } else {
      // The root already ends in a separator, so the first name after it adds none.
      if (!key.empty() && key.back() != '/') key += '/';
      key += text;
    }
    first = false;
  }
  return key;
}

}  // namespace

std::pair<std::vector<const Project*>, std::vector<const Project*>> split_projects(const std::vector<Project>& projects) {
  std::pair<std::vector<const Project*>, std::vector<const Project*>> split;
  // The pointers lead into `projects` itself and last only until that vector reallocates or is
  // destroyed.
  for (const Project& p : projects) (p.hidden ? split.second : split.first).push_back(&p);
  return split;
}

// Most projects have a handful of sessions: those are sorted in place, by
// insertion, without the buffer a stable sort takes from the heap.
Rows sorted_by_updated_desc(Rows sessions) {
  // The times are compared as text, so newest first holds only while their format sorts by time.
  const auto newer = [](const Session* a, const Session* b) { return a->updated_at > b->updated_at; };
  if (sessions.size() > 16) {
    std::stable_sort(sessions.begin(), sessions.end(), newer);
    return sessions;
  }
  for (std::size_t i = 1; i < sessions.size(); ++i) {
    const Session* s = sessions[i];
    std::size_t at = i;
    // The strict comparison stops at an equal time, so ties keep their incoming order, as in the
    // stable sort above. Times 1, 3, 2 become 3, 1, 2 and then 3, 2, 1.
    for (; at > 0 && newer(s, sessions[at - 1]); --at) sessions[at] = sessions[at - 1];
    sessions[at] = s;
  }
  return sessions;
}

Rows ordered(const Rows& visible, const std::vector<std::string>& session_order) {
  std::map<std::string_view, std::size_t> position;
  // The keys borrow the text of `session_order`. An id saved twice takes its later position.
  for (std::size_t i = 0; i < session_order.size(); ++i) position[session_order[i]] = i;
  Rows listed, unlisted;
  for (const Session* s : visible) (position.contains(s->id) ? listed : unlisted).push_back(s);
  // Every id in `listed` was found in the map, so `[]` adds no entry here.
  std::stable_sort(listed.begin(), listed.end(),
                   [&](const Session* a, const Session* b) { return position[a->id] < position[b->id]; });
  // With a saved order of a, b and a new session c, the result is c, a, b; if b is pinned, it
  // becomes b, c, a.
  Rows out = sorted_by_updated_desc(std::move(unlisted));
  out.insert(out.end(), listed.begin(), listed.end());
  // The partition takes a buffer from the heap: only when something is pinned.
  const auto pinned = [](const Session* s) { return s->pinned; };
  if (std::any_of(out.begin(), out.end(), pinned)) std::stable_partition(out.begin(), out.end(), pinned);
  return out;
}

Rows shown_in_order(const Rows& records, const Project& project) {
  Rows visible;
  for (const Session* s : records) {
    if (!s->hidden) visible.push_back(s);
  }
  return ordered(visible, project.session_order);
}

Rows project_sessions(const tarnwick_core::store::Store& store, const Project& project) {
  return shown_in_order(store.sessions(project.id), project);
}

std::vector<SessionGroup> session_groups(const tarnwick_core::store::Store& store, const Project& project) {
  return groups_of(store.sessions(project.id), project);
}

std::vector<SessionGroup> groups_of(const Rows& records, const Project& project) {
  const Rows rows = shown_in_order(records, project);
  std::vector<SessionGroup> groups;
  // Without a terminal in a worktree every row is a group of its own.
  if (std::none_of(rows.begin(), rows.end(), [](const Session* s) { return s->agent == Agent::Shell && s->worktree; })) {
    groups.reserve(rows.size());
    for (const Session* s : rows) groups.push_back({s, {}});
    return groups;
  }
  std::map<std::string, std::string> owner;  // worktree path -> owning session id
  // The rows are already in sidebar order and `try_emplace` keeps the first entry, so the topmost
  // agent session owns a shared worktree.
  for (const Session* s : rows) {
    if (s->agent != Agent::Shell && s->worktree) owner.try_emplace(path_key(s->worktree->path), s->id);
  }
  // Null means the row heads a group of its own: an agent session, or a terminal without a
  // worktree or an owner. The pointer leads into `owner`, which must not change while it is used.
  auto owner_of = [&](const Session* s) -> const std::string* {
    if (s->agent != Agent::Shell || !s->worktree) return nullptr;
    auto found = owner.find(path_key(s->worktree->path));
    return found == owner.end() ? nullptr : &found->second;
  };
  // All top rows are placed before any terminal is attached, because a terminal can be listed
  // above its owner.
  for (const Session* s : rows) {
    if (!owner_of(s)) groups.push_back({s, {}});
  }
  for (const Session* s : rows) {
    const std::string* id = owner_of(s);
    if (!id) continue;
    for (SessionGroup& g : groups) {
      if (g.session->id == *id) g.terminals.push_back(s);
    }
  }
  return groups;
}

Rows project_rows(const tarnwick_core::store::Store& store, const Project& project) {
  Rows rows;
  for (const SessionGroup& g : session_groups(store, project)) {
    rows.push_back(g.session);
    rows.insert(rows.end(), g.terminals.begin(), g.terminals.end());
  }
  return rows;
}

std::size_t drop_target(const std::vector<SessionGroup>& groups, std::size_t dragged, std::size_t slot) {
  // `dragged` must be a valid index into `groups`.
  const bool pinned = groups[dragged].session->pinned;
  std::size_t first = dragged, last = dragged;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].session->pinned != pinned) continue;
    first = std::min(first, i);
    last = std::max(last, i);
  }
  // `last + 1` is the gap below the last group of the same pinned state. With groups 0 and 1
  // pinned and 2 to 4 not, dragging 3 to slot 0 gives 2, and dragging 0 to slot 4 gives 2.
  return std::clamp(slot, first, last + 1);
}

std::optional<std::vector<std::string>> dropped_order(const std::vector<SessionGroup>& groups, std::size_t dragged,
                                                      std::size_t target) {
  std::vector<std::string> before;
  for (const SessionGroup& g : groups) before.push_back(g.session->id);
  std::vector<std::string> after = before;
  const std::string id = after[dragged];
  after.erase(after.begin() + std::ptrdiff_t(dragged));
  // `target` counts gaps with the dragged session still in place, so removing it shifts the later
  // gaps up by one. Moving a in a, b, c to gap 2 inserts at 1 and gives b, a, c.
  if (dragged < target) --target;
  after.insert(after.begin() + std::ptrdiff_t(std::min(target, after.size())), id);
  // This comparison comes before the terminals are added, since they would make the lists differ
  // even when nothing moved.
  if (after == before) return std::nullopt;
  for (const SessionGroup& g : groups) {
    // Saved ids keep the terminals from counting as unlisted sessions, which `ordered` puts above
    // the saved ones.
    for (const Session* t : g.terminals) after.push_back(t->id);
  }
  return after;
}

std::size_t drop_slot(const std::vector<std::pair<float, float>>& spans, float y) {
  // The count is a gap index only when the spans follow the list's order. For spans 0 to 10 and 10
  // to 30, y = 12 lies below the middle 5 but not 20, giving gap 1.
  return std::size_t(std::count_if(spans.begin(), spans.end(), [y](const auto& span) { return (span.first + span.second) / 2 < y; }));
}

std::optional<std::size_t> project_move_target(const std::vector<const Project*>& shown, const std::vector<Project>& all,
                                               std::size_t dragged, std::size_t slot) {
  // The gaps directly above and below the dragged project both leave it where it is.
  if (slot == dragged || slot == dragged + 1) return std::nullopt;
  if (slot >= shown.size()) return all.size();
  // Hidden projects take places in `all` but not in `shown`, so the slot is translated by id. With
  // a, h, b, c and h hidden, slot 1 is b, at position 2 of the full list.
  const auto at = std::find_if(all.begin(), all.end(), [&](const Project& p) { return p.id == shown[slot]->id; });
  return at == all.end() ? all.size() : std::size_t(at - all.begin());
}

}  // namespace tarnwick::sidebar
