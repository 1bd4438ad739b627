// The store's operations: in-memory changes that the caller persists, and
// single-field changes that write at once and undo themselves when the
// write fails, so memory and file never disagree.

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::store {

namespace {

// Gives the list's end when no item has the id, and the first match when several do. As a template
// it serves const and mutable lists alike.
template <typename List>
auto find_by_id(List& list, std::string_view id) {
  return std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.id == id; });
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links and the type is not examined: a ".git" file, as a linked worktree
// has, passes just like a ".git" folder.
bool has_entry(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

constexpr std::size_t MAX_RUNS = 20;

}  // namespace

// The pointer leads into the vector itself, so adding or removing a project can leave it dangling;
// use it before the next such change.
model::Project* Store::find_project(std::string_view id) {
  auto it = find_by_id(state.projects, id);
  return it == state.projects.end() ? nullptr : &*it;
}

const model::Session* Store::session(std::string_view id) const {
  auto it = find_by_id(state.sessions, id);
  return it == state.sessions.end() ? nullptr : &*it;
}

// The pointers keep the stored order and hold only until state.sessions changes.
std::vector<const model::Session*> Store::sessions(std::string_view project_id) const {
  std::vector<const model::Session*> found;
  for (const model::Session& s : state.sessions)
    if (s.project_id == project_id) found.push_back(&s);
  return found;
}

// The result runs parallel to state.projects: entry i holds the sessions of project i, in stored
// order. One hash lookup per session replaces a scan of all sessions for each project. The
// pointers and the string views used as keys lead into the state, which must not change meanwhile.
std::vector<std::vector<const model::Session*>> Store::sessions_by_project() const {
  const auto& projects = state.projects;
  std::vector<std::vector<const model::Session*>> by_project(projects.size());
  // Each id's first project collects; a later project of the same id gets a copy.
  std::unordered_map<std::string_view, std::size_t> first;
  std::vector<std::size_t> owner(projects.size());
  first.reserve(projects.size());
  // emplace leaves an existing entry alone and returns it, so a repeated id yields the first
  // index: ids A, B, A give owners 0, 1, 0.
  for (std::size_t i = 0; i < projects.size(); ++i) owner[i] = first.emplace(projects[i].id, i).first->second;
  // Each session's list is found once; the lists are sized before they are filled.
  constexpr std::size_t NOBODY = std::size_t(-1);
  std::vector<std::size_t> list_of(state.sessions.size(), NOBODY);
  std::vector<std::size_t> counts(projects.size(), 0);
  for (std::size_t i = 0; i < state.sessions.size(); ++i) {
    // A session whose project id matches no project keeps NOBODY and appears in no list.
    if (const auto found = first.find(state.sessions[i].project_id); found != first.end()) {
      list_of[i] = found->second;
      ++counts[found->second];
    }
  }
  for (std::size_t i = 0; i < projects.size(); ++i) by_project[i].reserve(counts[i]);
  for (std::size_t i = 0; i < state.sessions.size(); ++i) {
    if (list_of[i] != NOBODY) by_project[list_of[i]].push_back(&state.sessions[i]);
  }
  // Runs after the lists are filled, as a copy made earlier would be empty. With owners 0, 1, 0,
  // list 2 becomes a copy of list 0.
  for (std::size_t i = 0; i < projects.size(); ++i) {
    if (owner[i] != i) by_project[i] = by_project[owner[i]];
  }
  return by_project;
}

// ---- in memory -------------------------------------------------------------

std::expected<void, StoreError> Store::add_project(model::Project project) {
  // A missing or empty default branch marks a project without git: it needs only an existing
  // folder, while one with a branch needs a ".git" entry.
  bool plain = !project.default_branch || project.default_branch->empty();
  if (plain && !is_folder(project.path))
    return std::unexpected(StoreError::with_path(StoreErrorKind::NotADirectory, project.path));
  if (!plain && !has_entry(project.path / ".git"))
    return std::unexpected(StoreError::with_path(StoreErrorKind::NotAGitRepo, project.path));
  if (find_project(project.id)) return std::unexpected(StoreError::with_id(StoreErrorKind::DuplicateProject, project.id));
  state.projects.push_back(std::move(project));
  touch();
  return {};
}

std::expected<void, StoreError> Store::add_session(model::Session session) {
  // Checked before the push, so a refused session leaves the state unchanged and touch is not
  // called.
  if (find_by_id(state.sessions, session.id) != state.sessions.end())
    return std::unexpected(StoreError::with_id(StoreErrorKind::DuplicateSession, session.id));
  state.sessions.push_back(std::move(session));
  touch();
  return {};
}

// Replaces the whole record in its place, so the order of the sessions stays and fields the caller
// left at their defaults overwrite the stored ones.
std::expected<void, StoreError> Store::update_session(model::Session session) {
  auto it = find_by_id(state.sessions, session.id);
  if (it == state.sessions.end()) return std::unexpected(StoreError::with_id(StoreErrorKind::SessionNotFound, session.id));
  *it = std::move(session);
  touch();
  return {};
}

std::expected<model::Session, StoreError> Store::remove_session(std::string_view id) {
  auto it = find_by_id(state.sessions, id);
  if (it == state.sessions.end()) return std::unexpected(StoreError::with_id(StoreErrorKind::SessionNotFound, id));
  // Comes before the move and the erase: id may be a view of the stored session's own id, which
  // those steps would invalidate. It is not read again after this line.
  state.grid.remove(id);
  model::Session removed = std::move(*it);
  state.sessions.erase(it);
  touch();
  return removed;
}

std::expected<void, StoreError> Store::add_task(model::ScheduledTask task) {
  if (find_by_id(state.scheduled, task.id) != state.scheduled.end())
    return std::unexpected(StoreError::with_id(StoreErrorKind::DuplicateTask, task.id));
  state.scheduled.push_back(std::move(task));
  touch();
  return {};
}

std::expected<void, StoreError> Store::update_task(model::ScheduledTask task) {
  auto it = find_by_id(state.scheduled, task.id);
  if (it == state.scheduled.end()) return std::unexpected(StoreError::with_id(StoreErrorKind::TaskNotFound, task.id));
  *it = std::move(task);
  touch();
  return {};
}

std::expected<model::ScheduledTask, StoreError> Store::remove_task(std::string_view id) {
  auto it = find_by_id(state.scheduled, id);
  if (it == state.scheduled.end()) return std::unexpected(StoreError::with_id(StoreErrorKind::TaskNotFound, id));
  model::ScheduledTask removed = std::move(*it);
  state.scheduled.erase(it);
  touch();
  return removed;
}

std::expected<void, StoreError> Store::record_run(std::string_view task_id, model::TaskRun run) {
  auto it = find_by_id(state.scheduled, task_id);
  if (it == state.scheduled.end()) return std::unexpected(StoreError::with_id(StoreErrorKind::TaskNotFound, task_id));
  auto& runs = it->runs;
  runs.push_back(std::move(run));
  // The oldest runs stand at the front and go first: the 21st run pushes out one, and a list of 25
  // would lose five.
  if (runs.size() > MAX_RUNS) runs.erase(runs.begin(), runs.end() - MAX_RUNS);
  touch();
  return {};
}

// ---- written at once -------------------------------------------------------

std::expected<void, StoreError> Store::set_project_icon(std::string_view id, std::optional<fs::path> icon) {
  // The setters here differ only in the member they name; the shared helper finds the project and
  // exchanges the value.
  return swap_project_field(id, &model::Project::icon, std::move(icon), true);
}

std::expected<void, StoreError> Store::set_project_color(std::string_view id,
                                                         std::optional<project_color::ProjectColor> color) {
  return swap_project_field(id, &model::Project::color, color, true);
}

std::expected<void, StoreError> Store::set_project_hidden(std::string_view id, bool hidden) {
  return swap_project_field(id, &model::Project::hidden, hidden, true);
}

std::expected<void, StoreError> Store::set_project_kb_docs_agent(std::string_view id,
                                                                 std::optional<model::Agent> agent) {
  return swap_project_field(id, &model::Project::kb_docs_agent, agent, true);
}

std::expected<void, StoreError> Store::set_project_scripts(std::string_view id,
                                                           std::optional<scripts::ScriptsOverride> scripts) {
  return swap_project_field(id, &model::Project::scripts, std::move(scripts), true);
}

std::expected<void, StoreError> Store::set_project_scripts_trust(std::string_view id, std::optional<std::string> hash) {
  return swap_project_field(id, &model::Project::scripts_trust, std::move(hash), true);
}

std::expected<void, StoreError> Store::save_session_order(std::string_view id, std::vector<std::string> order) {
  return swap_project_field(id, &model::Project::session_order, std::move(order), false);
}

// The target is a gap between projects, counted before the move: 0 is before the first, and the
// project count or more is after the last.
std::expected<void, StoreError> Store::move_project(std::string_view id, std::size_t to) {
  auto it = find_by_id(state.projects, id);
  if (it == state.projects.end()) return std::unexpected(StoreError::with_id(StoreErrorKind::ProjectNotFound, id));
  auto& projects = state.projects;
  std::size_t i = static_cast<std::size_t>(it - projects.begin());
  std::size_t t = std::min(to, projects.size());
  // The gaps just before and just after the project leave it where it is, so nothing is written.
  if (to == i || t == i + 1) return {};
  // Taking the project out shifts the later ones down by one. With three projects, moving index 0
  // to gap 3 gives target 2, while moving index 2 to gap 0 gives target 0.
  std::size_t target = i < to ? t - 1 : t;
  auto move = [&](std::size_t from, std::size_t into) {
    model::Project p = std::move(projects[from]);
    projects.erase(projects.begin() + static_cast<std::ptrdiff_t>(from));
    projects.insert(projects.begin() + static_cast<std::ptrdiff_t>(into), std::move(p));
  };
  move(i, target);
  auto written = write_state(false);
  // The same move with its ends exchanged restores the exact order: 0 to 2 is undone by 2 to 0.
  if (!written) move(target, i);
  return written;
}

std::expected<model::Project, StoreError> Store::remove_project(std::string_view id) {
  auto it = find_by_id(state.projects, id);
  if (it == state.projects.end()) return std::unexpected(StoreError::with_id(StoreErrorKind::ProjectNotFound, id));
  // A project that still has sessions is refused, so no session is left pointing at a removed
  // project.
  bool used = std::any_of(state.sessions.begin(), state.sessions.end(),
                          [&](const model::Session& s) { return s.project_id == id; });
  if (used) return std::unexpected(StoreError::with_id(StoreErrorKind::ProjectHasSessions, id));
  // Kept as a number, since the erase below invalidates the iterator and a failed write needs the
  // position again.
  auto index = it - state.projects.begin();
  // The grid and the tasks are copied whole before anything changes, because pruning and erasing
  // drop entries that could not be rebuilt after a failed write.
  grid::Grid old_grid = state.grid;
  std::vector<model::ScheduledTask> old_scheduled = state.scheduled;
  model::Project removed = std::move(*it);
  state.projects.erase(it);
  std::erase_if(state.scheduled, [&](const model::ScheduledTask& t) { return t.project_id == id; });
  prune_grid();
  auto written = write_state(true);
  if (!written) {
    // Puts the project back at its old index, so a failed removal does not change the order
    // either.
    state.projects.insert(state.projects.begin() + index, std::move(removed));
    state.grid = std::move(old_grid);
    state.scheduled = std::move(old_scheduled);
    return std::unexpected(written.error());
  }
  return removed;
}

// This and the three saves below replace a whole member of the state, so the caller passes the
// complete new value and not just the changed part.
std::expected<void, StoreError> Store::save_layout(layout::PanelWidths layout) {
  return swap_state_field(&State::layout, std::move(layout));
}

std::expected<void, StoreError> Store::save_grid(grid::Grid grid) { return swap_state_field(&State::grid, std::move(grid)); }

std::expected<void, StoreError> Store::save_undo(undo::UndoLog undo) { return swap_state_field(&State::undo, std::move(undo)); }

std::expected<void, StoreError> Store::save_explorer(explorer_state::ExplorerState explorer) {
  return swap_state_field(&State::explorer, std::move(explorer));
}

}  // namespace tarnwick_core::store
