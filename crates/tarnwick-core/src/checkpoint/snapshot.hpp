#pragma once
// Backups of a session's worktree in the project's own repository: a commit
// of the whole content under refs/tarnwick/backup/<session id>/<stamp>,
// never touching the index, HEAD or a branch. Saved before an automatic
// answer types a key; never pruned.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/checkpoint/transfer.hpp>

namespace tarnwick_core::snapshot {

/// Author and committer address of backup commits.
inline constexpr std::string_view EMAIL = "backups@tarnwick.invalid";

/// One backup.
struct Snapshot {
  std::string ref_name;
  std::string commit;
  std::uint64_t stamp = 0;  ///< seconds since the epoch, raised past stamps already taken
  bool operator==(const Snapshot&) const = default;
};

/// Non-empty, ASCII letters, digits, "-" and "_" only; BadSessionId otherwise.
std::expected<void, transfer::TransferError> check_session_id(std::string_view session_id);

/// Seconds since the epoch; 0 before it.
std::uint64_t now_epoch();

/// "<ref> <commit>" into a Snapshot; Git(UnexpectedOutput) with the line otherwise.
std::expected<Snapshot, transfer::TransferError> parse_line(std::string_view line);

/// The session's backups, newest first.
std::expected<std::vector<Snapshot>, transfer::TransferError> list(const std::filesystem::path& worktree,
                                                                   std::string_view session_id);

/// Creates the first free ref of the session from stamp `first`; (ref, stamp).
std::expected<std::pair<std::string, std::uint64_t>, transfer::TransferError> create_ref(
    const std::filesystem::path& worktree, std::string_view session_id, std::string_view commit, std::uint64_t first);

/// Saves a backup of the worktree's whole content (HEAD as parent when there
/// is one); nothing when it equals the newest backup.
std::expected<std::optional<Snapshot>, transfer::TransferError> save(const std::filesystem::path& worktree,
                                                                     std::string_view session_id);

/// Puts the worktree back to the session's backup `ref_name` after saving
/// the present state; the backup of that state (nothing when it equalled the
/// newest). A name not among the session's backups restores nothing.
std::expected<std::optional<Snapshot>, transfer::TransferError> restore(const std::filesystem::path& worktree,
                                                                        std::string_view session_id,
                                                                        std::string_view ref_name);

}  // namespace tarnwick_core::snapshot
