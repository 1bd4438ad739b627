#pragma once
// Codex's rate-limit windows: the last token-count record with rate limits
// in the newest rollout that has one.

#include <chrono>
#include <expected>
#include <filesystem>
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
std::expected<std::optional<ProviderQuota>, IoError> latest_codex(const std::filesystem::path& root);

/// The windows of the last qualifying token-count record of one rollout.
std::expected<std::optional<std::vector<QuotaWindow>>, IoError> parse_codex_rollout(std::string_view text);

}  // namespace tarnwick_core::quota::codex
