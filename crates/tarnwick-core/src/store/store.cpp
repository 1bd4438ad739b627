#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/store/state_file.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include <fmt/format.h>

#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <platform/environment.hpp>
#include <platform/files.hpp>
#include <platform/paths.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::store {

std::mutex WRITE_LOCK;

namespace {

// ---- error texts -----------------------------------------------------------

struct ErrorRow {
  std::string_view name;
  std::string_view en;  ///< {0}: path or id, {1}: reason
  std::string_view es;
};

constexpr std::array<ErrorRow, 13> ERROR_ROWS = {{
    {"NoConfigDir", "could not determine the system configuration directory",
     "no se pudo determinar el directorio de configuración del sistema"},
    {"Io", "I/O error in {0}: {1}", "error de E/S en {0}: {1}"},
    {"Json", "invalid JSON in {0}: {1}", "JSON inválido en {0}: {1}"},
    {"NotAGitRepo", "path {0} is not a git repository (.git is missing)",
     "la ruta {0} no es un repositorio git (falta .git)"},
    {"NotADirectory", "path {0} is not a directory", "la ruta {0} no es un directorio"},
    {"DuplicateProject", "a project with id {0} already exists", "ya existe un proyecto con id {0}"},
    {"DuplicateSession", "a session with id {0} already exists", "ya existe una sesión con id {0}"},
    {"SessionNotFound", "session with id {0} does not exist", "no existe la sesión con id {0}"},
    {"ProjectNotFound", "project with id {0} does not exist", "no existe el proyecto con id {0}"},
    {"ProjectHasSessions", "project with id {0} still has sessions", "el proyecto con id {0} todavía tiene sesiones"},
    {"InvalidBackupPath", "path {0} is not a tarnwick backup (backups/state-*.json)",
     "la ruta {0} no es un backup de tarnwick (backups/state-*.json)"},
    {"DuplicateTask", "a scheduled task with id {0} already exists", "ya existe una tarea programada con id {0}"},
    {"TaskNotFound", "scheduled task with id {0} does not exist", "no existe la tarea programada con id {0}"},
}};

bool names_path(StoreErrorKind k) {
  return k == StoreErrorKind::Io || k == StoreErrorKind::Json || k == StoreErrorKind::NotAGitRepo ||
         k == StoreErrorKind::NotADirectory || k == StoreErrorKind::InvalidBackupPath;
}

StoreError json_err(const fs::path& path, std::string reason, std::optional<json::Error> parse = std::nullopt) {
  StoreError e;
  e.kind = StoreErrorKind::Json;
  e.path = path;
  e.reason = std::move(reason);
  e.parse = std::move(parse);
  return e;
}

StoreError errno_err(const fs::path& path, int err) { return io_err(path, std::error_code(err, std::generic_category())); }

// ---- small file helpers ----------------------------------------------------

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads a whole file; the errno of the failure otherwise.
std::expected<std::string, int> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  std::string bytes;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

int sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Creates `dir` and missing ancestors as private (0700) folders; existing
// folders (and links to folders) are used as they are.
std::expected<void, StoreError> make_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  fs::path built;
  for (const fs::path& part : dir) {
    built /= part;
    if (built == built.root_path()) continue;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_err(dir, errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_err(dir, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(errno_err(dir, ENOTDIR));
  return {};
}

// Flushes a folder's entries (the rename) to the device.
int sync_dir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return sync_fd(fd.get());
}

void log_error(const std::string& message) {
  if (auto logged = applog::log(applog::Level::Error, message); !logged)
    std::fprintf(stderr, "tarnwick: could not write the log: %s\n", logged.error().text().c_str());
}

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Copies the whole of `from` (from its start) into `to`; 0 or the errno.
// The kernel copies where it can, so a large state file never passes
// through our memory.
int copy_file(int from, int to) {
  off_t in_off = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(from, &in_off, to, nullptr, 1 << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    break;
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::pread(from, buf, sizeof buf, in_off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (auto written = platform::files::write_all(to, std::string_view(buf, static_cast<size_t>(n))); !written)
      return written.error().value();
    in_off += n;
  }
}

// Whether an open file holds exactly the text handed to `piece` in order,
// each piece read back from the file at its place as it comes; no more
// of either is held at once than one piece.
class SameContent {
 public:
  explicit SameContent(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) error_ = errno;
    else size_ = static_cast<std::uint64_t>(st.st_size);
  }
  void piece(std::string_view bytes) {
    if (error_ || !same_) return;
    if (at_ + bytes.size() > size_) {
      same_ = false;
      return;
    }
    buf_.resize(bytes.size());
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::pread(fd_, buf_.data() + got, bytes.size() - got, static_cast<off_t>(at_ + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
        return;
      }
      if (n == 0) {
        same_ = false;
        return;
      }
      got += static_cast<std::size_t>(n);
    }
    if (std::memcmp(buf_.data(), bytes.data(), bytes.size()) != 0) same_ = false;
    at_ += bytes.size();
  }
  /// After the last piece: whether the file held the text and nothing more.
  std::expected<bool, int> same() const {
    if (error_) return std::unexpected(error_);
    return same_ && at_ == size_;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t at_ = 0;
  bool same_ = true;
  int error_ = 0;
  std::string buf_;
};

// ---- what the process knows about files it wrote --------------------------

// One content of a file that is never rewritten in place: state files are
// replaced by rename and backups are written once, so an equal mark means
// equal bytes.
struct FileMark {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileMark&) const = default;
};

FileMark mark_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct Known {
  std::mutex lock;
  std::map<fs::path, FileMark> written;                   ///< state file -> the content this process wrote last
  std::map<fs::path, std::pair<FileMark, bool>> backups;  ///< backup -> its content, and whether it reads
  std::map<fs::path, std::uint64_t> tickets;              ///< state file -> the newest request written
};

Known& known() {
  static Known* k = new Known;  // never destroyed: writers may run while the process exits
  return *k;
}

// Whether a backup file holds a state that loads. Backups are read once per
// content: the ones this process made from a file it wrote are known good.
bool backup_reads(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_size == 0) return false;
  const FileMark mark = mark_of(st);
  {
    std::lock_guard guard(known().lock);
    auto it = known().backups.find(file);
    if (it != known().backups.end() && it->second.first == mark) return it->second.second;
  }
  const bool reads = read_state(file).has_value();
  std::lock_guard guard(known().lock);
  known().backups[file] = {mark, reads};
  return reads;
}

// Copies the old file (open as `old_fd`) to a new backup file; returns its path.
std::expected<fs::path, StoreError> write_backup(const fs::path& dir, int old_fd) {
  if (auto made = make_private_dirs(dir); !made) return std::unexpected(made.error());
  std::string stamp = backup_stamp(now_millis());
  for (std::uint64_t n = 0;; ++n) {
    fs::path candidate = dir / (n == 0 ? fmt::format("state-{}.json", stamp) : fmt::format("state-{}-{}.json", stamp, n));
    if (::access(candidate.c_str(), F_OK) == 0) continue;
    // The copy is made under a temporary name and linked to its final name
    // once complete, so a kill mid-copy never leaves a cut backup that reads
    // as one; the link also never replaces a backup made meanwhile.
    const fs::path temp = dir / fmt::format(".tmp-{}-{}", candidate.filename().string(), ::getpid());
    ::unlink(temp.c_str());
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected(errno_err(temp, errno));
    // A copy that did not reach the device is no backup: on a full disk it
    // would be an empty file that later pruning takes for a good one.
    int e = copy_file(old_fd, fd.get());
    if (e == 0) e = sync_fd(fd.get());
    fd.reset();
    if (e == 0 && ::link(temp.c_str(), candidate.c_str()) != 0) {
      e = errno;
      if (e == EEXIST) {
        ::unlink(temp.c_str());
        continue;
      }
    }
    ::unlink(temp.c_str());
    if (e != 0) return std::unexpected(errno_err(candidate, e));
    return candidate;
  }
}

// Keeps the current file (open as `old`) in backups/ under `path`'s folder.
// Returns the backup made.
std::expected<fs::path, StoreError> back_up(const fs::path& path, const Fd& old) {
  auto made = write_backup(Store::backups_dir(path), old.get());
  if (!made) return std::unexpected(made.error());
  struct stat old_st {};
  struct stat copy_st {};
  if (::fstat(old.get(), &old_st) == 0 && ::stat(made->c_str(), &copy_st) == 0) {
    std::lock_guard guard(known().lock);
    auto it = known().written.find(path);
    if (it != known().written.end() && it->second == mark_of(old_st)) known().backups[*made] = {mark_of(copy_st), true};
  }
  return std::move(*made);
}

}  // namespace

