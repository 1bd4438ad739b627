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
#include <variant>
#include <vector>

#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/review/review_merge.hpp>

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

/// Everything opening a pull request needs, as the user reviewed it.
struct PrRequest {
  std::filesystem::path worktree;  ///< the session's folder; gh runs here
  std::filesystem::path repo;      ///< the project checkout; guards, address and push run here
  std::string head;                ///< the reviewed session head
  std::string push_url;            ///< origin's push address the user saw
  std::string base;
  std::string title;
  std::string body;                ///< may be empty
  bool has_worktree = false;
  bool operator==(const PrRequest&) const = default;
};

/// Why a pull request is refused before anything runs.
struct PrRefusal {
  enum class Kind { NotOnBranch, ProtectedBranch, BaseIsSessionBranch, EmptyBase, EmptyTitle, BadRemote };
  Kind kind = Kind::NotOnBranch;
  std::string value;  ///< ProtectedBranch: the branch; BadRemote: the address
  std::string text() const;
  bool operator==(const PrRefusal&) const = default;
};

/// A failure of the pull-request operations.
struct PrError {
  struct Changed {
    bool operator==(const Changed&) const = default;
  };
  using cause_type = std::variant<PrRefusal, review_merge::MergeBlock, Changed, tarnwick_core::git::GitError, MetricsError>;
  cause_type cause;
  std::string text() const;
  bool operator==(const PrError&) const = default;
};

/// The base of a new pull request: the preferred one when given, else
/// "development" when that branch exists, else "main".
std::string pick_pr_base(const std::optional<std::string>& preferred, bool development_exists);
/// origin's push address ("remote get-url --push origin", end trimmed).
std::expected<std::string, tarnwick_core::git::GitError> push_url(const std::filesystem::path& repo);
/// Accepts https, ssh and scp-form addresses only.
std::expected<void, PrRefusal> check_push_url(std::string_view address);
/// The ten arguments of "gh pr create", or why not.
std::expected<std::vector<std::string>, PrRefusal> pr_create_args(const std::string& branch, const std::string& base,
                                                                  const std::string& title, const std::string& body);
/// "push -u origin refs/heads/<b>:refs/heads/<b>" without prompts, over https or ssh only.
std::expected<void, tarnwick_core::git::GitError> push_session_branch(const std::filesystem::path& repo, const std::string& branch);
/// Guards, re-reads, checks nothing moved since the review, pushes and runs
/// "gh pr create"; the new pull request's address.
std::expected<std::string, PrError> create_pr(const PrRequest& request);
/// The last line of gh's output that begins with "https://".
std::expected<std::string, MetricsError> parse_pr_url(std::string_view text);

}  // namespace tarnwick_core::metrics::github
