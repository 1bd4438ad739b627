#pragma once
// The state file's writer thread. The window hands it a snapshot of the
// state and goes on with its frame; the thread writes the newest snapshot as
// `Store::write_state` does (temporary file, flush, rename, folder flush), so
// a burst of saves costs one write and no frame waits on the disk.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <platform/worker.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::store {

/// How far below its creator's priority the writer thread runs (nice steps).
inline constexpr int WRITER_NICE = 10;

/// What a save was for: bits the caller chooses. A failed write carries the
/// bits of every save it stood for.
using SaveKinds = std::uint32_t;

/// A write that failed, and the saves it stood for.
struct SaveFailure {
  SaveKinds kinds = 0;
  StoreError error;
  bool operator==(const SaveFailure&) const = default;
};

/// One thread, "tarnwick-state-writer", writing snapshots of one state file
/// in the order they were asked for. Not copyable or movable: own it through
/// a pointer. Its destructor writes what is still queued first, and tries
/// once more a last write that failed, so a change is not lost at quitting.
///
/// The writer keeps two copies of the state: the one last handed over (on
/// the caller's side) and the one it writes (on its thread). A save copies
/// only the members of the state that changed since the last save, so a
/// change of the selection copies the layout, not 5,000 sessions. The two
/// copies share their project and session rows: a row that changed is copied
/// once, and both point at it, so 5,000 sessions are held once, not twice.
class StateWriter {
 public:
  /// Starts the thread for the state file `path`, whose content is
  /// `current`. `wake` runs on the thread after a failure was queued, so
  /// the window takes it in its next frame. When the thread cannot start,
  /// `save` writes at once instead.
  StateWriter(fs::path path, const State& current, std::function<void()> wake = {});
  ~StateWriter();
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  /// Queues `state` as it stands now and returns without touching the disk.
  /// A snapshot that is still waiting is taken into this one, which then also
  /// stands for its kinds and its backup. A write asked for later elsewhere
  /// in the process (a job's) is never overwritten by this one whole: when it
  /// reached the file first, the members this writer has not yet put on disk
  /// are put onto the file's content, and the others stay as that write left them.
  void save(const State& state, bool backup, SaveKinds kinds);
  /// `save` for a state of which only the arrangement (layout, grid and
  /// interface state) may differ from the one last handed over, as the
  /// caller knows from the store's generation: only those three members are
  /// compared, so a click does not walk 5,000 sessions. A change elsewhere
  /// goes to the file with the next `save`.
  void save_arrangement(const State& state, SaveKinds kinds);
  /// The failures since the last call, oldest first. Never waits on a write.
  std::vector<SaveFailure> take_failures();
  /// Whether nothing is queued or being written.
  bool idle() const;
  /// Whether a snapshot is being written now (saves asked for meanwhile wait).
  bool writing() const;
  /// Blocks until everything queued so far has been written or has failed
  /// (for quitting and tests; never from a frame).
  void flush();

 private:
  /// A row shared by the two copies, never changed in place.
  template <typename T>
  using Row = std::shared_ptr<const T>;
  /// Rows of a list that changed in place: (index, the row now).
  template <typename T>
  using Edits = std::vector<std::pair<std::size_t, Row<T>>>;
  /// The members of the state that changed, and what the save was for. A
  /// list of projects or sessions that kept its length goes across as the
  /// rows that differ, applied after the whole list when there is one.
  struct Change {
    std::optional<std::vector<Row<model::Project>>> projects;
    Edits<model::Project> project_edits;
    std::optional<std::vector<Row<model::Session>>> sessions;
    Edits<model::Session> session_edits;
    std::optional<settings::Settings> settings;
    std::optional<layout::PanelWidths> layout;
    std::optional<grid::Grid> grid;
    std::optional<ui_state::UiState> ui;
    std::optional<undo::UndoLog> undo;
    std::optional<explorer_state::ExplorerState> explorer;
    std::optional<std::vector<model::ScheduledTask>> scheduled;
    bool backup = false;
    SaveKinds kinds = 0;
    std::uint64_t ticket = 0;
    /// Takes the later change `next` into this one.
    void absorb(Change&& next);
    /// Puts the changed members into `state`.
    void apply_to(SharedState& state);
    /// One bit per member the change holds, in declaration order.
    std::uint32_t members() const;
  };
  /// Puts the members of `written_` marked in `owed_` onto the file's content.
  std::expected<bool, StoreError> write_owed(bool backup);
  void run();
  void write(Change& change);
  /// Queues `next` for the thread (or writes it at once without one).
  void queue(Change&& next, bool backup, SaveKinds kinds);

  fs::path path_;
  SharedState sent_;     ///< the state as the caller last handed it over (the caller's thread)
  SharedState written_;  ///< the state the thread writes (the writer's thread)
  std::function<void()> wake_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::optional<Change> waiting_;
  bool writing_ = false;
  bool stopping_ = false;
  std::vector<SaveFailure> failures_;
  /// The last write failed: `written_` holds what the file lacks (with a
  /// backup asked for when `retry_backup_`).
  bool last_failed_ = false;
  bool retry_backup_ = false;
  /// The members of `written_` that the file may lack (the writer's thread).
  std::uint32_t owed_ = 0;
  std::optional<platform::worker::Worker> thread_;
};

}  // namespace tarnwick_core::store