std::expected<fs::path, StoreError> write_target(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;
      return std::unexpected(errno_err(at, errno));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    fs::path to = fs::read_symlink(at, ec);
    if (ec) return std::unexpected(io_err(at, ec));
    at = to.is_absolute() ? to : (at.parent_path().empty() ? fs::path(".") : at.parent_path()) / to;
    at = at.lexically_normal();
  }
  return std::unexpected(errno_err(path, ELOOP));
}

namespace {

// The write protocol; WRITE_LOCK is held by the caller.
// `Held` is a State or a SharedState, serialised to the same bytes.
template <class Held>
std::expected<void, StoreError> write_locked(const fs::path& path, const Held& state, bool backup) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (auto made = make_private_dirs(dir); !made) return std::unexpected(made.error());
  auto target = write_target(path);
  if (!target) return std::unexpected(target.error());
  const fs::path target_dir = target->parent_path().empty() ? fs::path(".") : target->parent_path();
  if (*target != path) {
    if (auto made = make_private_dirs(target_dir); !made) return std::unexpected(made.error());
  }
  const fs::path tmp = temp_path(*target);
  // The text is made in pieces and each goes on at once (compared with the
  // current file's for the backup, then written): 5 MB of sessions are never
  // held whole beside the state they are made from.
  constexpr std::size_t PIECE = std::size_t(1) << 16;
  // With a backup asked for, the current file is kept unless it is missing
  // or already holds the new text.
  std::optional<fs::path> made_backup;
  if (backup) {
    Fd old(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (old.get() < 0 && errno != ENOENT) return std::unexpected(errno_err(path, errno));
    if (old.get() >= 0) {
      SameContent same(old.get());
      auto compared = serialise_to(state, [&](std::string_view piece) { same.piece(piece); }, PIECE);
      if (!compared) return std::unexpected(json_err(path, compared.error()));
      auto kept = same.same();
      if (!kept) return std::unexpected(errno_err(path, kept.error()));
      if (!*kept) {
        auto made = back_up(path, old);
        if (!made) return std::unexpected(made.error());
        made_backup = std::move(*made);
      }
    }
  }
  // A leftover of an earlier run of this process id goes first; the new file
  // is made afresh and never through a link.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_err(tmp, errno));
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(errno_err(tmp, errno));
  auto discard = [&](StoreError error) {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(error));
  };
  auto fail = [&](const fs::path& named, int err) { return discard(errno_err(named, err)); };
  int write_error = 0;
  auto written = serialise_to(
      state,
      [&](std::string_view piece) {
        if (write_error != 0) return;
        if (auto put = platform::files::write_all(fd.get(), piece); !put) write_error = put.error().value();
      },
      PIECE);
  if (!written) return discard(json_err(path, written.error()));
  if (write_error != 0) return fail(tmp, write_error);
  if (int e = sync_fd(fd.get()); e != 0) return fail(tmp, e);
  if (::rename(tmp.c_str(), target->c_str()) != 0) return fail(path, errno);
  if (struct stat st {}; ::fstat(fd.get(), &st) == 0) {
    std::lock_guard guard(known().lock);
    known().written[path] = mark_of(st);
  }
  // The new content is in place; a failed folder flush only risks the
  // rename after a power loss, so it is logged rather than undone.
  if (int e = sync_dir(target_dir); e != 0)
    log_error(fmt::format("could not flush the state folder {}: {}", target_dir.string(), std::strerror(e)));
  if (backup) {
    if (auto pruned = prune_backups(Store::backups_dir(path), made_backup); !pruned) {
      lang::OverrideGuard english(lang::Lang::En);
      log_error("could not prune the backups: " + pruned.error().text());
    }
  }
  return {};
}

