/*
 * Stops sessions and clears what they leave on disk. A removal has two phases: prepare_remove
 * looks up the records and settles the refusals that depend on the state, and the Removal it
 * returns carries copies, so run works without the store. Neither phase takes the session's record
 * out of the store. Undo::run is the separate rollback path, which ignores the result of its steps
 * so that one failure does not stop the next. remove_marked_files is driven by the marker inside a
 * file, not by its name alone.
 */
#include <tarnwick_core/session/remove.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <tarnwick_core/control/control.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/scripts/scripts.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/session/cloud.hpp>
#include <tarnwick_core/store/state.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/session/worktree.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::session {

namespace {

using K = SessionErrorKind;

// Reads in chunks until read returns 0, so the size need not be known beforehand. The raw errno
// comes back as the error, which lets remove_marked_files tell a vanished file (ENOENT) from other
// failures.
std::expected<std::string, std::error_code> scripts_read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      std::error_code ec(errno, std::system_category());
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

void Undo::run(store::Store& store) const {
  // The tmux session goes first so that its processes are not still working in the folder removed
  // below.
  if (tmux_name) (void)tmux::kill_session(*tmux_name);
  std::error_code ec;
  // With an error_code argument a failed removal is reported in ec instead of being thrown, so the
  // steps after it still run. A file that is already missing is no error.
  if (plan_file) fs::remove(*plan_file, ec);
  if (handoff_file) fs::remove(*handoff_file, ec);
  if (worktree) {
    (void)git::worktree_remove(worktree->repo, worktree->folder, true);
    // The branch comes after the worktree because git refuses to delete a branch that is still
    // checked out in one.
    if (force_branch_delete) (void)git::branch_delete_force(worktree->repo, worktree->branch);
    else (void)git::branch_delete(worktree->repo, worktree->branch);
  }
  if (session_id) (void)store.remove_session(*session_id);
}

std::expected<void, SessionError> stop_local(const model::Session& session) {
  auto server = tmux::server_for(session.tmux_name);
  auto presence = tmux::probe_session(server, session.tmux_name);
  if (!presence) return {};
  if (*presence == tmux::SessionPresence::Absent) {
    // Reached only when the probe answered that the session is absent from the legacy server; a
    // probe that failed has returned above.
    if (server == tmux::TmuxServer::Legacy) tmux::forget_legacy(session.tmux_name);
    return {};
  }
  if (auto killed = tmux::kill_session(session.tmux_name); !killed)
    return std::unexpected(SessionError::wrap(K::Tmux, killed.error()));
  return {};
}

std::expected<void, SessionError> close(const store::State& state, std::string_view id) {
  auto session = find_session(state, id);
  if (!session) return std::unexpected(session.error());
  // A session on a cloud host is closed there, over ssh.
  if (session->remote) return cloud::close(state, id);
  return stop_local(*session);
}

std::expected<Removal, SessionError> prepare_remove(const store::State& state, std::string_view id, bool remove_worktree,
                                                    bool skip_teardown) {
  auto session = find_session(state, id);
  if (!session) return std::unexpected(session.error());
  if (session->remote) return std::unexpected(SessionError::of(K::SessionInCloud));
  Removal r;
  r.session = *session;
  r.skip_teardown = skip_teardown;
  // Without the request, or without a worktree on the record, target stays empty. Removal::run
  // then skips both the teardown commands and the worktree removal and just stops tmux.
  if (remove_worktree && session->worktree) {
    if (worktree_used_by_other(state, session->id, session->worktree->path))
      return std::unexpected(
          SessionError::with_text(K::WorktreeInUse, platform::utf8::lossy(session->worktree->path.string())));
    // The project is needed beside the worktree: run takes the scripts and the repository path
    // from it.
    auto project = find_project(state, session->project_id);
    if (!project) return std::unexpected(project.error());
    r.target = std::pair{*project, *session->worktree};
  }
  return r;
}

// The teardown commands run inside the worktree, so they must come before its removal. A teardown
// failure returns before stop_local, which leaves the tmux session running and the worktree in
// place; skip_teardown is the way past commands that keep failing.
std::expected<void, SessionError> Removal::run() const {
  if (target && !skip_teardown) {
    const auto& [project, worktree] = *target;
    auto scripts = effective_scripts(project);
    if (!scripts) return std::unexpected(scripts.error());
    if (auto ok = scripts::validate(scripts->teardown); !ok) return std::unexpected(SessionError::wrap(K::Scripts, ok.error()));
    auto env = script_env(project.path, session.name, worktree);
    auto done = scripts::run_teardown(scripts->teardown, env, worktree.path, teardown_limit);
    if (!done) {
      const auto& e = done.error();
      if (e.kind == scripts::ScriptsErrorKind::Teardown) {
        SessionError t = SessionError::with_text(K::Teardown, e.detail);
        // The exit code is optional in the scripts error and is copied only when there is one.
        if (e.code) t.code = *e.code;
        t.output = e.output;
        return std::unexpected(t);
      }
      // A timeout is reported under the same Teardown kind as a failed command, but with no code
      // and with a sentence as output. A limit of 300 s gives "the command did not end within 300
      // s".
      if (e.kind == scripts::ScriptsErrorKind::Timeout) {
        SessionError t = SessionError::with_text(K::Teardown, e.detail);
        // tr picks the format text at run time, so fmt::runtime is needed in place of the
        // compile-time format check.
        t.output = fmt::format(fmt::runtime(platform::lang::tr("the command did not end within {} s", "el comando no terminó en {} s")),
                               e.limit.count());
        return std::unexpected(t);
      }
      return std::unexpected(SessionError::wrap(K::Scripts, e));
    }
  }
  if (auto stopped = stop_local(session); !stopped) return std::unexpected(stopped.error());
  if (target) {
    auto removed = git::worktree_remove(target->first.path, target->second.path, true);
    if (!removed) return std::unexpected(SessionError::wrap(K::Git, removed.error()));
  }
  return {};
}

std::vector<fs::path> control_project_files(const fs::path& folder) { return control::project_files(folder); }

std::optional<std::string> mark_text(std::string_view content) { return control::mark_text(content); }

std::optional<std::string> marked_session(std::string_view text) { return control::marked_session(text); }

std::expected<void, SessionError> remove_marked_files(const fs::path& folder, std::string_view session_id,
                                                      const std::vector<fs::path>& keep) {
  for (const auto& file : control_project_files(folder)) {
    bool kept = false;
    // Paths compare by their elements, not by the file they lead to: "a/./b" does not match "a/b".
    // Entries in keep must be spelled the way control_project_files builds them.
    for (const auto& k : keep) kept = kept || k == file;
    std::error_code ec;
    // A missing file makes is_regular_file return false, so it is skipped without an error.
    if (kept || !fs::is_regular_file(file, ec)) continue;
    auto content = scripts_read(file);
    if (!content) {
      // The file can vanish between the check above and this read, which leaves nothing to delete.
      if (content.error().value() == ENOENT) continue;
      return std::unexpected(SessionError::io(file, content.error()));
    }
    auto mark = mark_text(platform::utf8::lossy(*content));
    auto owner = mark ? marked_session(*mark) : std::nullopt;
    // A file without a marker, or with another session's id in it, is left alone.
    if (!owner || *owner != session_id) continue;
    // Checked only for a file about to be deleted. An error ends the sweep here, and files deleted
    // earlier in the loop stay deleted.
    if (auto safe = no_symlink_below(folder, file); !safe) return std::unexpected(safe.error());
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(SessionError::io(file, std::error_code(errno, std::system_category())));
  }
  return {};
}

std::optional<std::string> interrupt_sessions(const std::vector<std::pair<std::string, std::string>>& names) {
  std::string failures;
  for (const auto& [display, tmux_name] : names) {
    auto sent = tmux::send_escape(tmux_name);
    if (sent) continue;
    // The newline goes in front of the second and later failures, so the text has none at its end.
    if (!failures.empty()) failures += "\n";
    failures += std::string(platform::lang::tr("Could not interrupt: ", "No se pudo interrumpir: ")) + display + ": " + sent.error().text();
  }
  if (failures.empty()) return std::nullopt;
  return failures;
}

}  // namespace tarnwick_core::session
