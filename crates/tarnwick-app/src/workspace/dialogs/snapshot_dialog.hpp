#pragma once
// The Backups dialog of one session: its backups listed on a job, newest
// first, and the one the user confirms restored on another job (the present
// state is saved first). The dialog never waits for git.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_core/checkpoint/snapshot.hpp>

namespace tarnwick::snapshot_dialog {

using tarnwick_core::snapshot::Snapshot;
using ListResult = std::expected<std::vector<Snapshot>, std::string>;
using RestoreResult = std::expected<std::optional<Snapshot>, std::string>;

/// Where the dialog is: listing, showing the list, asking to confirm a
/// chosen backup, or restoring it.
struct Loading {
  platform::window::task::Task<ListResult> job;
};
struct Idle {};
struct Confirm {
  Snapshot chosen;
};
struct Restoring {
  platform::window::task::Task<RestoreResult> job;
};
using Phase = std::variant<Loading, Idle, Confirm, Restoring>;

/// What the user did in a frame.
struct Close {
  bool operator==(const Close&) const = default;
};
struct Restore {
  Snapshot chosen;
  bool operator==(const Restore&) const = default;
};
using SnapshotEvent = std::variant<Close, Restore>;

/// What a finished job came to.
struct ListFailed {
  std::string text;
};
struct Restored {
  std::optional<Snapshot> safety;
};
struct RestoreFailed {
  std::string text;
};
using Finished = std::variant<ListFailed, Restored, RestoreFailed>;

/// The dialog's state.
struct SnapshotDialog {
  std::string session_id;
  std::filesystem::path worktree;
  std::vector<Snapshot> backups;  ///< newest first; empty until listed
  std::optional<std::string> error;
  Phase phase = Idle{};

  /// A dialog listing the session's backups on "tarnwick-backup-list".
  static std::expected<SnapshotDialog, platform::window::task::SpawnError> start(std::string session_id,
                                                                                 std::filesystem::path worktree);
  /// Starts restoring `chosen` on "tarnwick-backup-restore"; the phase stays
  /// as it was when the thread does not start.
  std::expected<void, platform::window::task::SpawnError> start_restore(const Snapshot& chosen);
  /// Takes a finished job's result without waiting.
  std::optional<Finished> poll();
  /// Listing or restoring.
  bool busy() const;
};

/// The local date and time of a stamp ("%Y-%m-%d %H:%M:%S"); a stamp past
/// any calendar date as its number.
std::string row_text(std::uint64_t stamp);

/// Draws the dialog's body for this frame; at most one event. `close` is
/// the host's close request (Escape or the backdrop), a Close while idle.
std::optional<SnapshotEvent> show(SnapshotDialog& dialog, bool close);

}  // namespace tarnwick::snapshot_dialog