std::expected<State, StoreError> load_or_default(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return State{};
    return std::unexpected(errno_err(path, bytes.error()));
  }
  auto parsed = parse(*bytes);
  if (!parsed) return std::unexpected(json_err(path, parsed.error().text(), parsed.error()));
  return std::move(*parsed);
}

bool has_home() {
  if (platform::environment::non_empty("HOME")) return true;
  struct passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir && *pw->pw_dir;
}

}  // namespace

// ---- StoreError ------------------------------------------------------------

StoreError io_err(const fs::path& path, std::error_code ec) {
  StoreError e;
  e.kind = StoreErrorKind::Io;
  e.path = path;
  e.io = ec;
  return e;
}

StoreError StoreError::with_id(StoreErrorKind kind, std::string_view id) {
  StoreError e;
  e.kind = kind;
  e.id = std::string(id);
  return e;
}

StoreError StoreError::with_path(StoreErrorKind kind, fs::path path) {
  StoreError e;
  e.kind = kind;
  e.path = std::move(path);
  return e;
}

std::string StoreError::text() const {
  const ErrorRow& row = ERROR_ROWS[static_cast<size_t>(kind)];
  std::string subject = names_path(kind) ? path.string() : id;
  std::string because = kind == StoreErrorKind::Io ? io.message() : reason;
  return fmt::format(fmt::runtime(platform::lang::tr(row.en, row.es)), subject, because);
}

