#include <tarnwick_core/metrics/git.hpp>

#include <vector>

#include <fmt/format.h>

#include <tarnwick_core/git.hpp>
#include <tarnwick_core/review_guard.hpp>

namespace tarnwick_core::metrics::git {

namespace fs = std::filesystem;
namespace core_git = tarnwick_core::git;

namespace {

MetricsError command_failed(const std::vector<std::string>& args, const std::string& reason) {
  std::string line = "git";
  for (const std::string& a : args) line += " " + a;
  return MetricsError{MetricsErrorKind::CommandFailed, {}, fmt::format("{}: {}", line, reason)};
}

// 0 is yes, 1 is no, anything else a failure.
std::expected<bool, MetricsError> exits_zero(const fs::path& worktree, const std::vector<std::string>& args) {
  auto o = core_git::git_review(worktree, args);
  if (!o) return std::unexpected(command_failed(args, o.error().text()));
  if (o->code == 0) return true;
  if (o->code == 1) return false;
  std::string err = o->err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.pop_back();
  return std::unexpected(command_failed(args, fmt::format("exit code {}: {}", o->code, err)));
}

std::expected<void, MetricsError> refuse_unsafe(const fs::path& worktree) {
  if (auto checked = review_guard::check_config(worktree); !checked) {
    return std::unexpected(MetricsError{MetricsErrorKind::CommandFailed, {}, checked.error().text()});
  }
  return {};
}

// Values that git would read as options are refused before git runs.
std::expected<void, MetricsError> plain_name(const std::string& base) {
  if (base.empty() || base.front() == '-')
    return std::unexpected(MetricsError{MetricsErrorKind::CommandFailed, {}, core_git::invalid_value("branch", base).text()});
  return {};
}

}  // namespace

std::expected<std::string, MetricsError> comparison_rev(const fs::path& worktree, const std::string& base) {
  if (auto plain = plain_name(base); !plain) return std::unexpected(plain.error());
  const std::string local = "refs/heads/" + base;
  const std::string remote = "refs/remotes/origin/" + base;
  auto has_local = exits_zero(worktree, {"show-ref", "--verify", "--quiet", local});
  if (!has_local) return std::unexpected(has_local.error());
  if (!*has_local) return base;
  auto has_remote = exits_zero(worktree, {"show-ref", "--verify", "--quiet", remote});
  if (!has_remote) return std::unexpected(has_remote.error());
  if (!*has_remote) return base;
  auto behind = exits_zero(worktree, {"merge-base", "--is-ancestor", local, remote});
  if (!behind) return std::unexpected(behind.error());
  return *behind ? remote : base;
}

std::expected<bool, MetricsError> branch_has_changes(const fs::path& worktree, const std::string& base) {
  if (auto safe = refuse_unsafe(worktree); !safe) return std::unexpected(safe.error());
  auto rev = comparison_rev(worktree, base);
  if (!rev) return std::unexpected(rev.error());
  auto same = exits_zero(worktree, {"diff", "--no-ext-diff", "--no-textconv", "--quiet", *rev + "...HEAD", "--"});
  if (!same) return std::unexpected(same.error());
  if (!*same) return true;
  std::vector<std::string> status = {"--no-optional-locks", "status", "--porcelain", "--untracked-files=normal"};
  auto o = core_git::git_review(worktree, status);
  if (!o) return std::unexpected(command_failed(status, o.error().text()));
  if (o->code != 0) return std::unexpected(command_failed(status, fmt::format("exit code {}: {}", o->code, o->err)));
  return o->out.find_first_not_of("\n") != std::string::npos;
}

}  // namespace tarnwick_core::metrics::git
