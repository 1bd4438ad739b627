#include <tarnwick_core/share/snapshot.hpp>

namespace tarnwick_core::share::snapshot {

std::vector<std::string> git_args(const fs::path& folder) {
  // No hook of the repository may run while a shared package is handled.
  return {"-c", "core.fsmonitor=false", "-C", folder.string(), "-c", "core.hooksPath=/dev/null"};
}

std::expected<void, git::GitError> check_commit(std::string_view commit) {
  if (!git::is_commit_id(commit)) return std::unexpected(git::invalid_value("commit SHA", commit));
  return {};
}

std::expected<void, git::GitError> restore_snapshot(const fs::path& folder, const std::string& commit) {
  if (auto ok = check_commit(commit); !ok) return ok;
  auto args = git_args(folder);
  args.insert(args.end(), {"restore", "--source=" + commit, "--worktree", "--", "."});
  auto r = git::git_in(folder, args);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace tarnwick_core::share::snapshot
