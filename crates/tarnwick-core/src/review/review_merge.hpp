#pragma once
// Merging a reviewed session branch into the branch the project checkout is
// on: the guard, a fresh read of the changes, the blocks and the staleness
// check, then a merge commit of exactly the reviewed head; a merge that
// stops in conflicts is aborted and its paths reported.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_core/review/review.hpp>

namespace tarnwick_core::review_merge {

namespace fs = std::filesystem;

/// What the review window hands to the merge job.
struct MergeRequest {
  fs::path checkout;
  fs::path worktree;
  std::string head;         ///< the reviewed session head
  std::string dest_branch;  ///< the checkout's branch as reviewed
  std::string dest_head;    ///< the checkout's head as reviewed
  bool has_worktree = false;
  bool operator==(const MergeRequest&) const = default;
};

/// Why a merge cannot be made, in rule order.
enum class MergeBlock { NoWorktree, DetachedCheckout, BranchIsDest, SessionDirty, NothingToMerge, CheckoutDirty, MergeInProgress };

/// The block's text in the interface language.
std::string block_text(MergeBlock block);
/// The variant's name ("NoWorktree", ...).
std::string_view block_name(MergeBlock block);

struct Merged {
  std::string head;  ///< the checkout's new head
  bool operator==(const Merged&) const = default;
};
struct Conflicts {
  std::vector<std::string> paths;  ///< in git's order; the merge was aborted
  bool operator==(const Conflicts&) const = default;
};
struct Blocked {
  MergeBlock block;
  bool operator==(const Blocked&) const = default;
};
struct Stale {
  bool operator==(const Stale&) const = default;
};
struct Failed {
  std::string text;  ///< git's standard error, trimmed
  bool operator==(const Failed&) const = default;
};
using MergeOutcome = std::variant<Merged, Conflicts, Blocked, Stale, Failed>;

/// The first block that applies to the changes, if any.
std::optional<MergeBlock> merge_block(const review::SessionChanges& changes, bool has_worktree);
/// The merge message: "Merge branch '<branch>' into <dest>".
std::string merge_message(std::string_view branch, std::string_view dest);
/// Guards, re-reads, refuses a blocked or stale review, then merges the
/// reviewed head with a merge commit (no hooks, no signing, no editor).
std::expected<MergeOutcome, git::GitError> merge_reviewed(const MergeRequest& request);
/// After a failed merge command: Conflicts (aborted) or Failed.
std::expected<MergeOutcome, git::GitError> failed_merge(const fs::path& checkout, const std::string& failure);
/// The merge job's body: the outcome, or a git error's display text.
std::expected<MergeOutcome, std::string> merge_job(const MergeRequest& request);

}  // namespace tarnwick_core::review_merge
