/*
 * Carries out the explorer's file operations so that nothing existing is overwritten and work
 * inside a project stays beneath its root. A Root method first validates its paths as text and
 * against the real file system, then opens the parent folders beneath the root's descriptor and
 * acts on a parent descriptor plus a last name. Copies are written under a temporary name,
 * verified and renamed into place; a move across volumes becomes such a copy followed by the
 * Trash. The free functions reach the same helpers from plain paths, and errors travel back as
 * values.
 */
#include <tarnwick_core/explorer/files.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include <platform/url.hpp>
#include <platform/files_beneath.hpp>
#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <platform/sha256.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick_core::files {

namespace fs = std::filesystem;
using platform::files::UniqueFd;
using Kind = FilesError::Kind;

namespace {

// Wraps an errno value; callers must read errno before another call can change it.
std::error_code sys(int err) { return std::error_code(err, std::system_category()); }

FilesError make(Kind kind, fs::path path, fs::path other = {}, std::string reason = {}) {
  FilesError e;
  e.kind = kind;
  e.path = std::move(path);
  e.other = std::move(other);
  e.reason = std::move(reason);
  return e;
}

// Falls back to standard error when the log cannot be written, so the message is not lost.
void log_line(applog::Level level, const std::string& message) {
  if (auto logged = applog::log(level, message); !logged)
    std::fprintf(stderr, "tarnwick: could not write the log: %s\n", logged.error().text().c_str());
}

// Whether `path` begins with `base`, component by component.
bool within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// The components of `path` below `base` (which it begins with).
std::vector<fs::path> below(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end() && p != path.end(); ++b, ++p)
    if (b->empty()) break;
  std::vector<fs::path> out;
  for (; p != path.end(); ++p)
    if (!p->empty()) out.push_back(*p);
  return out;
}

// The system calls take C strings and would stop at an embedded NUL, acting on a shorter path than
// the one that was checked.
bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// Resolves links and dots; each component, the last one included, must exist, or the errno comes
// back.
std::expected<fs::path, int> real(const fs::path& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::unexpected(errno);
  return fs::path(resolved);
}

// Sockets, pipes and devices count as File here; copying them is refused later, in `copy_at`.
EntryKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Dir;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::File;
}

// The error for a descriptor walk that met a link or left the folder.
FilesError beneath_error(const fs::path& path, int err) {
  if (err == ELOOP || err == EXDEV) return make(Kind::Outside, path);
  return io_error(path, err);
}

// Describes the entry itself, never the target of a link, so callers can tell a link from what it
// points to.
std::expected<struct stat, int> stat_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return st;
}

// A folder's names (no "." or "..") from an open descriptor, which is kept.
std::expected<std::vector<std::pair<std::string, unsigned char>>, int> read_names(int dir_fd) {
  // closedir closes the descriptor it was given, so a duplicate is handed over and the caller's
  // stays open. Both share one read position, hence the rewind before reading. The descriptor must
  // be open for reading; an O_PATH one cannot be listed.
  int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    int err = errno;
    ::close(copy);
    return std::unexpected(err);
  }
  ::rewinddir(dir);
  std::vector<std::pair<std::string, unsigned char>> names;
  for (;;) {
    // Null from readdir means either the end or an error, and errno is what separates them; it is
    // saved after the loop, before closedir can overwrite it.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) break;
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    names.emplace_back(d->d_name, d->d_type);
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(err);
  return names;
}

