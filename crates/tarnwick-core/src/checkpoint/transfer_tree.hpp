#pragma once
// The tree a worktree would have if everything in it were committed:
// tracked files with their working-tree content and untracked files that
// are not ignored, computed in a temporary index so the real one is never
// touched. The worktree is written by an agent, so git runs in its hardened
// form after the review guard's configuration check.

#include <expected>
#include <filesystem>
#include <string>

#include <tarnwick_core/checkpoint/transfer.hpp>

namespace tarnwick_core::transfer {

/// The tree object name of the worktree's whole content. With
/// `seed_from_index`, the temporary index starts as a copy of the real one
/// (so tracked files that ignore rules match stay). The temporary index,
/// "tarnwick-index-<pid>-<n>" in the private temporary folder, is removed on
/// every path. A refused configuration or a git failure is `Git`.
std::expected<std::string, TransferError> tree_from(const std::filesystem::path& worktree, bool seed_from_index);

}  // namespace tarnwick_core::transfer
