#pragma once
// The desktop program's durable state: one state.json in the state folder,
// loaded once, changed in memory and rewritten whole and atomically (temporary
// file, flush to the device, rename, flush of the folder), with the previous
// content kept in backups/ (the 20 newest) for changes of content.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <tarnwick_core/store/state.hpp>

namespace tarnwick_core::store {

namespace fs = std::filesystem;

/// The kinds of StoreError, in declared order.
enum class StoreErrorKind {
  NoConfigDir,
  Io,
  Json,
  NotAGitRepo,
  NotADirectory,
  DuplicateProject,
  DuplicateSession,
  SessionNotFound,
  ProjectNotFound,
  ProjectHasSessions,
  InvalidBackupPath,
  DuplicateTask,
  TaskNotFound,
};

/// The error of every store operation.
struct StoreError {
  StoreErrorKind kind = StoreErrorKind::Io;
  fs::path path;                     ///< Io, Json, NotAGitRepo, NotADirectory, InvalidBackupPath
  std::string id;                    ///< the id variants
  std::error_code io;                ///< Io: the operating system's error
  std::string reason;                ///< Json: the reader's text ("... at line l column c") or the writer's
  std::optional<json::Error> parse;  ///< Json from reading: message, line and column

  /// An error that names an identifier (DuplicateProject, SessionNotFound, ...).
  static StoreError with_id(StoreErrorKind kind, std::string_view id);
  /// An error that names a path (NotAGitRepo, NotADirectory, InvalidBackupPath).
  static StoreError with_path(StoreErrorKind kind, fs::path path);

  /// The lower-case phrase in the interface language, e.g.
  /// "I/O error in <path>: <reason>" / "error de E/S en <path>: <reason>".
  std::string text() const;
  /// The variant name with its payload, e.g. `ProjectNotFound("p1")`.
  std::string debug_text() const;
  bool operator==(const StoreError&) const = default;
};

/// `StoreError::Io` for `path`.
StoreError io_err(const fs::path& path, std::error_code ec);

/// Serialises every write of a state file in this process.
extern std::mutex WRITE_LOCK;

/// Backups kept after each write with a backup.
inline constexpr std::size_t MAX_BACKUPS = 20;

/// One entry of the backup list.
struct BackupInfo {
  /// Projects and sessions that a readable backup holds.
  struct Counts {
    std::size_t projects = 0;
    std::size_t sessions = 0;
    bool operator==(const Counts&) const = default;
  };
  fs::path path;
  std::string stamp;  ///< the stem, e.g. "20250304T050607.089-2"
  std::expected<Counts, std::string> summary;  ///< or the read error's text
  bool operator==(const BackupInfo&) const = default;
};

/// The path of state.json: $TARNWICK_HOME/state.json when TARNWICK_HOME is
/// set and not empty (used as given), else state.json in the "tarnwick"
/// application-support folder. NoConfigDir when there is no home folder.
std::expected<fs::path, StoreError> default_path();

/// Reads and parses a state file: Io (a missing file included) or Json.
std::expected<State, StoreError> read_state(const fs::path& path);

/// The backups in `dir` as (path, stem), oldest first. A missing folder is
/// an empty list; only regular files "state-<stem>.json" with a stem count.
std::expected<std::vector<std::pair<fs::path, std::string>>, StoreError> backup_files(const fs::path& dir);

/// Sort key of a backup stem: (text before the last "-", the u32 after it)
/// when that tail is a number, else (the whole stem, 0).
std::pair<std::string, std::uint32_t> stamp_order_key(std::string_view stem);

/// Deletes backups beyond 20, never `keep`: first the ones that do not load
/// (empty, cut short, not a state), oldest first, then the oldest of the rest.
std::expected<void, StoreError> prune_backups(const fs::path& dir, const std::optional<fs::path>& keep);

/// The backup stem for a UTC time in milliseconds since 1970: "YYYYMMDDTHHMMSS.mmm".
std::string backup_stamp(std::int64_t unix_millis);

/// The temporary file through which this process writes `state_file`
/// ("state.json.tmp.<pid>" beside it), so that two processes never write
/// through one name. Removed again when a write fails.
fs::path temp_path(const fs::path& state_file);

/// A place in the order of write requests: a later request has a larger
/// ticket. Every write of a state file takes one when it is asked for.
std::uint64_t take_write_ticket();

/// Writes a snapshot of the state taken when `ticket` was, as
/// `Store::write_state` does, unless a write asked for later (a larger
/// ticket) has already reached `path`: then nothing is written and the
/// answer is false. Io or Json on failure.
std::expected<bool, StoreError> write_snapshot(const fs::path& path, const State& state, bool backup,
                                               std::uint64_t ticket);
/// `write_snapshot` for a state held as shared rows (the same bytes).
std::expected<bool, StoreError> write_snapshot(const fs::path& path, const SharedState& state, bool backup,
                                               std::uint64_t ticket);

/// Where the owner of a store sends its writes instead of writing itself
/// (the window's writer thread). Belongs to the owner, not to the content: a
/// copy of a store has none and writes for itself, an assignment keeps the
/// target's, and a move carries it along.
struct WriteHandOff {
  /// Takes the state as it stands and whether the write keeps a backup; it
  /// returns at once and reports a failed write in its own way.
  std::function<void(const State&, bool backup)> to;

