#include <tarnwick_app/kb_worker/changes.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace tarnwick::kb_worker {

namespace fs = std::filesystem;

namespace {

// A name added, removed or renamed in a folder, or the folder itself gone.
constexpr std::uint32_t NAME_EVENTS =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// A file's content or metadata written.
constexpr std::uint32_t WRITE_EVENTS = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr std::uint32_t FOLDER_MASK = NAME_EVENTS | WRITE_EVENTS | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool is_folder(int parent, const dirent* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(parent, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

auto FolderWatch::arm(const fs::path& project) -> std::optional<FolderWatch> {
  FolderWatch w;
  w.fd_ = platform::files::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!w.fd_) return std::nullopt;
  const std::string top = project.native();
  auto watch = [&](const std::string& rel, std::uint32_t mask) -> int {
    const std::string full = rel.empty() ? top : top + "/" + rel;
    return ::inotify_add_watch(w.fd_.get(), full.c_str(), mask);
  };
  // Each folder is watched before it is read, so a name added while the
  // walk goes on is seen either by the read or by the watch.
  std::vector<std::string> pending{std::string()};
  while (!pending.empty()) {
    std::string rel = std::move(pending.back());
    pending.pop_back();
    if (w.folders_.size() >= WATCH_FOLDER_LIMIT) return std::nullopt;
    const int wd = watch(rel, FOLDER_MASK);
    if (wd < 0) return std::nullopt;
    w.folders_.emplace(wd, rel);
    const std::string full = rel.empty() ? top : top + "/" + rel;
    const int dir = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return std::nullopt;
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
      ::close(dir);
      return std::nullopt;
    }
    while (const dirent* e = ::readdir(listing)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (!is_folder(dir, e)) continue;
      if (rel.empty() && name == ".git") continue;
      pending.push_back(rel.empty() ? std::string(name) : rel + "/" + std::string(name));
    }
    ::closedir(listing);
  }
  // git's index and exclude file decide what git lists: a new one of
  // either is a new listing. A ".git" that is a file (a worktree's) or
  // missing has nothing to watch here.
  struct stat st {};
  if (::lstat((top + "/.git").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    w.git_ = watch(".git", IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                               IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (w.git_ < 0) return std::nullopt;
    if (::lstat((top + "/.git/info").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      w.git_info_ = watch(".git/info", NAME_EVENTS | WRITE_EVENTS | IN_ONLYDIR | IN_DONT_FOLLOW);
      if (w.git_info_ < 0) return std::nullopt;
    }
  }
  return w;
}

auto FolderWatch::take() -> FolderChanges {
  FolderChanges out;
  std::unordered_set<std::string> seen;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      out.relist = true;  // the watch cannot be read: nothing it says holds
      break;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      if (out.relist) continue;
      const std::string_view name = e->len ? std::string_view(e->name) : std::string_view();
      if (e->mask & IN_Q_OVERFLOW) {
        out.relist = true;
      } else if (e->wd == git_) {
        if (name == "index" || name == "info" || (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)))
          out.relist = true;
      } else if (e->wd == git_info_) {
        out.relist = true;
      } else if (e->mask & NAME_EVENTS) {
        out.relist = true;
      } else if ((e->mask & WRITE_EVENTS) && !(e->mask & IN_ISDIR) && !name.empty()) {
        // An ignore file decides which names are listed.
        if (name == ".gitignore") {
          out.relist = true;
          continue;
        }
        const auto folder = folders_.find(e->wd);
        if (folder == folders_.end()) {
          out.relist = true;
          continue;
        }
        std::string rel = folder->second.empty() ? std::string(name) : folder->second + "/" + std::string(name);
        if (seen.insert(rel).second) out.files.emplace_back(std::move(rel));
      }
    }
  }
  if (out.relist) out.files.clear();
  return out;
}

}  // namespace tarnwick::kb_worker
