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

}  // namespace tarnwick_core::review_guard