  WriteHandOff() = default;
  WriteHandOff(const WriteHandOff&) {}
  WriteHandOff(WriteHandOff&&) noexcept = default;
  WriteHandOff& operator=(const WriteHandOff&) { return *this; }
  WriteHandOff& operator=(WriteHandOff&& other) noexcept {
    if (other.to) to = std::move(other.to);
    return *this;
  }
};

/// A state file and the whole state it holds. Copies are independent. One
/// owner per value; writes from every value go through WRITE_LOCK.
struct Store {
  fs::path path;  ///< state.json
  State state;
  /// Set by the window for its own copy: `write_state` hands the state over
  /// and returns, and the write follows on another thread.
  WriteHandOff hand_off;

  Store() = default;
  Store(fs::path path, State state) : path(std::move(path)), state(std::move(state)) {}

  /// A number made new by every change through this store's operations and
  /// by every write (each change of the state ends in one; a change made on
  /// `state` directly and not written calls `touch`). Numbers are unique in
  /// the process, so whoever kept the last one sees whether anything may
  /// have changed since, in this store or in another assigned over it.
  std::uint64_t generation() const { return generation_; }
  /// The generation of the last change of anything but the arrangement (the
  /// layout, grid and interface state): what the sessions and projects a
  /// reader lists may follow from.
  std::uint64_t content_generation() const { return content_generation_; }
  /// Marks `state` as changed.
  void touch() const;
  /// Marks a change of the arrangement alone: a new `generation`, while
  /// `content_generation` stays.
  void touch_arrangement() const;

  /// Loads from `default_path()`. A missing file gives the default state;
  /// a damaged file gives Json (with line and column) and is left untouched.
  /// Never writes. The loaded store has a generation of its own.
  static std::expected<Store, StoreError> load();
  /// `load` for an explicit state.json path.
  static std::expected<Store, StoreError> load_from(fs::path path);

  /// Persists `state` to `path` atomically; with `backup`, the previous bytes
  /// (when they differ) go to a new file in backups/ first, and backups are
  /// pruned to 20 afterwards. Io or Json on failure; the old file is then
  /// whole and a failed backup leaves no file. When `path` is a symbolic
  /// link, the file it leads to is replaced (in that file's folder) and the
  /// link stays.
  /// With a hand-off set, the state goes to it and the answer is success;
  /// the write and its failure follow there.
  std::expected<void, StoreError> write_state(bool backup) const;

  /// Drops grid members of missing sessions and a grid project that is gone.
  void prune_grid();
  /// The folder of `path` ("." when it has none).
  fs::path state_dir() const;
  /// "backups" beside the state file `state_path`.
  static fs::path backups_dir(const fs::path& state_path);
  /// Every backup of this store, newest first; unreadable ones carry their error.
  std::expected<std::vector<BackupInfo>, StoreError> list_backups() const;
  /// Replaces the state by a backup of this store (keeping the current undo
  /// log) and writes it with a backup of the current file. InvalidBackupPath,
  /// Io or Json; nothing changes on failure.
  std::expected<void, StoreError> restore_backup(const fs::path& backup);
  /// The state a backup of the store at `state_path` holds, checked and read
  /// as `restore_backup` does (InvalidBackupPath, Io or Json). Touches no
  /// store, so it may run on any thread.
  static std::expected<State, StoreError> read_backup(const fs::path& state_path, const fs::path& backup);
  /// The second half of `restore_backup`: `restored` becomes the state,
  /// keeping the current undo log, and is written with a backup of the
  /// current file; the old state comes back if the write fails.
  std::expected<void, StoreError> adopt_backup(State restored);

  // ---- lookups -----------------------------------------------------------
  /// The session with this id, or null.
  const model::Session* session(std::string_view id) const;
  /// The sessions of a project, in stored order.
  std::vector<const model::Session*> sessions(std::string_view project_id) const;
  /// `sessions(p.id)` for every project `p` of `state.projects`, in one pass
  /// over the sessions: one list per project, in the projects' order (a
  /// session whose project is gone is in none).
  std::vector<std::vector<const model::Session*>> sessions_by_project() const;
  /// A copy of the stored panel layout.
  layout::PanelWidths layout() const { return state.layout; }

  // ---- changes in memory only (the caller writes) -------------------------
  /// Appends a project whose folder exists (plain) or holds ".git" (git).
  std::expected<void, StoreError> add_project(model::Project project);
  std::expected<void, StoreError> add_session(model::Session session);
  std::expected<void, StoreError> update_session(model::Session session);
  /// Removes the session and its grid cards; returns it.
  std::expected<model::Session, StoreError> remove_session(std::string_view id);
  std::expected<void, StoreError> add_task(model::ScheduledTask task);
  std::expected<void, StoreError> update_task(model::ScheduledTask task);
  std::expected<model::ScheduledTask, StoreError> remove_task(std::string_view id);
  /// Appends a run to the task's history and keeps the newest 20.
  std::expected<void, StoreError> record_run(std::string_view task_id, model::TaskRun run);

