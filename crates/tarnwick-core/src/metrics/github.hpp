#pragma once
// GitHub as the `gh` command line sees it: the account it is signed in with
// and the pull request of a branch with a summary of its checks. No token is
// held here; every question is one run of `gh`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <tarnwick_core/metrics/metrics.hpp>

namespace tarnwick_core::metrics::github {

/// The status checks of a pull request.
struct CheckCounts {
  std::uint32_t passed = 0, failed = 0, pending = 0;
  bool operator==(const CheckCounts&) const = default;
};

/// The pull request of a branch.
struct PrInfo {
  std::uint64_t number = 0;
  std::string title;
  std::string state;  ///< as gh gives it ("OPEN", …)
  std::string url;
  bool is_draft = false;
  CheckCounts checks;
  bool operator==(const PrInfo&) const = default;
};

/// The active account in the text of "gh auth status".
std::expected<std::string, MetricsError> parse_auth_account(std::string_view text);

/// The account gh is signed in with ("gh auth status").
std::expected<std::string, MetricsError> auth_account();

/// The checks of a "statusCheckRollup" value: null counts nothing, a value
/// that is not a list is an error.
std::expected<CheckCounts, MetricsError> checks(const nlohmann::json& rollup);

/// The pull request in the JSON that "gh pr view --json …" printed.
std::expected<PrInfo, MetricsError> parse_pr_view(std::string_view text);

/// The pull request of `branch`, asked in `worktree`; none when the branch
/// has no pull request.
std::expected<std::optional<PrInfo>, MetricsError> pr_for_branch(const std::filesystem::path& worktree,
                                                                 const std::string& branch);

}  // namespace tarnwick_core::metrics::github