std::expected<std::string, int> read_link_at(int dir, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    // readlinkat cuts a long target without an error, so a result that fills the buffer may be
    // incomplete. A target of exactly 256 bytes fills the first buffer and is read again with 512.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

int rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  // The kernel checks for an existing destination and renames in one step, so a file that appears
  // at the last moment is not replaced. Returns 0 or the errno.
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

// Copies the file content between two descriptors: a clone where the volume
// allows it, else the kernel's copy, else plain reads and writes.
int copy_content(int from, int to) {
  // A failed clone is not an error; it just leads to the next method.
  if (::ioctl(to, FICLONE, from) == 0) return 0;
  for (;;) {
    // Null offsets make the kernel advance both file positions, so the plain loop below carries on
    // from where this one stopped.
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These codes say that the call does not work for this pair of files; others, such as a full
    // disk, are real failures.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (auto w = platform::files::write_all(to, std::string_view(buf, static_cast<size_t>(n))); !w)
      return w.error().value();
  }
}

// Copies one entry by type and recurses through open descriptors, so a folder swapped for a link
// on the way is not followed. On failure it leaves what it has written; `publish_at` does the
// clean-up. The paths serve error messages, while the work goes through descriptors and names.
Result<void> copy_at(int src_dir, const std::string& src_name, const fs::path& src_path, int dst_dir,
                     const std::string& dst_name, const fs::path& dst_path) {
  auto st = stat_at(src_dir, src_name);
  if (!st) return std::unexpected(io_error(src_path, st.error()));
  if (S_ISDIR(st->st_mode)) {
    if (::mkdirat(dst_dir, dst_name.c_str(), 0777) != 0) return std::unexpected(io_error(dst_path, errno));
    UniqueFd from(::openat(src_dir, src_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from) return std::unexpected(io_error(src_path, errno));
    UniqueFd to(::openat(dst_dir, dst_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to) return std::unexpected(io_error(dst_path, errno));
    auto names = read_names(from.get());
    if (!names) return std::unexpected(io_error(src_path, names.error()));
    for (const auto& [name, type] : *names) {
      // The selected item was checked by the caller; this catches a ".git" deeper in the tree,
      // which fails the whole copy.
      if (is_git_name(name)) return std::unexpected(make(Kind::InsideGit, src_path / name));
      if (auto r = copy_at(from.get(), name, src_path / name, to.get(), name, dst_path / name); !r) return r;
    }
    // The mode is set after the children are in: a source folder with mode 0555 would otherwise
    // refuse its own contents.
    if (::fchmod(to.get(), st->st_mode & 07777) != 0) return std::unexpected(io_error(dst_path, errno));
    return {};
  }
  if (S_ISREG(st->st_mode)) {
    UniqueFd from(::openat(src_dir, src_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!from) return std::unexpected(io_error(src_path, errno));
    // O_EXCL refuses an existing name, and 0600 keeps the content private until the source's mode
    // is applied.
    UniqueFd to(::openat(dst_dir, dst_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to) return std::unexpected(io_error(dst_path, errno));
    if (int err = copy_content(from.get(), to.get()); err != 0) return std::unexpected(io_error(dst_path, err));
    // The times are set after the content, because writing changes the modification time.
    struct timespec times[2] = {st->st_atim, st->st_mtim};
    if (::fchmod(to.get(), st->st_mode & 07777) != 0 || ::futimens(to.get(), times) != 0)
      return std::unexpected(io_error(dst_path, errno));
    return {};
  }
  if (S_ISLNK(st->st_mode)) {
    // The link is recreated with the same text; its target is neither read nor required to exist.
    auto target = read_link_at(src_dir, src_name);
    if (!target) return std::unexpected(io_error(src_path, target.error()));
    if (::symlinkat(target->c_str(), dst_dir, dst_name.c_str()) != 0) return std::unexpected(io_error(dst_path, errno));
    return {};
  }
  return std::unexpected(make(Kind::Unsupported, {}));
}

// Reads from the descriptor's current position to the end, so it must be freshly opened to cover
// the whole file.
Result<std::array<unsigned char, 32>> sha256_fd(int fd, const fs::path& path) {
  platform::sha256::Hasher hasher;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error(path, errno));
    if (n == 0) break;
    hasher.update(std::string_view(buf, static_cast<size_t>(n)));
  }
  return hasher.finish_bytes();
}

Result<std::array<unsigned char, 32>> sha256_at(int dir, const std::string& name, const fs::path& path) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(io_error(path, errno));
  return sha256_fd(fd.get(), path);
}

// The numbers drive the switch in `verify_at`; 3 covers pipes, sockets and devices, which are not
// compared.
int type_of(mode_t mode) {
  if (S_ISDIR(mode)) return 0;
  if (S_ISREG(mode)) return 1;
  if (S_ISLNK(mode)) return 2;
  return 3;
}

// Compares type, names, sizes, contents and link targets, going down both trees in step. Modes and
// times are not compared. A mismatch gives CopyDiffers with the path of the differing entry in the
// copy, while a read failure gives an I/O error for the side that failed.
Result<void> verify_at(int src_dir, const std::string& src_name, const fs::path& src_path, int copy_dir,
                       const std::string& copy_name, const fs::path& copy_path) {
  auto a = stat_at(src_dir, src_name);
  if (!a) return std::unexpected(io_error(src_path, a.error()));
  auto b = stat_at(copy_dir, copy_name);
  if (!b) return std::unexpected(io_error(copy_path, b.error()));
  const FilesError differs = make(Kind::CopyDiffers, copy_path);
  if (type_of(a->st_mode) != type_of(b->st_mode)) return std::unexpected(differs);
  switch (type_of(a->st_mode)) {
    case 0: {
      UniqueFd from(::openat(src_dir, src_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!from) return std::unexpected(io_error(src_path, errno));
      UniqueFd to(::openat(copy_dir, copy_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!to) return std::unexpected(io_error(copy_path, errno));
      auto na = read_names(from.get());
      if (!na) return std::unexpected(io_error(src_path, na.error()));
      auto nb = read_names(to.get());
      if (!nb) return std::unexpected(io_error(copy_path, nb.error()));
      std::vector<std::string> la, lb;
      for (auto& n : *na) la.push_back(std::move(n.first));
      for (auto& n : *nb) lb.push_back(std::move(n.first));
      // readdir has no fixed order, so both lists are sorted before they are compared.
      std::sort(la.begin(), la.end());
      std::sort(lb.begin(), lb.end());
      if (la != lb) return std::unexpected(differs);
      for (const std::string& name : la)
        if (auto r = verify_at(from.get(), name, src_path / name, to.get(), name, copy_path / name); !r) return r;
      return {};
    }
    case 1: {
      // Different sizes settle the matter without reading either file.
      if (a->st_size != b->st_size) return std::unexpected(differs);
      auto ha = sha256_at(src_dir, src_name, src_path);
      if (!ha) return std::unexpected(ha.error());
      auto hb = sha256_at(copy_dir, copy_name, copy_path);
      if (!hb) return std::unexpected(hb.error());
      if (*ha != *hb) return std::unexpected(differs);
      return {};
    }
    case 2: {
      auto ta = read_link_at(src_dir, src_name);
      if (!ta) return std::unexpected(io_error(src_path, ta.error()));
      auto tb = read_link_at(copy_dir, copy_name);
      if (!tb) return std::unexpected(io_error(copy_path, tb.error()));
      if (*ta != *tb) return std::unexpected(differs);
      return {};
    }
    default:
      return std::unexpected(make(Kind::Unsupported, {}));
  }
}

// Gives the owner full access to a folder and the folders below it; files and links are left
// alone, since deleting an entry depends on the mode of its folder.
std::expected<void, std::error_code> writable_at(int dir, const std::string& name) {
  auto st = stat_at(dir, name);
  if (!st) return std::unexpected(sys(st.error()));
  if (!S_ISDIR(st->st_mode)) return {};
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A folder without read permission cannot be opened to change its mode through a descriptor, so
  // the mode is changed by name first and the open is tried again.
  if (!fd && errno == EACCES) {
    if (::fchmodat(dir, name.c_str(), (st->st_mode & 07777) | 0700, 0) != 0) return std::unexpected(sys(errno));
    fd = UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) return std::unexpected(sys(errno));
  if (::fchmod(fd.get(), (st->st_mode & 07777) | 0700) != 0) return std::unexpected(sys(errno));
  auto names = read_names(fd.get());
  if (!names) return std::unexpected(sys(names.error()));
  // An entry of unknown type is passed on too; the recursive call looks it up and returns at once
  // if it is no folder.
  for (const auto& [child, type] : *names)
    if (type == DT_DIR || type == DT_UNKNOWN)
      if (auto r = writable_at(fd.get(), child); !r) return r;
  return {};
}

// The parent folder and last name of any absolute path, opened as it is
// (for paths outside a root: dropped items and the Trash).
Result<std::pair<UniqueFd, std::string>> open_plain_parent(const fs::path& path) {
  fs::path name = path.filename();
  // Such a path ("/", "a/" or "a/..") names no entry that could be created, renamed or removed
  // within a parent.
  if (name.empty() || name == "." || name == "..") return std::unexpected(make(Kind::Unsupported, {}));
  fs::path parent = path.parent_path();
  // A bare name such as "notes.txt" has an empty parent, which means the current folder.
  if (parent.empty()) parent = ".";
  UniqueFd fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(io_error(parent, errno));
  return std::pair{std::move(fd), name.string()};
}

// Removes what exists of a failed copy; a failure is only logged.
void drop_temp(int dir, const std::string& name, const fs::path& path) {
  auto st = stat_at(dir, name);
  std::error_code failure;
  if (!st) {
    if (st.error() == ENOENT) return;
    failure = sys(st.error());
  } else if (S_ISDIR(st->st_mode)) {
    // A copied folder carries the source's mode, perhaps without write permission, so access is
    // opened up before the tree is removed.
    if (auto w = writable_at(dir, name); !w)
      failure = w.error();
    else if (auto r = remove_tree_at(dir, name); !r)
      failure = r.error();
  } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    failure = sys(errno);
  }
  if (failure) log_line(applog::Level::Error, fmt::format("could not remove the temporal {}: {}", path.string(), failure.message()));
}

// Translates the errno of a no-replace rename. EINVAL is how renameat2 reports a file system that
// lacks the flag, so it becomes Unsupported rather than a plain I/O error.
FilesError exclusive_error(const fs::path& destination, int err) {
  if (err == EEXIST) return make(Kind::Exists, destination);
  if (err == EINVAL || err == EOPNOTSUPP) return make(Kind::Unsupported, {});
  FilesError e = make(Kind::Io, destination);
  e.error = sys(err);
  return e;
}

// Puts a verified copy at the destination or leaves no entry there. The copy grows under a
// temporary name, and the final rename makes it appear in one step. Any failure, a destination
// taken meanwhile included, removes the temporary and returns the first error.
Result<void> publish_at(int src_dir, const std::string& src_name, const fs::path& src_path, int dst_dir,
                        const std::string& dst_name, const fs::path& dst_path) {
  // An early answer that saves copying a large tree in vain; the rename below is what guarantees
  // that nothing is replaced.
  if (auto st = stat_at(dst_dir, dst_name); st) return std::unexpected(make(Kind::Exists, dst_path));
  else if (st.error() != ENOENT) return std::unexpected(io_error(dst_path, st.error()));
  const std::string tmp = temp_name();
  // The temporary sits beside the destination so that the rename stays within one volume.
  const fs::path tmp_path = dst_path.parent_path() / tmp;
  auto done = copy_at(src_dir, src_name, src_path, dst_dir, tmp, tmp_path);
  if (done) done = verify_at(src_dir, src_name, src_path, dst_dir, tmp, tmp_path);
  if (done) {
    if (int err = rename_at(dst_dir, tmp, dst_dir, dst_name); err != 0) {
      done = std::unexpected(exclusive_error(dst_path, err));
    }
  }
  if (!done) drop_temp(dst_dir, tmp, tmp_path);
  return done;
}

// ---- The freedesktop Trash --------------------------------------------------

std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Creates `path` as a folder 0700 when missing; it must then be a folder
// (not a link) of ours.
bool ensure_private_dir(const fs::path& path, std::string& reason) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    reason = fmt::format("{}: {}", path.string(), std::strerror(errno));
    return false;
  }
  struct stat st {};
  // lstat also covers the case where the entry existed before: a link, a file or a folder of
  // another user is turned down.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    reason = fmt::format("{} is not a folder of this user", path.string());
    return false;
  }
  return true;
}

