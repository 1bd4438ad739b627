#pragma once
// Claude's rate-limit windows, from the status-line JSON that Tarnwick's
// status-line script keeps in the quota file, and the wrapper's error file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/quota/quota.hpp>

namespace tarnwick_core::quota::claude {

/// The quota file's windows; nothing when the file is missing or holds none.
std::expected<std::optional<ProviderQuota>, IoError> read_claude(const std::filesystem::path& quota_file);

/// The "rate_limits" windows of one status-line JSON text, sorted by name.
std::expected<std::optional<std::vector<QuotaWindow>>, IoError> parse_claude(std::string_view text);

/// The error file's text, trimmed (present even when empty); nothing when missing.
std::expected<std::optional<std::string>, IoError> read_wrapper_error(const std::filesystem::path& error_file);

}  // namespace tarnwick_core::quota::claude