std::string StoreError::debug_text() const {
  std::string_view name = ERROR_ROWS[static_cast<size_t>(kind)].name;
  switch (kind) {
    case StoreErrorKind::NoConfigDir:
      return std::string(name);
    case StoreErrorKind::Io:
      return fmt::format("Io {{ path: {:?}, source: {:?} }}", path.string(), io.message());
    case StoreErrorKind::Json:
      return fmt::format("Json {{ path: {:?}, source: {:?} }}", path.string(), reason);
    default:
      return fmt::format("{}({:?})", name, names_path(kind) ? path.string() : id);
  }
}

// ---- location and loading --------------------------------------------------

std::expected<fs::path, StoreError> default_path() {
  if (auto home = platform::environment::non_empty("TARNWICK_HOME")) return fs::path(*home) / "state.json";
  const auto data = platform::environment::get("XDG_DATA_HOME");
  bool data_given = data && data->starts_with('/');
  if (!data_given && !has_home()) return std::unexpected(StoreError::with_id(StoreErrorKind::NoConfigDir, ""));
  return platform::paths::application_support("tarnwick") / "state.json";
}

std::expected<State, StoreError> read_state(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(errno_err(path, bytes.error()));
  auto parsed = parse(*bytes);
  if (!parsed) return std::unexpected(json_err(path, parsed.error().text(), parsed.error()));
  return std::move(*parsed);
}

std::expected<Store, StoreError> Store::load() {
  auto path = default_path();
  if (!path) return std::unexpected(path.error());
  return load_from(std::move(*path));
}

std::expected<Store, StoreError> Store::load_from(fs::path path) {
  auto state = load_or_default(path);
  if (!state) return std::unexpected(state.error());
  Store store{std::move(path), std::move(*state)};
  store.prune_grid();
  // A loaded state is a generation of its own: a reader that kept the last
  // one it saw tells it from any other store's.
  store.touch();
  return store;
}

void Store::prune_grid() {
  auto& members = state.grid.members;
  std::erase_if(members, [&](const grid::GridMember& m) { return session(m.session_id) == nullptr; });
  if (state.grid.project) {
    bool found = std::any_of(state.projects.begin(), state.projects.end(),
                             [&](const model::Project& p) { return p.id == *state.grid.project; });
    if (!found) state.grid.project.reset();
  }
}

