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
#include <vector>

#include <platform/worker.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::store {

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
/// a pointer. Its destructor writes what is still queued first.
class StateWriter {
 public:
  /// Starts the thread for the state file `path`. `wake` runs on the
  /// thread after a failure was queued, so the window takes it in its next
  /// frame. When the thread cannot start, `save` writes at once instead.
  explicit StateWriter(fs::path path, std::function<void()> wake = {});
  ~StateWriter();
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  /// Queues `state` and returns without touching the disk. A snapshot that
  /// is still waiting is replaced by this one, which then also stands for its
  /// kinds and its backup. A write asked for later elsewhere in the process
  /// (`Store::write_state`) is never overwritten by this one.
  void save(State state, bool backup, SaveKinds kinds);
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
  struct Snapshot {
    State state;
    bool backup = false;
    SaveKinds kinds = 0;
    std::uint64_t ticket = 0;
  };
  void run();
  void write(Snapshot& snapshot);

  fs::path path_;
  std::function<void()> wake_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::optional<Snapshot> waiting_;
  bool writing_ = false;
  bool stopping_ = false;
  std::vector<SaveFailure> failures_;
  std::optional<platform::worker::Worker> thread_;
};

}  // namespace tarnwick_core::store
