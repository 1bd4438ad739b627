#pragma once
// Checkpoints of a session folder in the session's own bare "shadow"
// repository (<state>/checkpoints/<session id>.git): parentless commits of the
// whole folder under refs/checkpoints/<20-digit number>, the newest 50 kept.
// The project's repository is never touched.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/host/git.hpp>

namespace tarnwick_core::checkpoint {

namespace fs = std::filesystem;
using git::GitError;

/// How many checkpoints a session keeps.
inline constexpr std::size_t KEEP = 50;
/// Author and committer address of checkpoint commits.
inline constexpr std::string_view EMAIL = "checkpoints@tarnwick.invalid";

/// Numbers the temporary indexes of `Shadow::diff` in this process.
extern std::atomic<std::uint64_t> READ_INDEX;

/// One checkpoint.
struct Checkpoint {
  std::string commit;       ///< full commit id
  std::string tree;         ///< its root tree id
  std::uint64_t number = 0; ///< also the last component of its ref
  std::int64_t time = 0;    ///< commit time, seconds since the epoch (UTC)
  bool operator==(const Checkpoint&) const = default;
};

/// `base`/checkpoints/<session id>.git, after checking that the id is a safe
/// folder name (ASCII letters, digits, "-" and "_"); InvalidInput otherwise.
/// Creates nothing.
std::expected<fs::path, GitError> shadow_dir(const fs::path& base, std::string_view session_id);

/// "refs/checkpoints/" and the number in 20 zero-padded digits.
std::string ref_name(std::uint64_t number);
/// The commit message: "checkpoint " and the local time in RFC 3339 form with
/// its UTC offset (fraction only when not zero, in 3, 6 or 9 digits).
std::string message_for(std::chrono::system_clock::time_point t);
/// One line of the listing: "<ref> <commit> <tree> <unix time>";
/// UnexpectedOutput with the line when it does not parse.
std::expected<Checkpoint, GitError> parse_ref_line(std::string_view line);

/// The handle on one session's shadow repository.
struct Shadow {
  fs::path git_dir;    ///< the shadow repository folder (from `shadow_dir`)
  fs::path work_tree;  ///< the session folder whose content is recorded
  bool operator==(const Shadow&) const = default;

  /// Takes a checkpoint of the work tree, making the repository on first
  /// use; none when the content equals the newest checkpoint's. Older
  /// checkpoints past the newest 50 are deleted (a failure there is returned
  /// although the new checkpoint exists).
  std::expected<std::optional<Checkpoint>, GitError> snapshot() const;
  /// All checkpoints, oldest first; empty when the repository does not exist.
  std::expected<std::vector<Checkpoint>, GitError> list() const;

  /// The unified diff from checkpoint `from` to checkpoint `to`, or to the
  /// folder's present content when `to` is absent (built in a temporary
  /// index made next to the shadow index, which stays untouched). Git's
  /// output unchanged, possibly empty; `check_snapshot`'s errors for bad ids.
  std::expected<std::string, GitError> diff(std::string_view from, const std::optional<std::string>& to) const;
  /// Nothing when `commit` is the full id of one of this session's
  /// checkpoints; InvalidInput naming what is wrong otherwise.
  std::expected<void, GitError> check_snapshot(std::string_view commit) const;

  /// Runs git on this repository with the given index file and extra
  /// variables; its standard output.
  std::expected<std::string, GitError> git_at(const fs::path& index, const std::vector<std::string>& args,
                                              const std::vector<std::pair<std::string, std::string>>& env = {}) const;
  /// `git_at` with the shadow index.
  std::expected<std::string, GitError> git(const std::vector<std::string>& args) const;
  /// Stages the whole work tree into the index and writes its tree; the tree id.
  std::expected<std::string, GitError> write_tree_with(const fs::path& index) const;
  /// Deletes the oldest of `existing` so that 50 remain with the new one,
  /// then the objects nobody reaches.
  std::expected<void, GitError> prune(const std::vector<Checkpoint>& existing) const;
};

}  // namespace tarnwick_core::checkpoint
