#pragma once
// What the review window shows and the jobs behind it: one review row per
// session on a worktree branch (guard, changes, pull-request base, push
// address), the diff of the chosen file, the merge and the pull request.
// Results of superseded requests are dropped by their generation number.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_core/metrics/github.hpp>
#include <tarnwick_core/review/review.hpp>
#include <tarnwick_core/review/review_merge.hpp>

namespace tarnwick_core::model {
struct Project;
struct Session;
}  // namespace tarnwick_core::model
#include <tarnwick_app/status/titles.hpp>

namespace tarnwick::review_loader {

namespace fs = std::filesystem;
namespace rv = tarnwick_core::review;
namespace rm = tarnwick_core::review_merge;
namespace gh = tarnwick_core::metrics::github;
using platform::window::task::Task;

/// One session to review, fixed when the window opens.
struct ReviewTarget {
  std::string project_name;
  std::string label;
  fs::path dir;          ///< the worktree, else the session's working folder
  fs::path project_dir;  ///< the project checkout
  std::optional<std::string> default_branch;
  bool has_worktree = false;
  bool operator==(const ReviewTarget&) const = default;
};

/// What the rows job read for one target.
struct ReviewRow {
  ReviewTarget target;
  std::expected<rv::SessionChanges, std::string> changes;
  std::expected<std::string, std::string> pr_base;
  std::expected<std::string, std::string> push_url;
};

template <typename T>
struct Pending {
  Task<T> task;
  std::uint64_t generation = 0;
};

/// What the file-diff job needs.
struct DiffRequest {
  fs::path dir;
  fs::path project_dir;
  std::string merge_base;
  std::optional<std::string> to;  ///< the reviewed head, or none for a dirty session
  rv::ChangedFile file;
  bool has_worktree = false;
};

struct Idle {};
struct Loading {};
struct Running {};
struct Creating {};
struct Failed {
  std::string text;
};
using DiffState = std::variant<Idle, Loading, rv::FileDiff, Failed>;
using MergeState = std::variant<Idle, Running, rm::MergeOutcome, Failed>;
struct Created {
  std::string url;
};
using PrState = std::variant<Idle, Creating, Created, Failed>;

using RowsResult = std::vector<ReviewRow>;
using DiffResult = std::expected<rv::FileDiff, std::string>;
using MergeResult = std::expected<rm::MergeOutcome, std::string>;
using PrResult = std::expected<std::string, std::string>;

/// The sessions under review, in the sidebar's order: those whose project
/// is a git project (it has a default branch).
std::vector<ReviewTarget> review_targets(const std::vector<const tarnwick_core::model::Session*>& sessions,
                                         const std::vector<tarnwick_core::model::Project>& projects,
                                         const titles::Titles& titles);

/// Reads every target's row (in target order; one failing target never
/// stops the others).
RowsResult read_rows(const std::vector<ReviewTarget>& targets);
/// The guard, then the diff of the file.
DiffResult read_diff(const DiffRequest& request);

class ReviewLoader {
 public:
  std::vector<ReviewTarget> targets;
  std::optional<std::vector<ReviewRow>> rows;
  std::vector<Pending<RowsResult>> pending;
  std::uint64_t generation = 0;
  std::optional<std::string> error;
  DiffState diff = Idle{};
  std::uint64_t diff_generation = 0;
  std::vector<Pending<DiffResult>> diff_pending;
  MergeState merge = Idle{};
  std::optional<Task<MergeResult>> merge_task;
  PrState pr = Idle{};
  std::optional<Task<PrResult>> pr_task;
  bool update_busy = false;  ///< set every frame while the program's own update runs

  /// Starts a rows job for all targets.
  void reload();
  /// Starts the diff job of file `index` of `row`.
  void request_diff(const ReviewRow& row, std::size_t index);
  /// Starts the merge job unless one runs or an update is in progress.
  void request_merge(const rm::MergeRequest& request);
  /// Starts the pull-request job unless one runs.
  void request_pr(const gh::PrRequest& request);
  /// Applies finished jobs; true while something is still pending.
  bool poll();
  /// Whether a rows job of the current generation is running.
  bool loading() const;
  /// A merge or a pull request is being made.
  bool busy() const;
  /// Drops the chosen file's diff (a late result is then ignored).
  void drop_diff();
  /// Merge and pull-request states back to idle unless they run.
  void reset_outcomes();
};

/// The finished jobs of `list` as (generation, result), the unfinished left
/// in place.
template <typename T>
std::vector<std::pair<std::uint64_t, std::expected<T, std::string>>> drain_finished(std::vector<Pending<T>>& list) {
  std::vector<std::pair<std::uint64_t, std::expected<T, std::string>>> done;
  std::vector<Pending<T>> left;
  for (Pending<T>& p : list) {
    auto polled = p.task.poll();
    if (!polled) {
      left.push_back(std::move(p));
      continue;
    }
    if (*polled) done.emplace_back(p.generation, std::move(**polled));
    else done.emplace_back(p.generation, std::unexpected(polled->error().message));
  }
  list = std::move(left);
  return done;
}

}  // namespace tarnwick::review_loader