// The trash folder for an item on device `dev` and whether paths written
// in it are relative to `top`.
struct TrashPlace {
  fs::path folder;  ///< holds "files" and "info"
  fs::path top;     ///< empty for the home Trash
};

// A rename cannot cross volumes, so the Trash must be on the item's own device. The home Trash is
// used when it matches; otherwise one at the top of the item's volume, first inside a shared
// ".Trash", then in a folder of the user's own.
std::expected<TrashPlace, std::string> trash_for(const fs::path& item, dev_t dev) {
  std::string reason;
  fs::path data = platform::paths::data_home();
  std::error_code ec;
  fs::create_directories(data, ec);
  struct stat home {};
  if (::stat(data.c_str(), &home) == 0 && home.st_dev == dev) {
    fs::path trash = data / "Trash";
    if (!ensure_private_dir(trash, reason)) return std::unexpected(reason);
    return TrashPlace{trash, {}};
  }
  // The top folder of the item's volume: climb while the device stays.
  fs::path top = item.parent_path();
  for (;;) {
    // For "/mnt/usb/a/b.txt" the climb starts at "/mnt/usb/a", moves to "/mnt/usb" and stops
    // there, as "/mnt" is on another device.
    fs::path up = top.parent_path();
    struct stat st {};
    if (up == top || ::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    top = up;
  }
  const std::string uid = std::to_string(::getuid());
  struct stat shared {};
  fs::path admin = top / ".Trash";
  // A shared ".Trash" must be a real folder with the sticky bit, which keeps users from removing
  // each other's entries. If it does not qualify, or the user's folder in it fails, the code falls
  // through to ".Trash-<uid>".
  if (::lstat(admin.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
    fs::path mine = admin / uid;
    if (ensure_private_dir(mine, reason)) return TrashPlace{mine, top};
  }
  fs::path mine = top / (".Trash-" + uid);
  if (!ensure_private_dir(mine, reason)) return std::unexpected(reason);
  return TrashPlace{mine, top};
}

// The ".trashinfo" records the path percent-encoded byte by byte, so a name
// that is not UTF-8 goes to the Trash as it is.
std::expected<std::string, std::string> trash_at(int dir, const std::string& name, const fs::path& path) {
  auto st = stat_at(dir, name);
  if (!st) return std::unexpected(std::string(std::strerror(st.error())));
  auto place = trash_for(path, st->st_dev);
  if (!place) return std::unexpected(place.error());
  std::string reason;
  fs::path files_dir = place->folder / "files", info_dir = place->folder / "info";
  if (!ensure_private_dir(files_dir, reason) || !ensure_private_dir(info_dir, reason)) return std::unexpected(reason);
  UniqueFd files_fd(::open(files_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  UniqueFd info_fd(::open(info_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!files_fd || !info_fd) return std::unexpected(fmt::format("{}: {}", place->folder.string(), std::strerror(errno)));
  std::string recorded = path.string();
  // In a volume's own Trash the path is stored relative to the volume's top, so it still holds
  // when the volume is mounted elsewhere.
  if (!place->top.empty()) recorded = path.lexically_relative(place->top).string();
  const std::string info = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                       platform::url::percent_encode(recorded, "/"), local_stamp());
  const fs::path as = fs::path(name);
  for (int n = 1; n <= 10000; ++n) {
    // "notes.txt" is tried as it is, then as "notes.2.txt", "notes.3.txt" and so on.
    std::string trashed = n == 1 ? name : fmt::format("{}.{}{}", as.stem().string(), n, as.extension().string());
    std::string info_name = trashed + ".trashinfo";
    // Creating the info file with O_EXCL reserves the name: of two programs trashing the same
    // name, one gets EEXIST and moves to the next number.
    UniqueFd out(::openat(info_fd.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
      if (errno == EEXIST) continue;
      return std::unexpected(fmt::format("{}: {}", (info_dir / info_name).string(), std::strerror(errno)));
    }
    auto written = platform::files::write_all(out.get(), info);
    out.reset();
    int err = written ? 0 : written.error().value();
    // If "files" already holds the name without a matching info file, the rename gives EEXIST; the
    // new info file is then removed and the next number is tried.
    if (err == 0) err = rename_at(dir, name, files_fd.get(), trashed);
    if (err == 0) return (files_dir / trashed).string();
    ::unlinkat(info_fd.get(), info_name.c_str(), 0);
    if (err != EEXIST) return std::unexpected(std::string(std::strerror(err)));
  }
  return std::unexpected(std::string("no free name in the Trash"));
}

// Called between validation and the opening of descriptors, so a hook, when set, can change the
// file system at the moment the descriptor-based steps must cope with.
void checked() {
  if (BETWEEN_CHECK_AND_ACT) BETWEEN_CHECK_AND_ACT();
}

}  // namespace

// ---- Errors -----------------------------------------------------------------

std::string FilesError::text() const {
  using platform::lang::tr;
  const std::string p = path.string();
  // Each kind fills its own fields. IntoItself has the source in `path` and the destination in
  // `other`; TrashAfterCopy does too, but its message names the copy first. Io leaves the switch
  // and uses the error code.
  switch (kind) {
    case Kind::Outside:
      return fmt::format(fmt::runtime(tr("path {} is outside the project", "la ruta {} está fuera del proyecto")), p);
    case Kind::InsideGit:
      return fmt::format(fmt::runtime(tr("path {} is inside .git, which tarnwick never writes",
                                         "la ruta {} está dentro de .git, y tarnwick nunca escribe ahí")),
                         p);
    case Kind::Exists:
      return fmt::format(fmt::runtime(tr("{} already exists and was not overwritten", "{} ya existe y no se sobrescribió")), p);
    case Kind::IntoItself:
      return fmt::format(fmt::runtime(tr("cannot place {} inside itself at {}", "no se puede colocar {} dentro de sí misma en {}")),
                         p, other.string());
    case Kind::RootProtected:
      return fmt::format(fmt::runtime(tr("the project root {} cannot be renamed, moved or deleted",
                                         "la raíz del proyecto {} no se puede renombrar, mover ni borrar")),
                         p);
    case Kind::Unsupported:
      return std::string(tr("this volume or system does not support the operation safely",
                            "este volumen o sistema no admite la operación de forma segura"));
    case Kind::TrashUnavailable:
      return fmt::format(fmt::runtime(tr("the Trash is not available, nothing was deleted: {}",
                                         "la Papelera no está disponible, no se borró nada: {}")),
                         reason);
    case Kind::CopyDiffers:
      return fmt::format(fmt::runtime(tr("the copy at {} differs from its source", "la copia en {} difiere de su origen")), p);
    case Kind::TrashAfterCopy:
      return fmt::format(fmt::runtime(tr("the copy at {} is complete, but {} could not go to the Trash and stays in place: {}",
                                         "la copia en {} está completa, pero {} no pudo ir a la Papelera y sigue en su sitio: {}")),
                         other.string(), p, reason);
    case Kind::Io:
      break;
  }
  return fmt::format(fmt::runtime(tr("I/O error in {}: {}", "error de E/S en {}: {}")), p, error.message());
}

FilesError io_error(const fs::path& path, std::error_code error) {
  // An existing file gets its own kind whichever call reported it, so callers test for Exists
  // alone.
  if (error == std::errc::file_exists) return make(Kind::Exists, path);
  FilesError e = make(Kind::Io, path);
  e.error = error;
  return e;
}

FilesError io_error(const fs::path& path, int err) { return io_error(path, sys(err)); }

// Case is ignored because a case-insensitive volume opens the same folder for ".GIT" and ".git".
// The length test leaves out names such as ".gitignore".
bool is_git_name(std::string_view name) {
  if (name.size() != 4 || name[0] != '.') return false;
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return lower(name[1]) == 'g' && lower(name[2]) == 'i' && lower(name[3]) == 't';
}

// The prefix lets listings hide these names and `stale_temps` find them; 16 random bytes, written
// as 32 hex digits, keep two copies in one folder apart.
std::string temp_name() {
  std::array<unsigned char, 16> id{};
  size_t got = 0;
  while (got < id.size()) {
    ssize_t n = ::getrandom(id.data() + got, id.size() - got, 0);
    // getrandom may return fewer bytes than asked; the loop goes on until the buffer is full, and
    // a failed call adds nothing.
    if (n > 0) got += static_cast<size_t>(n);
  }
  id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);  // version 4
  id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string name(TEMP_PREFIX);
  for (unsigned char b : id) name += fmt::format("{:02x}", b);
  return name;
}

// ---- Root -------------------------------------------------------------------

Result<Root> Root::open(const fs::path& folder) {
  if (has_nul(folder)) return std::unexpected(io_error(folder, EINVAL));
  auto resolved = real(folder);
  if (!resolved) return std::unexpected(io_error(folder, resolved.error()));
  struct stat st {};
  if (::lstat(resolved->c_str(), &st) != 0) return std::unexpected(io_error(*resolved, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(io_error(*resolved, ENOTDIR));
  int fd = ::open(resolved->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(*resolved, errno));
  Root root;
  root.path_ = *resolved;
  root.fd_ = std::make_shared<const UniqueFd>(fd);
  return root;
}

// Returns the path with its parent resolved and its last component left as written, so a link can
// be handled as a link and a name that does not exist yet is accepted. The parent itself must
// exist. The result lies within the root when validated; the open beneath the root enforces it
// again later.
Result<fs::path> Root::validate(const fs::path& path, bool refuse_git) const {
  fs::path joined = path.is_absolute() ? path : path_ / path;
  if (has_nul(joined)) return std::unexpected(io_error(joined, EINVAL));
  // An absolute path may reach the project through a link elsewhere and fail this test; it is then
  // judged by its resolved form alone.
  if (within(joined, path_)) {
    std::int64_t depth = 0;
    for (const fs::path& part : below(joined, path_)) {
      if (part == "..") {
        // The depth may not drop below the root even for a moment: "a/../../x" counts 1, 0, -1 and
        // is refused, wherever it would end.
        if (--depth < 0) return std::unexpected(make(Kind::Outside, joined));
      } else if (part != ".") {
        ++depth;
      }
    }
    if (refuse_git)
      for (const fs::path& part : below(joined, path_))
        if (is_git_name(part.native())) return std::unexpected(make(Kind::InsideGit, joined));
  }
  fs::path last = joined.filename();
  fs::path trimmed = joined;
  if (last.empty() && joined.has_relative_path()) {  // a trailing separator
    trimmed = joined.parent_path();
    last = trimmed.filename();
  }
  fs::path resolved;
  // "/", "." and ".." have no last name that could be kept apart, so such a path is resolved whole
  // and must exist.
  if (trimmed.has_parent_path() && trimmed.parent_path() != trimmed && !last.empty() && last != "." && last != "..") {
    auto parent = real(trimmed.parent_path());
    if (!parent) return std::unexpected(io_error(trimmed.parent_path(), parent.error()));
    resolved = *parent / last;
  } else {
    auto whole = real(trimmed);
    if (!whole) return std::unexpected(io_error(trimmed, whole.error()));
    resolved = *whole;
  }
  if (!within(resolved, path_)) return std::unexpected(make(Kind::Outside, joined));
  // Checked again after resolving, because a harmless-looking folder name may be a link into
  // ".git".
  if (refuse_git)
    for (const fs::path& part : below(resolved, path_))
      if (is_git_name(part.native())) return std::unexpected(make(Kind::InsideGit, resolved));
  return resolved;
}

// Expects a path from `validate`. The root itself has no parent within reach and gives
// RootProtected, which callers turn into their own error where needed.
Result<std::pair<UniqueFd, std::string>> Root::open_parent(const fs::path& path) const {
  std::vector<fs::path> parts = below(path, path_);
  if (parts.empty()) return std::unexpected(make(Kind::RootProtected, path_));
  fs::path parent;
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  int fd = platform::files::open_beneath(this->fd(), parent, O_PATH | O_DIRECTORY);
  if (fd < 0) return std::unexpected(beneath_error(path_ / parent, -fd));
  return std::pair{UniqueFd(fd), parts.back().string()};
}

// Opened for reading, unlike the parent descriptors, because the names are to be listed; with no
// components left it opens the root itself.
Result<UniqueFd> Root::open_dir(const fs::path& path) const {
  fs::path rel;
  for (const fs::path& part : below(path, path_)) rel /= part;
  int fd = platform::files::open_beneath(this->fd(), rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(beneath_error(path, -fd));
  return UniqueFd(fd);
}

Result<std::vector<Entry>> Root::list(const fs::path& folder) const {
  auto path = validate(folder, false);
  if (!path) return std::unexpected(path.error());
  // Looks at the folder without following links, so a link to a folder reports "not a directory".
  // The root has no parent to look from and was checked when it was opened.
  if (*path != path_) {
    auto parent = open_parent(*path);
    if (!parent) return std::unexpected(parent.error());
    auto st = stat_at(parent->first.get(), parent->second);
    if (!st) return std::unexpected(io_error(*path, st.error()));
    if (!S_ISDIR(st->st_mode)) return std::unexpected(io_error(*path, ENOTDIR));
  }
  auto dir = open_dir(*path);
  if (!dir) return std::unexpected(dir.error());
  auto names = read_names(dir->get());
  if (!names) return std::unexpected(io_error(*path, names.error()));
  std::vector<Entry> out;
  out.reserve(names->size());
  for (const auto& [name, type] : *names) {
    EntryKind kind;
    if (type == DT_DIR) {
      kind = EntryKind::Dir;
    } else if (type == DT_LNK) {
      kind = EntryKind::Symlink;
    } else if (type != DT_UNKNOWN) {
      kind = EntryKind::File;
    } else {
      auto st = stat_at(dir->get(), name);
      if (!st && st.error() == ENOENT) continue;  // vanished meanwhile
      if (!st) return std::unexpected(io_error(*path / name, st.error()));
      kind = kind_of(st->st_mode);
    }
    // The displayed name is made valid UTF-8, while the path keeps the raw bytes so the entry can
    // still be opened.
    out.push_back(Entry{platform::utf8::lossy(name), *path / name, kind});
  }
  return out;
}

Result<fs::path> Root::create_dir(const fs::path& path) const {
  auto target = validate(path, true);
  if (!target) return std::unexpected(target.error());
  checked();
  auto parent = open_parent(*target);
  // Creating the root means creating something that exists, so the protection error is reported as
  // EEXIST, which becomes Exists.
  if (!parent) return std::unexpected(parent.error().kind == Kind::RootProtected ? io_error(*target, EEXIST) : parent.error());
  if (::mkdirat(parent->first.get(), parent->second.c_str(), 0777) != 0) return std::unexpected(io_error(*target, errno));
  return *target;
}

Result<fs::path> Root::create_file(const fs::path& path) const {
  auto target = validate(path, true);
  if (!target) return std::unexpected(target.error());
  checked();
  auto parent = open_parent(*target);
  if (!parent) return std::unexpected(parent.error().kind == Kind::RootProtected ? io_error(*target, EEXIST) : parent.error());
  // O_EXCL makes the call fail on any existing entry, a dangling link included, instead of opening
  // it.
  UniqueFd fd(::openat(parent->first.get(), parent->second.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(io_error(*target, errno));
  return *target;
}

// The shared checks for rename and move: both paths validated, the root refused as a source, and
// no folder placed inside itself.
Result<std::pair<fs::path, fs::path>> Root::transfer_paths(const fs::path& from, const fs::path& to) const {
  auto source = validate(from, true);
  if (!source) return std::unexpected(source.error());
  auto destination = validate(to, true);
  if (!destination) return std::unexpected(destination.error());
  if (*source == path_) return std::unexpected(make(Kind::RootProtected, *source));
  if (auto ok = ensure_not_into_itself(*source, *destination); !ok) return std::unexpected(ok.error());
  return std::pair{*source, *destination};
}

// Works within one volume; across volumes the kernel's EXDEV comes back as an I/O error, whereas
// `move_item` goes on with a copy.
Result<fs::path> Root::rename(const fs::path& from, const fs::path& to) const {
  auto paths = transfer_paths(from, to);
  if (!paths) return std::unexpected(paths.error());
  checked();
  auto src = open_parent(paths->first);
  if (!src) return std::unexpected(src.error());
  auto dst = open_parent(paths->second);
  if (!dst) return std::unexpected(dst.error());
  if (int err = rename_at(src->first.get(), src->second, dst->first.get(), dst->second); err != 0)
    return std::unexpected(exclusive_error(paths->second, err));
  return paths->second;
}

Result<fs::path> Root::move_item(const fs::path& from, const fs::path& to) const {
  auto paths = transfer_paths(from, to);
  if (!paths) return std::unexpected(paths.error());
  checked();
  auto src = open_parent(paths->first);
  if (!src) return std::unexpected(src.error());
  auto dst = open_parent(paths->second);
  if (!dst) return std::unexpected(dst.error());
  int err = rename_at(src->first.get(), src->second, dst->first.get(), dst->second);
  if (err == 0) return paths->second;
  // EXDEV alone leads to the copy; another error, such as a taken destination, ends the move with
  // the source untouched.
  if (err != EXDEV) return std::unexpected(exclusive_error(paths->second, err));
  if (auto copied = publish_at(src->first.get(), src->second, paths->first, dst->first.get(), dst->second, paths->second);
      !copied)
    return std::unexpected(copied.error());
  // The source leaves its place only after the copy is verified and published. If the Trash
  // refuses it, both versions remain and the error names both.
  if (auto trashed = trash_at(src->first.get(), src->second, paths->first); !trashed)
    return std::unexpected(make(Kind::TrashAfterCopy, paths->first, paths->second, trashed.error()));
  return paths->second;
}

// Never overwrites; the root as a source is refused, either as a copy into itself or when its
// parent is opened.
Result<fs::path> Root::copy(const fs::path& from, const fs::path& to) const {
  auto source = validate(from, true);
  if (!source) return std::unexpected(source.error());
  auto destination = validate(to, true);
  if (!destination) return std::unexpected(destination.error());
  if (auto ok = ensure_not_into_itself(*source, *destination); !ok) return std::unexpected(ok.error());
  checked();
  auto src = open_parent(*source);
  if (!src) return std::unexpected(src.error());
  auto dst = open_parent(*destination);
  if (!dst) return std::unexpected(dst.error());
  if (auto done = publish_at(src->first.get(), src->second, *source, dst->first.get(), dst->second, *destination); !done)
    return std::unexpected(done.error());
  return *destination;
}

Result<fs::path> Root::duplicate(const fs::path& path) const {
  auto item = validate(path, true);
  if (!item) return std::unexpected(item.error());
  if (*item == path_) return std::unexpected(make(Kind::RootProtected, *item));
  const fs::path folder = item->has_parent_path() ? item->parent_path() : path_;
  const fs::path name = item->filename();
  const std::string stem = name.stem().string(), ext = name.extension().string();
  fs::path last;
  for (int n = 1; n <= 10000; ++n) {
    // "notes.txt" gives "notes copy.txt", then "notes copy 2.txt"; ".env" has no extension and
    // gives ".env copy".
    last = folder / (stem + (n == 1 ? std::string(" copy") : fmt::format(" copy {}", n)) + ext);
    auto copied = copy(*item, last);
    // Exists means try the next number; success or another error ends the search. A taken name is
    // noticed before any content is copied.
    if (copied || copied.error().kind != Kind::Exists) return copied;
  }
  return std::unexpected(make(Kind::Exists, last));
}

Result<std::string> Root::trash(const fs::path& path) const {
  auto item = validate(path, true);
  if (!item) return std::unexpected(item.error());
  if (*item == path_) return std::unexpected(make(Kind::RootProtected, *item));
  checked();
  auto parent = open_parent(*item);
  if (!parent) return std::unexpected(parent.error());
  // A missing item is reported as an I/O error on its path, not as an unavailable Trash.
  if (auto st = stat_at(parent->first.get(), parent->second); !st) return std::unexpected(io_error(*item, st.error()));
  auto trashed = trash_at(parent->first.get(), parent->second, *item);
  if (!trashed) return std::unexpected(make(Kind::TrashUnavailable, {}, {}, trashed.error()));
  return *trashed;
}

// The source may lie anywhere, so its parent is opened as a plain path, while the destination gets
// the full checks of the root.
Result<fs::path> Root::import(const fs::path& source, const fs::path& folder) const {
  auto dest = validate(folder, true);
  if (!dest) return std::unexpected(dest.error());
  // Opened just to confirm that the destination is a folder that can be reached; the copy opens
  // its parent again after the checks.
  auto dir = open_dir(*dest);
  if (!dir) {
    if (dir.error().kind == Kind::Io && dir.error().error == std::errc::not_a_directory)
      return std::unexpected(io_error(*dest, ENOTDIR));
    return std::unexpected(dir.error());
  }
  fs::path name = source.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(make(Kind::Unsupported, {}));
  // Validating the joined path also refuses a dropped item that is itself named ".git".
  auto target = validate(*dest / name, true);
  if (!target) return std::unexpected(target.error());
  if (auto ok = ensure_not_into_itself(source, *target); !ok) return std::unexpected(ok.error());
  checked();
  auto src = open_plain_parent(source);
  if (!src) return std::unexpected(src.error());
  auto dst = open_parent(*target);
  if (!dst) return std::unexpected(dst.error());
  if (auto done = publish_at(src->first.get(), src->second, source, dst->first.get(), dst->second, *target); !done)
    return std::unexpected(done.error());
  return *target;
}

// ---- Free functions ---------------------------------------------------------

Result<void> ensure_not_into_itself(const fs::path& source, const fs::path& destination) {
  if (source.compare(destination) == 0) return std::unexpected(make(Kind::Exists, destination));
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return std::unexpected(io_error(source, errno));
  if (S_ISDIR(st.st_mode)) {
    // The source may be written through a link while the destination is already resolved, so both
    // spellings of the source are tested.
    auto canonical = real(source);
    if (!canonical) return std::unexpected(io_error(source, canonical.error()));
    if (within(destination, source) || within(destination, *canonical))
      return std::unexpected(make(Kind::IntoItself, source, destination));
  }
  return {};
}

Result<void> publish_copy(const fs::path& source, const fs::path& destination) {
  auto src = open_plain_parent(source);
  if (!src) return std::unexpected(src.error());
  auto dst = open_plain_parent(destination);
  if (!dst) return std::unexpected(dst.error());
  return publish_at(src->first.get(), src->second, source, dst->first.get(), dst->second, destination);
}

// Writes straight to the destination name without verifying or cleaning up; `publish_copy` is the
// variant that does both.
Result<void> copy_tree(const fs::path& source, const fs::path& destination) {
  auto src = open_plain_parent(source);
  if (!src) return std::unexpected(src.error());
  auto dst = open_plain_parent(destination);
  if (!dst) return std::unexpected(dst.error());
  return copy_at(src->first.get(), src->second, source, dst->first.get(), dst->second, destination);
}

Result<void> verify_tree(const fs::path& source, const fs::path& copy) {
  auto src = open_plain_parent(source);
  if (!src) return std::unexpected(src.error());
  auto dst = open_plain_parent(copy);
  if (!dst) return std::unexpected(dst.error());
  return verify_at(src->first.get(), src->second, source, dst->first.get(), dst->second, copy);
}

// Follows a link in the last component, unlike `sha256_at`, which refuses one.
Result<std::array<unsigned char, 32>> sha256_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(io_error(path, errno));
  return sha256_fd(fd.get(), path);
}

Result<std::vector<std::string>> sorted_names(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(io_error(folder, errno));
  auto names = read_names(fd.get());
  if (!names) return std::unexpected(io_error(folder, names.error()));
  std::vector<std::string> out;
  for (auto& n : *names) out.push_back(std::move(n.first));
  // Byte order, independent of the locale.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns 0 or an errno value, EEXIST when `to` is taken.
int rename_exclusive(const fs::path& from, const fs::path& to) {
  if (has_nul(from) || has_nul(to)) return EINVAL;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

std::expected<void, std::error_code> make_tree_writable(const fs::path& folder) {
  auto parent = open_plain_parent(folder);
  // Just the Io kind carries a system code; a path without a usable last name has none and is
  // reported as EINVAL.
  if (!parent) return std::unexpected(parent.error().kind == Kind::Io ? parent.error().error : sys(EINVAL));
  return writable_at(parent->first.get(), parent->second);
}

// Deletes depth first through descriptors: a link is unlinked, not entered. An entry that is
// already gone counts as removed, so a concurrent deletion is no error. The first real failure
// stops the work and leaves the rest in place.
std::expected<void, std::error_code> remove_tree_at(int dir_fd, const std::string& name) {
  auto st = stat_at(dir_fd, name);
  if (!st) {
    if (st.error() == ENOENT) return {};
    return std::unexpected(sys(st.error()));
  }
  if (!S_ISDIR(st->st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(sys(errno));
    return {};
  }
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // An unreadable folder is given owner access by name and opened once more.
  if (!fd && errno == EACCES && ::fchmodat(dir_fd, name.c_str(), (st->st_mode & 07777) | 0700, 0) == 0)
    fd = UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(sys(errno));
  // Removing children needs write and search permission on the folder. The result is ignored
  // because a failure shows up when a child cannot be removed.
  if ((st->st_mode & 0700) != 0700) (void)::fchmod(fd.get(), (st->st_mode & 07777) | 0700);
  auto names = read_names(fd.get());
  if (!names) return std::unexpected(sys(names.error()));
  for (const auto& [child, type] : *names)
    if (auto r = remove_tree_at(fd.get(), child); !r) return r;
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return std::unexpected(sys(errno));
  return {};
}

std::expected<void, std::error_code> remove_tree(const fs::path& path) {
  auto parent = open_plain_parent(path);
  if (!parent) return std::unexpected(parent.error().kind == Kind::Io ? parent.error().error : sys(EINVAL));
  return remove_tree_at(parent->first.get(), parent->second);
}

std::expected<std::string, std::string> system_trash(const fs::path& path) {
  auto parent = open_plain_parent(path);
  if (!parent) return std::unexpected(parent.error().text());
  return trash_at(parent->first.get(), parent->second, path);
}

// Collects temporaries left by interrupted copies and deletes nothing itself. Folders that cannot
// be opened or read are passed over, so the list may be incomplete.
std::vector<fs::path> stale_temps(const fs::path& root, std::time_t now) {
  std::vector<fs::path> out;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) continue;
    auto names = read_names(fd.get());
    if (!names) continue;
    for (const auto& [name, type] : *names) {
      if (name.starts_with(TEMP_PREFIX)) {
        auto st = stat_at(fd.get(), name);
        if (!st || st->st_ctim.tv_sec < 0) continue;
        // The age comes from the change time, since a copied file carries its source's
        // modification time and would look old at once. An entry qualifies after 86400 seconds,
        // one day; one dated in the future does not.
        if (now >= st->st_ctim.tv_sec && now - st->st_ctim.tv_sec >= 86400) out.push_back(folder / name);
        // A temporary folder is reported as a whole and not searched, whatever its age.
        continue;
      }
      bool dir = type == DT_DIR;
      if (type == DT_UNKNOWN)
        if (auto st = stat_at(fd.get(), name)) dir = S_ISDIR(st->st_mode);
      if (dir && !is_git_name(name)) stack.push_back(folder / name);
    }
  }
  return out;
}

}  // namespace tarnwick_core::files
