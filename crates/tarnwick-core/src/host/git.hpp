#pragma once
// The git runner: every git command of Tarnwick runs here, as an argument
// vector in its own session (no terminal to prompt on), with a time limit,
// GIT_TERMINAL_PROMPT=0 and ssh in batch mode. Branch, worktree and exclude
// file operations for sessions sit on top of it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick_core::git {

namespace fs = std::filesystem;

enum class GitErrorKind { GitNotFound, CommandFailed, UnexpectedOutput, Io, BranchExists, UnsafeRepo, InvalidInput };

/// The git runner's error. `text()` is in the interface language.
struct GitError {
  GitErrorKind kind = GitErrorKind::CommandFailed;
  int code = -1;        ///< CommandFailed: git's exit code (-1: killed or timed out)
  std::string detail;   ///< CommandFailed: standard error; UnexpectedOutput/Io/InvalidInput: the text
  std::string args;     ///< CommandFailed: the arguments git ran with, joined by spaces
  std::string branch;   ///< BranchExists: the branch
  std::string repo;     ///< BranchExists, UnsafeRepo: the repository folder
                        ///< (UnsafeRepo with code -1: the review guard's refusal, its text in `detail`)
  std::string text() const;
  bool operator==(const GitError&) const = default;
};

/// Time limit of git commands that stay on this machine.
inline constexpr std::chrono::seconds LOCAL_LIMIT{120};
/// Time limit of git commands that reach a remote (fetch).
inline constexpr std::chrono::seconds NETWORK_LIMIT{60};

/// What one git run gave: exit code and both streams.
struct GitOutput {
  int code = -1;
  std::string out;
  std::string err;
  std::string args;  ///< the arguments git ran with, joined by spaces
  bool operator==(const GitOutput&) const = default;
};

/// CommandFailed for a run that ended badly: its arguments, code and
/// standard error (trimmed).
GitError command_failed(const GitOutput& o);

/// Runs "git -c core.fsmonitor=false -C <dir>" with `args` and returns its
/// result whatever the exit code; fails only when git cannot be started
/// (GitNotFound when it is not in the PATH, Io otherwise) or when the time
/// limit passes (CommandFailed, code -1). A folder git cannot enter is
/// git's own failure. Extra variables go in `env`.
std::expected<GitOutput, GitError> git_raw(const fs::path& dir, const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit = LOCAL_LIMIT,
                                           const std::vector<std::pair<std::string, std::string>>& env = {});

/// Runs git and returns its standard output on exit code 0; any other end
/// is CommandFailed with the code and the standard error (trimmed).
std::expected<std::string, GitError> git_in(const fs::path& dir, const std::vector<std::string>& args,
                                            std::chrono::milliseconds limit = LOCAL_LIMIT);

/// `git_in` with extra environment variables for git.
std::expected<std::string, GitError> git_env_in(const fs::path& dir, const std::vector<std::string>& args,
                                                const std::vector<std::pair<std::string, std::string>>& env,
                                                std::chrono::milliseconds limit = LOCAL_LIMIT);

/// The hardened form for folders an agent writes: `git_raw` with
/// "-c core.hooksPath=/dev/null -c diff.submodule=short" before `args` and GIT_NO_LAZY_FETCH=1, GIT_NO_REPLACE_OBJECTS=1, so git
/// runs none of the repository's hooks, fetches nothing and ignores replace refs.
std::expected<GitOutput, GitError> git_review(const fs::path& dir, const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit = LOCAL_LIMIT,
                                              const std::vector<std::pair<std::string, std::string>>& env = {});

/// `git_review` that succeeds only on exit code 0, with git's standard output.
std::expected<std::string, GitError> git_review_in(const fs::path& dir, const std::vector<std::string>& args,
                                                   std::chrono::milliseconds limit = LOCAL_LIMIT,
                                                   const std::vector<std::pair<std::string, std::string>>& env = {});

/// True for a full commit or tree id: exactly 40 characters, each 0-9 or a-f.
bool is_commit_id(std::string_view text);
/// The InvalidInput error of a value refused before git runs:
/// "invalid value for git: <label>: <value in quotes, escaped>".
GitError invalid_value(std::string_view label, std::string_view value);

/// Whether refs/heads/<branch> exists ("show-ref --verify --quiet").
std::expected<bool, GitError> branch_exists(const fs::path& repo, const std::string& branch);
/// Whether refs/remotes/origin/<branch> exists.
std::expected<bool, GitError> remote_ref_exists(const fs::path& repo, const std::string& branch);
/// The current branch; none on a detached HEAD.
std::expected<std::optional<std::string>, GitError> current_branch(const fs::path& repo);
/// The repository's default branch: origin's HEAD without its
/// "refs/remotes/origin/" prefix (possibly empty), else, when origin has no
/// head (or there is no origin), the current branch. A detached HEAD then
/// fails with CommandFailed code 1.
std::expected<std::string, GitError> default_branch(const fs::path& repo);
/// Fetches the current branch from origin when there is a branch, an origin
/// and a remote-tracking branch; does nothing otherwise. Never prompts.
std::expected<void, GitError> refresh_current_branch(const fs::path& repo);
/// "origin/<branch>" when HEAD is an ancestor of it, else "HEAD".
std::expected<std::string, GitError> worktree_base(const fs::path& repo);

/// A worktree that git made: its folder and branch.
struct AddedWorktree {
  fs::path path;
  std::string branch;
  bool operator==(const AddedWorktree&) const = default;
};

/// "worktree add --no-track -b <branch> <folder> <base>"; BranchExists when
/// the branch is already there.
std::expected<AddedWorktree, GitError> worktree_add(const fs::path& repo, const std::string& branch,
                                                    const fs::path& folder, const std::string& base);
/// "worktree remove [--force] <folder>".
std::expected<void, GitError> worktree_remove(const fs::path& repo, const fs::path& folder, bool force);
/// "branch -d -- <branch>" (refuses an unmerged branch).
std::expected<void, GitError> branch_delete(const fs::path& repo, const std::string& branch);
/// "branch -D -- <branch>".
std::expected<void, GitError> branch_delete_force(const fs::path& repo, const std::string& branch);
/// The repository's own exclude file for the repository holding `folder`;
/// none when no folder up the tree holds ".git".
std::expected<std::optional<fs::path>, GitError> info_exclude_path(const fs::path& folder);
/// `folder` relative to its repository root ("" at the root, else ending in "/").
std::expected<std::string, GitError> repo_prefix(const fs::path& folder);

}  // namespace tarnwick_core::git