fs::path Store::state_dir() const { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

fs::path Store::backups_dir(const fs::path& state_path) {
  fs::path dir = state_path.parent_path().empty() ? fs::path(".") : state_path.parent_path();
  return dir / "backups";
}

// ---- writing ---------------------------------------------------------------

fs::path temp_path(const fs::path& state_file) {
  fs::path tmp = state_file;
  tmp += fmt::format(".tmp.{}", ::getpid());
  return tmp;
}

std::vector<fs::path> remove_stale_temps(const fs::path& state_file) {
  std::vector<fs::path> removed;
  auto target = write_target(state_file);
  if (!target) return removed;
  const fs::path dir = target->parent_path().empty() ? fs::path(".") : target->parent_path();
  const std::string prefix = target->filename().string() + ".tmp.";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(digits);
    if (pid <= 0) continue;
    // A writer that still runs (or runs as another user) may be between its
    // write and its rename.
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
  return removed;
}

std::uint64_t take_write_ticket() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

namespace {

// Notes that the request `ticket` reached `path`; WRITE_LOCK is held.
void note_written(const fs::path& path, std::uint64_t ticket) {
  std::lock_guard guard(known().lock);
  std::uint64_t& newest = known().tickets[path];
  newest = std::max(newest, ticket);
}

template <class Held>
std::expected<bool, StoreError> write_snapshot_of(const fs::path& path, const Held& state, bool backup,
                                                  std::uint64_t ticket) {
  std::lock_guard guard(WRITE_LOCK);
  {
    std::lock_guard known_guard(known().lock);
    auto it = known().tickets.find(path);
    if (it != known().tickets.end() && it->second > ticket) return false;
  }
  if (auto written = write_locked(path, state, backup); !written) return std::unexpected(written.error());
  note_written(path, ticket);
  return true;
}

}  // namespace

std::expected<bool, StoreError> write_snapshot(const fs::path& path, const State& state, bool backup,
                                               std::uint64_t ticket) {
  return write_snapshot_of(path, state, backup, ticket);
}

std::expected<bool, StoreError> write_snapshot(const fs::path& path, const SharedState& state, bool backup,
                                               std::uint64_t ticket) {
  return write_snapshot_of(path, state, backup, ticket);
}

namespace {

std::uint64_t next_generation() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void Store::touch() const { generation_ = content_generation_ = next_generation(); }

void Store::touch_arrangement() const { generation_ = next_generation(); }

std::expected<void, StoreError> Store::write_state(bool backup) const {
  touch();
  if (hand_off.to) {
    hand_off.to(state, backup);
    return {};
  }
  const std::uint64_t ticket = take_write_ticket();
  std::lock_guard guard(WRITE_LOCK);
  auto written = write_locked(path, state, backup);
  if (written) note_written(path, ticket);
  return written;
}

std::expected<void, StoreError> Store::apply(const std::function<std::expected<void, StoreError>(State&)>& change,
                                             bool backup) {
  State before = state;
  auto changed = change(state);
  if (changed) changed = write_state(backup);
  if (!changed) state = std::move(before);
  return changed;
}

std::expected<State, StoreError> apply_to_file(const fs::path& path,
                                               const std::function<std::expected<void, StoreError>(State&)>& change,
                                               bool backup) {
  const std::uint64_t ticket = take_write_ticket();
  std::lock_guard guard(WRITE_LOCK);
  auto current = load_or_default(path);
  if (!current) return std::unexpected(current.error());
  if (auto changed = change(*current); !changed) return std::unexpected(changed.error());
  if (auto written = write_locked(path, *current, backup); !written) return std::unexpected(written.error());
  note_written(path, ticket);
  return std::move(*current);
}

// ---- backups ---------------------------------------------------------------

std::string backup_stamp(std::int64_t unix_millis) {
  std::int64_t secs = unix_millis / 1000;
  std::int64_t ms = unix_millis % 1000;
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, ms);
}

std::pair<std::string, std::uint32_t> stamp_order_key(std::string_view stem) {
  size_t dash = stem.rfind('-');
  if (dash != std::string_view::npos) {
    std::string_view tail = stem.substr(dash + 1);
    if (tail.starts_with('+')) tail.remove_prefix(1);
    std::uint32_t n = 0;
    bool digits = !tail.empty() && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), n);
      if (ec == std::errc() && end == tail.data() + tail.size()) return {std::string(stem.substr(0, dash)), n};
    }
  }
  return {std::string(stem), 0};
}