  // ---- changes written at once; the old value comes back if the write fails
  std::expected<void, StoreError> set_project_icon(std::string_view id, std::optional<fs::path> icon);
  std::expected<void, StoreError> set_project_color(std::string_view id,
                                                    std::optional<project_color::ProjectColor> color);
  std::expected<void, StoreError> set_project_hidden(std::string_view id, bool hidden);
  std::expected<void, StoreError> set_project_kb_docs_agent(std::string_view id, std::optional<model::Agent> agent);
  std::expected<void, StoreError> set_project_scripts(std::string_view id,
                                                      std::optional<scripts::ScriptsOverride> scripts);
  std::expected<void, StoreError> set_project_scripts_trust(std::string_view id, std::optional<std::string> hash);
  /// Replaces one field of a project (e.g. `&Project::plugins_trust`), written with a backup.
  template <typename T>
  std::expected<void, StoreError> replace_project_field(std::string_view id, T model::Project::*field, T value) {
    return swap_project_field(id, field, std::move(value), true);
  }
  /// The project's session order (no backup).
  std::expected<void, StoreError> save_session_order(std::string_view id, std::vector<std::string> order);
  /// Moves a project to the gap before position `to` (the end when beyond);
  /// writes nothing when the order would not change.
  std::expected<void, StoreError> move_project(std::string_view id, std::size_t to);
  /// Removes a project without sessions, with its scheduled tasks and grid filter.
  std::expected<model::Project, StoreError> remove_project(std::string_view id);
  std::expected<void, StoreError> save_layout(layout::PanelWidths layout);
  std::expected<void, StoreError> save_grid(grid::Grid grid);
  std::expected<void, StoreError> save_undo(undo::UndoLog undo);
  std::expected<void, StoreError> save_explorer(explorer_state::ExplorerState explorer);

  /// A change of any shape, applied to this store and written at once. When
  /// `change` refuses or the write fails, the state is put back as it was.
  std::expected<void, StoreError> apply(const std::function<std::expected<void, StoreError>(State&)>& change,
                                        bool backup);

 private:
  mutable std::uint64_t generation_ = 0;
  mutable std::uint64_t content_generation_ = 0;
  template <typename T>
  std::expected<void, StoreError> swap_project_field(std::string_view id, T model::Project::*field, T value,
                                                     bool backup);
  template <typename T>
  std::expected<void, StoreError> swap_state_field(T State::*field, T value);
  model::Project* find_project(std::string_view id);
};

/// Where a store's projects and sessions lay, and at which content
/// generation, when a reader made something of them: what it made stands
/// while the mark does, and is made again only after a change of content
/// (or a move of either list in memory). A store that never had a
/// generation (0: made by hand and not yet changed through its calls)
/// never stands, so its reader always looks again.
struct ContentMark {
  std::uint64_t generation = 0;
  const model::Project* projects = nullptr;
  std::size_t project_count = 0;
  const model::Session* sessions = nullptr;
  std::size_t session_count = 0;

  static ContentMark of(const Store& store) {
    const State& s = store.state;
    return {store.content_generation(), s.projects.data(), s.projects.size(), s.sessions.data(), s.sessions.size()};
  }
  /// Whether `store` is as it was when this mark was taken of it.
  bool stands_for(const Store& store) const { return generation != 0 && *this == of(store); }
  bool operator==(const ContentMark&) const = default;
};

/// For background jobs: applies `change` to the state file's current content
/// (not to a copy taken earlier) and writes the result, all under
/// WRITE_LOCK, so changes that others wrote meanwhile are kept. A missing
/// file starts from the default state; a damaged one is refused (Json) and
/// left untouched. Returns the state as written. The job then hands the same
/// change to the window, which applies it to its copy with `Store::apply`.
std::expected<State, StoreError> apply_to_file(const fs::path& path,
                                               const std::function<std::expected<void, StoreError>(State&)>& change,
                                               bool backup);

// ---- template bodies -------------------------------------------------------

template <typename T>
std::expected<void, StoreError> Store::swap_project_field(std::string_view id, T model::Project::*field, T value,
                                                          bool backup) {
  model::Project* project = find_project(id);
  if (!project) return std::unexpected(StoreError::with_id(StoreErrorKind::ProjectNotFound, id));
  T previous = std::exchange(project->*field, std::move(value));
  auto written = write_state(backup);
  if (!written) {
    if (model::Project* again = find_project(id)) again->*field = std::move(previous);
    return written;
  }
  return {};
}

template <typename T>
std::expected<void, StoreError> Store::swap_state_field(T State::*field, T value) {
  std::swap(state.*field, value);
  auto written = write_state(false);
  if (!written) std::swap(state.*field, value);
  return written;
}

}  // namespace tarnwick_core::store
