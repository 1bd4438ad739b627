#pragma once
// The Restore dialog: the state backups, listed on a job when it opens, one
// chosen, a confirmation, and the restore that brings the window in line
// with the restored state.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::restore {

/// A backup name "YYYYMMDDTHHMMSS[.mmm][-n]" as "YYYY-MM-DD HH:MM:SS UTC";
/// any other text unchanged.
std::string format_stamp(std::string_view name);

/// The backups, newest first, or the listing's failure text.
using Listing = std::variant<std::vector<tarnwick_core::store::BackupInfo>, std::string>;

/// What the body reports: restore the backup at `path`, or cancel.
struct RestoreEvent {
  enum class Kind { Restore, Cancel };
  Kind kind = Kind::Cancel;
  std::filesystem::path path;
};

/// What a restore job answers: the restored state, or the failure text
/// "Could not restore the backup: <error>" (already logged).
using Restored = std::expected<tarnwick_core::store::State, std::string>;

/// A restore in flight: the backup it restores and its job.
struct Restoring {
  std::filesystem::path backup;
  platform::window::task::Task<Restored> job;
};

/// The dialog's state.
struct RestoreDialog {
  std::optional<platform::window::task::Task<Listing>> loading;  ///< the listing job, until it answered
  Listing list = std::string();
  std::optional<std::size_t> selected;
  std::optional<std::string> error;
  bool confirming = false;
  std::optional<Restoring> restoring;  ///< the restore job, until it answered; the buttons wait for it
};

/// The listing as the dialog shows it: the store's list, or "Could not read
/// the backups: <error>" (logged in English).
Listing list_backups(const std::filesystem::path& state_path);

/// Restores `backup` over a state file that cannot be loaded (the window
/// has no Workspace then): the damaged file is kept as a new backup first,
/// and the restored state keeps a fresh undo log. Logs the outcome; gives
/// the state written, or fails with "Could not restore the backup: <error>".
/// Reads and writes the disk: it runs on a job.
Restored restore_unreadable(const std::filesystem::path& state_path, const std::filesystem::path& backup);

/// Reads the backup of the store at `state_path` for a restore; a failure
/// is logged and given as "Could not restore the backup: <error>". Runs on a job.
Restored read_for_restore(const std::filesystem::path& state_path, const std::filesystem::path& backup);

/// Logs a failed restore and gives its text, "Could not restore the backup: <error>".
std::string restore_failed(const std::string& error);

/// Starts `job` for a restore of `backup` on a thread named "backup-restore";
/// when no thread can be had, the job runs here and its answer is returned.
std::variant<Restoring, Restored> start_restore(const std::filesystem::path& backup, std::function<Restored()> job);

/// The restore job's answer once it came: the state, or the failure text.
std::optional<Restored> poll_restore(Restoring& restoring);

/// The list step or the confirmation step; changes `selected`, `confirming`
/// and `error` in place.
std::optional<RestoreEvent> show(RestoreDialog& dialog);

}  // namespace tarnwick::restore
