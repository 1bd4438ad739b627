/*
 * Merges a session's reviewed commit into the branch of the project checkout and sorts the result
 * into an outcome or a git error. merge_job calls merge_reviewed, which runs the guard, reads the
 * changes again and tests for blocks and staleness before it touches the checkout. If the merge
 * command fails, failed_merge tells conflicts from other failures. Names and texts of the blocks
 * come from one table indexed by the enum.
 */
#include <tarnwick_core/review/review_merge.hpp>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <tarnwick_core/review/review_guard.hpp>

namespace tarnwick_core::review_merge {

namespace {

using platform::lang::tr;

struct BlockRow {
  MergeBlock block;
  std::string_view name, en, es;
};

// Rows must stand in the order of the MergeBlock enumerators, because row_of uses the enumerator's
// value as the index: NothingToMerge is 4 and finds the fifth row. A new enumerator needs its row
// at the same place.
constexpr BlockRow BLOCKS[] = {
    {MergeBlock::NoWorktree, "NoWorktree", "The session has no worktree with its own branch.",
     "La sesión no tiene un worktree con rama propia."},
    {MergeBlock::DetachedCheckout, "DetachedCheckout", "The project checkout is not on a branch.",
     "El checkout del proyecto no está en una rama."},
    {MergeBlock::BranchIsDest, "BranchIsDest", "The session is already on the destination branch.",
     "La sesión ya está en la rama de destino."},
    {MergeBlock::SessionDirty, "SessionDirty", "The session has uncommitted changes.",
     "La sesión tiene cambios sin commit."},
    {MergeBlock::NothingToMerge, "NothingToMerge", "The session has no commits to merge.",
     "La sesión no tiene commits para el merge."},
    {MergeBlock::CheckoutDirty, "CheckoutDirty", "The project checkout has uncommitted changes.",
     "El checkout del proyecto tiene cambios sin commit."},
    {MergeBlock::MergeInProgress, "MergeInProgress", "The project checkout has a merge in progress.",
     "El checkout del proyecto tiene un merge en curso."},
};

const BlockRow& row_of(MergeBlock b) { return BLOCKS[static_cast<std::size_t>(b)]; }

}  // namespace

std::string block_text(MergeBlock block) { return std::string(tr(row_of(block).en, row_of(block).es)); }
std::string_view block_name(MergeBlock block) { return row_of(block).name; }

std::optional<MergeBlock> merge_block(const review::SessionChanges& c, bool has_worktree) {
  if (!has_worktree || c.branch == "HEAD") return MergeBlock::NoWorktree;
  // Must come before the next test, which dereferences `dest_branch`.
  if (!c.dest_branch) return MergeBlock::DetachedCheckout;
  if (c.branch == *c.dest_branch) return MergeBlock::BranchIsDest;
  // Tested before the dirty checks, so a checkout that is both dirty and in the middle of a merge
  // gives MergeInProgress and not CheckoutDirty.
  if (c.merging) return MergeBlock::MergeInProgress;
  if (c.session_dirty) return MergeBlock::SessionDirty;
  if (c.ahead == 0) return MergeBlock::NothingToMerge;
  if (c.checkout_dirty) return MergeBlock::CheckoutDirty;
  return std::nullopt;
}

std::string merge_message(std::string_view branch, std::string_view dest) {
  return "Merge branch '" + std::string(branch) + "' into " + std::string(dest);
}

std::expected<MergeOutcome, git::GitError> failed_merge(const fs::path& checkout, const std::string& failure) {
  auto merging = review::merge_in_progress(checkout);
  if (!merging) return std::unexpected(merging.error());
  // With no merge in progress there is nothing to abort, and git's own text is the answer.
  if (!*merging) return Failed{failure};
  // The unmerged paths are listed before the abort, which clears them. An error of the listing is
  // looked at after the abort, so it does not leave the checkout in the middle of a merge.
  auto listing =
      git::git_review_in(checkout, {"diff", "--name-only", "--diff-filter=U", "-z", "--ignore-submodules=dirty"});
  if (auto aborted = git::git_review_in(checkout, {"merge", "--abort"}); !aborted)
    return std::unexpected(aborted.error());
  if (!listing) return std::unexpected(listing.error());
  auto paths = review::parse_nul_list(*listing);
  if (paths.empty()) return Failed{failure};
  return Conflicts{std::move(paths)};
}

std::expected<MergeOutcome, git::GitError> merge_reviewed(const MergeRequest& r) {
  if (auto safe = review_guard::check_session(r.worktree, r.checkout, r.has_worktree); !safe)
    return std::unexpected(safe.error());
  auto fresh = review::read_changes(r.worktree, r.checkout);
  if (!fresh) return std::unexpected(fresh.error());
  if (auto block = merge_block(*fresh, r.has_worktree)) return Blocked{*block};
  // All three values must still be the reviewed ones: a new commit on either side, or another
  // branch in the checkout, gives Stale and nothing is merged.
  if (fresh->head != r.head || fresh->dest_branch != std::optional<std::string>(r.dest_branch) ||
      fresh->dest_head != r.dest_head)
    return Stale{};
  // The merge names the commit and not the branch, so a commit added to the branch after the
  // comparison above is not taken along; the branch name goes into the message alone. --no-ff
  // makes a merge commit even where a fast-forward would do.
  auto merged = git::git_review_in(
      r.checkout, {"-c", "commit.gpgsign=false", "-c", "merge.verifySignatures=false", "-c", "maintenance.auto=false",
                   "merge", "--no-ff", "--no-edit", "--no-gpg-sign", "-s", "ort", "-m",
                   merge_message(fresh->branch, r.dest_branch), fresh->head});
  if (!merged) {
    if (merged.error().kind == git::GitErrorKind::CommandFailed)
      return failed_merge(r.checkout, merged.error().detail);
    return std::unexpected(merged.error());
  }
  auto head = git::git_review_in(r.checkout, {"rev-parse", "HEAD"});
  if (!head) return std::unexpected(head.error());
  return Merged{std::string(platform::text::trim(*head))};
}

std::expected<MergeOutcome, std::string> merge_job(const MergeRequest& request) {
  auto outcome = merge_reviewed(request);
  if (!outcome) return std::unexpected(outcome.error().text());
  return std::move(*outcome);
}

}  // namespace tarnwick_core::review_merge
