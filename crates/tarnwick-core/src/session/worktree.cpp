/*
 * Places session worktrees on disk, creates them through git, tells whether another session shares
 * one, and guards writes into a repository. add_worktree is the main path: parent folder, refresh
 * from origin, choice of base, then the worktree itself. A failed refresh ends as a warning beside
 * the result, while the other failures come back as a SessionError. The functions keep no state of
 * their own and work on the State, paths or exclude file they are given.
 */
#include <tarnwick_core/session/worktree.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <tarnwick_core/store/applog.hpp>
#include <platform/files.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <tarnwick_core/store/state.hpp>
#include <platform/lang.hpp>
#include <platform/text.hpp>

namespace tarnwick_core::session {

namespace {

using K = SessionErrorKind;

// Reads errno, so it has to run before another call can overwrite it.
std::error_code last_error() { return std::error_code(errno, std::system_category()); }

bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  // Component by component from the end, so repeated or trailing separators
  // make no difference.
  std::vector<std::string> ca, cb;
  for (const auto& c : a)
    if (!c.empty() && c != "/") ca.push_back(c.string());
  for (const auto& c : b)
    if (!c.empty() && c != "/") cb.push_back(c.string());
  // /a//b/ and /a/b both give {a, b} and match; a/b differs by being relative. The comparison is
  // on text only, so links and ".." are not resolved.
  return a.is_absolute() == b.is_absolute() && ca == cb;
}

}  // namespace

fs::path worktree_dir(const fs::path& root, std::string_view project_id, std::string_view short_id) {
  return root / project_id / short_id;
}

std::string worktree_branch(std::string_view name, std::string_view short_id) {
  return "tarnwick/" + slug_with_short(name, short_id);
}

std::expected<fs::path, SessionError> worktrees_parent(const fs::path& root, std::string_view project_id) {
  fs::path dir = root / project_id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(SessionError::io(dir, ec));
  return dir;
}

std::string refresh_warning() {
  return std::string(platform::lang::tr(
      "Could not update the branch from origin. The session starts from the last known reference.",
      "No se pudo actualizar la rama desde origin. La sesión parte de la última referencia conocida."));
}

std::expected<AddedWorktree, SessionError> add_worktree(const fs::path& root, const model::Project& project,
                                                        const std::string& branch, std::string_view short_id) {
  fs::path folder = worktree_dir(root, project.id, short_id);
  if (auto parent = worktrees_parent(root, project.id); !parent) return std::unexpected(parent.error());
  std::optional<std::string> warning;
  // Has to come before worktree_base, so that the base is picked after the refresh. A failure here
  // does not end the call; it is logged and handed back as the warning.
  if (auto refreshed = git::refresh_current_branch(project.path); !refreshed) {
    (void)applog::log(applog::Level::Error,
                      "no se pudo actualizar la rama antes de crear el worktree: " + refreshed.error().text());
    warning = refresh_warning();
  }
  auto base = git::worktree_base(project.path);
  if (!base) return std::unexpected(SessionError::wrap(K::Git, base.error()));
  auto added = git::worktree_add(project.path, branch, folder, *base);
  if (!added) return std::unexpected(SessionError::wrap(K::Git, added.error()));
  return AddedWorktree{model::Worktree{added->path, added->branch}, warning};
}

// A session counts only when its project is in state.projects; the one with session_id itself is
// skipped.
bool worktree_used_by_other(const store::State& state, std::string_view session_id, const fs::path& path) {
  for (const auto& project : state.projects)
    for (const auto& s : state.sessions) {
      if (s.project_id != project.id || s.id == session_id || !s.worktree) continue;
      if (same_path(s.worktree->path, path)) return true;
    }
  return false;
}

std::expected<void, SessionError> add_exclude_line(const fs::path& exclude_file, std::string_view line) {
  std::string text;
  int fd = ::open(exclude_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A missing file counts as empty and is created below. With O_NOFOLLOW a link at this path fails
  // the open, and that error is returned.
  if (fd < 0 && errno != ENOENT) return std::unexpected(SessionError::io(exclude_file, last_error()));
  if (fd >= 0) {
    auto read = platform::files::read_to_end(fd, text);
    ::close(fd);
    if (!read) return std::unexpected(SessionError::io(exclude_file, read.error()));
  }
  size_t start = 0;
  // The last pass may start at text.size(); end + 1 then exceeds it and ends the loop, also for an
  // empty file.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (platform::text::trim(std::string_view(text).substr(start, end - start)) == line) return {};
    start = end + 1;
  }
  std::error_code ec;
  fs::create_directories(exclude_file.parent_path(), ec);
  if (ec) return std::unexpected(SessionError::io(exclude_file, ec));
  std::string add;
  // Without this, a file ending in "foo" with no newline would get the new entry glued onto foo.
  if (!text.empty() && text.back() != '\n') add += '\n';
  add += line;
  add += '\n';
  fd = ::open(exclude_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(SessionError::io(exclude_file, last_error()));
  ssize_t n;
  do n = ::write(fd, add.data(), add.size());
  while (n < 0 && errno == EINTR);
  // Taken before close, which may change errno. A short write sets no errno, so it is reported as
  // io_error.
  auto write_ec = n == static_cast<ssize_t>(add.size()) ? std::error_code() : (n < 0 ? last_error() : std::make_error_code(std::errc::io_error));
  ::close(fd);
  if (write_ec) return std::unexpected(SessionError::io(exclude_file, write_ec));
  return {};
}

std::expected<void, SessionError> no_symlink_below(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of root
    if (p == path.end() || *r != *p) return {};
  }
  fs::path partial = root;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    partial /= *p;
    struct stat st;
    // lstat looks at the link itself, not its target. Once a component is missing nothing deeper
    // can exist, so the walk ends with success.
    if (::lstat(partial.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return std::unexpected(SessionError::io(partial, last_error()));
    }
    if (S_ISLNK(st.st_mode)) return std::unexpected(SessionError::with_path(K::ControlSymlink, partial));
  }
  return {};
}

}  // namespace tarnwick_core::session
