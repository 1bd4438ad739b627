#pragma once
// The review guard: before Tarnwick diffs, compares or backs up a folder an
// agent writes, it refuses repositories whose own configuration makes git
// run programs (merge drivers, clean/smudge filters) or look elsewhere.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_core/host/git.hpp>

namespace tarnwick_core::review_guard {

/// Whether a configuration key is unsafe for review: core.worktree,
/// pull.twohead, merge.*.driver, filter.*.clean/smudge/process,
/// branch.*.mergeoptions (section and name compared without case).
bool is_unsafe_key(std::string_view key);

/// `is_unsafe_key`, plus every credential key and the keys that reroute or
/// run programs on a push (core.askpass, core.sshcommand, url.*.insteadof, ...).
bool is_unsafe_push_key(std::string_view key);

/// The first key of a "local" or "worktree" scope line ("<scope>\t<key>") of
/// the listing for which `test` holds.
std::optional<std::string> first_local_key(std::string_view listing, bool (*test)(std::string_view));

/// `first_local_key` with `is_unsafe_key`.
std::optional<std::string> first_unsafe_key(std::string_view listing);
/// `first_local_key` with `is_unsafe_push_key`.
std::optional<std::string> first_unsafe_push_key(std::string_view listing);

using Finder = std::optional<std::string> (*)(std::string_view);

/// Lists the folder's configuration with `git_review` ("config --list
/// --show-scope --includes --name-only"); git's failure is returned as it
/// is, a key the finder names gives UnsafeRepo "<folder> define <key>".
std::expected<void, git::GitError> check_config(const std::filesystem::path& folder, Finder finder = first_unsafe_key);

/// Proves that `worktree` is a linked worktree of `project` and of no other
/// session: its ".git" is a regular file whose gitdir line leads into the
/// project's common git folder's "worktrees", and that folder's "gitdir"
/// file points back to this very ".git". Refusals are UnsafeRepo with
/// their (Spanish) detail; git's own failures come back unchanged.
std::expected<void, git::GitError> check_worktree_link(const std::filesystem::path& worktree,
                                                       const std::filesystem::path& project);

/// The canonical absolute path (links resolved; the path must exist), or
/// UnsafeRepo "no se pudo resolver <path>: <error>".
std::expected<std::filesystem::path, git::GitError> canonical(const std::filesystem::path& path);
/// The whole file as UTF-8 text, or UnsafeRepo "no se pudo leer <path>: <error>".
std::expected<std::string, git::GitError> read_text(const std::filesystem::path& path);
/// The text without its trailing carriage returns and line feeds.
std::string_view trim_link(std::string_view text);

/// The guard before reading a session's folder: the worktree link when it
/// has a worktree of its own, then the configuration of the folder and of
/// the project checkout.
std::expected<void, git::GitError> check_session(const std::filesystem::path& dir,
                                                 const std::filesystem::path& project, bool has_worktree);

/// The same guard for a session's working folder `cwd`, whose own worktree
/// (when it has one) may be another folder: the worktree's link, then the
/// configuration of `cwd` and of the project checkout.
std::expected<void, git::GitError> check_folder(const std::filesystem::path& cwd, const std::filesystem::path& project,
                                                const std::optional<std::filesystem::path>& worktree);

}  // namespace tarnwick_core::review_guard
