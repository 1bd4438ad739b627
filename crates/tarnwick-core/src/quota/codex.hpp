#pragma once
// Codex's rate-limit windows: the last token-count record with rate limits
// in the newest rollout that has one.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/quota/quota.hpp>

namespace tarnwick_core::quota::codex {

/// A rollout found by the walk: its modification time and path.
using FileEntry = std::pair<std::chrono::system_clock::time_point, std::filesystem::path>;

/// Every regular *.jsonl file below `folder` (links not followed); a missing
/// folder adds nothing, files that vanish are skipped, other failures fail.
std::expected<void, IoError> walk(const std::filesystem::path& folder, std::vector<FileEntry>& found);

/// The windows of the newest rollout that has any; nothing when none has.
/// Reads every file it needs whole (a `Rollouts` without memory or cap).
std::expected<std::optional<ProviderQuota>, IoError> latest_codex(const std::filesystem::path& root);

/// The quota reader's memory of the rollouts between passes: each file's
/// size and modification time when it was read, how far its whole lines
/// were read and the windows found in them. A pass reads only what a file
/// gained since (a file that shrank or changed otherwise again from its
/// start), at most `budget` bytes in all; what is left waits for the next
/// pass, and the search goes on meanwhile through the files already read.
class Rollouts {
 public:
  static constexpr std::uint64_t BUDGET = 16 * 1024 * 1024;
  explicit Rollouts(std::uint64_t budget = BUDGET) : budget_(budget) {}
  /// The windows of the newest rollout that has any, as `latest_codex`.
  std::expected<std::optional<ProviderQuota>, IoError> latest(const std::filesystem::path& root);
  /// The bytes the last pass read.
  std::uint64_t last_read() const { return last_read_; }

 private:
  struct Known {
    std::uint64_t size = 0;  ///< when last read
    std::chrono::system_clock::time_point mtime;
    std::uint64_t read_to = 0;  ///< the end of the last whole line read
    bool skip_line = false;     ///< inside a line longer than a pass may read
    bool complete = false;      ///< read to its end as it was then
    std::optional<std::vector<QuotaWindow>> windows;  ///< of the whole lines
    std::optional<std::vector<QuotaWindow>> tail;     ///< of a last line without its line feed
  };
  std::expected<void, IoError> read_more(const std::filesystem::path& path, std::uint64_t size,
                                         std::chrono::system_clock::time_point mtime, Known& known, std::uint64_t& left);
  std::map<std::filesystem::path, Known> known_;
  std::uint64_t budget_;
  std::uint64_t last_read_ = 0;
};

/// The windows of the last qualifying token-count record of one rollout.
std::expected<std::optional<std::vector<QuotaWindow>>, IoError> parse_codex_rollout(std::string_view text);

}  // namespace tarnwick_core::quota::codex