std::expected<std::vector<std::pair<fs::path, std::string>>, StoreError> backup_files(const fs::path& dir) {
  std::vector<std::pair<fs::path, std::string>> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return found;
    return std::unexpected(io_err(dir, ec));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() < 12 || !name.starts_with("state-") || !name.ends_with(".json") || !platform::utf8::valid(name))
      continue;
    std::error_code type_ec;
    fs::file_type type = it->symlink_status(type_ec).type();
    if (type_ec) return std::unexpected(io_err(it->path(), type_ec));
    if (type != fs::file_type::regular) continue;
    found.emplace_back(dir / name, name.substr(6, name.size() - 11));
  }
  if (ec) return std::unexpected(io_err(dir, ec));
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return stamp_order_key(a.second) < stamp_order_key(b.second);
  });
  return found;
}

std::expected<void, StoreError> prune_backups(const fs::path& dir, const std::optional<fs::path>& keep) {
  auto files = backup_files(dir);
  if (!files) return std::unexpected(files.error());
  if (files->size() <= MAX_BACKUPS) return {};
  size_t excess = files->size() - MAX_BACKUPS;
  // Unreadable backups go first (oldest first), then the oldest readable
  // ones, so a run of failed saves never pushes the good copies out.
  std::vector<fs::path> readable;
  for (const auto& [file, stem] : *files) {
    if (excess == 0) break;
    if (keep && file == *keep) continue;
    if (backup_reads(file)) {
      readable.push_back(file);
      continue;
    }
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_err(file, errno));
    --excess;
  }
  for (const fs::path& file : readable) {
    if (excess == 0) break;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_err(file, errno));
    --excess;
  }
  return {};
}

std::expected<std::vector<BackupInfo>, StoreError> Store::list_backups() const {
  auto files = backup_files(backups_dir(path));
  if (!files) return std::unexpected(files.error());
  std::vector<BackupInfo> list;
  list.reserve(files->size());
  for (auto it = files->rbegin(); it != files->rend(); ++it) {
    BackupInfo info{it->first, it->second, BackupInfo::Counts{}};
    if (auto read = read_state(it->first)) info.summary = BackupInfo::Counts{read->projects.size(), read->sessions.size()};
    else info.summary = std::unexpected(read.error().text());
    list.push_back(std::move(info));
  }
  return list;
}

std::expected<void, StoreError> Store::restore_backup(const fs::path& backup) {
  auto restored = read_backup(path, backup);
  if (!restored) return std::unexpected(restored.error());
  return adopt_backup(std::move(*restored));
}

std::expected<State, StoreError> Store::read_backup(const fs::path& state_path, const fs::path& backup) {
  std::string name = backup.filename().string();
  bool named = name.size() >= 12 && name.starts_with("state-") && name.ends_with(".json") && platform::utf8::valid(name);
  if (!named || !backup.has_parent_path() || backup.parent_path() != backups_dir(state_path))
    return std::unexpected(StoreError::with_path(StoreErrorKind::InvalidBackupPath, backup));
  return read_state(backup);
}

std::expected<void, StoreError> Store::adopt_backup(State restored) {
  State old = std::exchange(state, std::move(restored));
  state.undo = old.undo;
  prune_grid();
  auto written = write_state(true);
  if (!written) state = std::move(old);
  return written;
}

}  // namespace tarnwick_core::store
