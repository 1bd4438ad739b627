/*
 * Reads the data behind the session review in background jobs and holds the outcome as state for a
 * caller to show. Requests start a task and record a waiting state; poll() has to be called
 * repeatedly, since it alone takes finished results and puts them into that state. Row and diff
 * jobs may overlap, so each carries a generation number and a result whose number is out of date
 * is discarded. Merge and pull request have one slot each and refuse a second request while it is
 * filled. A completed merge drops the diff and reloads the rows.
 */
#include <tarnwick_app/review/review_loader.hpp>

#include <algorithm>
#include <thread>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/review/review_guard.hpp>

namespace tarnwick::review_loader {

namespace {

namespace guard = tarnwick_core::review_guard;

// Targets read side by side in the rows job: git is mostly waiting on the
// disk, so a few at a time fill the machine without crowding it.
constexpr std::size_t ROW_READERS = 4;

// The three results are independent: a session the guard refuses still gets its pull-request base
// and push address. Each starts as an error and is overwritten on every path below.
ReviewRow read_row(const ReviewTarget& t) {
  ReviewRow row{t, std::unexpected(std::string()), std::unexpected(std::string()), std::unexpected(std::string())};
  if (auto safe = guard::check_session(t.dir, t.project_dir, t.has_worktree); !safe) {
    row.changes = std::unexpected(safe.error().text());
  } else if (auto changes = rv::read_changes(t.dir, t.project_dir)) {
    row.changes = std::move(*changes);
  } else {
    row.changes = std::unexpected(changes.error().text());
  }
  if (t.default_branch) {
    row.pr_base = gh::pick_pr_base(t.default_branch, false);
  } else if (auto dev = tarnwick_core::git::branch_exists(t.project_dir, "development")) {
    row.pr_base = gh::pick_pr_base(std::nullopt, *dev);
  } else {
    row.pr_base = std::unexpected(dev.error().text());
  }
  if (auto url = gh::push_url(t.project_dir)) row.push_url = std::move(*url);
  else row.push_url = std::unexpected(url.error().text());
  return row;
}

}  // namespace

// Sessions must be non-null; one whose project is not in the list, or has no default branch, is
// skipped without notice. The order of the sessions is kept.
std::vector<ReviewTarget> review_targets(const std::vector<const tarnwick_core::model::Session*>& sessions,
                                         const std::vector<tarnwick_core::model::Project>& projects,
                                         const titles::Titles& titles) {
  std::vector<ReviewTarget> out;
  for (const auto* s : sessions) {
    auto p = std::find_if(projects.begin(), projects.end(), [&](const auto& p) { return p.id == s->project_id; });
    if (p == projects.end() || !p->default_branch) continue;
    out.push_back({p->name, titles::display_name(*s, titles), s->worktree ? s->worktree->path : s->cwd, p->path,
                   p->default_branch, s->worktree.has_value()});
  }
  return out;
}

RowsResult read_rows(const std::vector<ReviewTarget>& targets) {
  // Sized up front so that the vector never reallocates while several threads write into it.
  RowsResult rows(targets.size(), ReviewRow{{}, std::unexpected(std::string()), std::unexpected(std::string()),
                                            std::unexpected(std::string())});
  std::atomic<std::size_t> next{0};
  auto reader = [&] {
    // The atomic counter hands out each index once, so no two threads write the same row and no
    // lock is needed.
    for (std::size_t i = next++; i < targets.size(); i = next++) rows[i] = read_row(targets[i]);
  };
  std::vector<std::thread> helpers;
  // The calling thread is a reader too, hence one less: 10 targets give 3 helpers, 2 give 1. With
  // 0 targets the check avoids an unsigned wrap-around of 0 - 1.
  const std::size_t extra = std::min(ROW_READERS, targets.size()) > 0 ? std::min(ROW_READERS, targets.size()) - 1 : 0;
  for (std::size_t i = 0; i < extra; ++i) {
    try {
      helpers.emplace_back(reader);
    } catch (const std::system_error&) {
      break;  // fewer helpers: the job's own thread reads the rest
    }
  }
  reader();
  // The helpers use rows, next and targets by reference, so they must end before the function
  // returns.
  for (std::thread& t : helpers) t.join();
  return rows;
}

DiffResult read_diff(const DiffRequest& r) {
  if (auto safe = guard::check_session(r.dir, r.project_dir, r.has_worktree); !safe)
    return std::unexpected(safe.error().text());
  auto diff = rv::read_file_diff(r.dir, r.merge_base, r.to, r.file);
  if (!diff) return std::unexpected(diff.error().text());
  return std::move(*diff);
}

void ReviewLoader::reload() {
  // Raised before the spawn, so results of earlier jobs are ignored even if the new job cannot
  // start; the rows already shown stay until a new result replaces them.
  ++generation;
  error.reset();
  auto job = Task<RowsResult>::spawn("review-load", [copy = targets] { return read_rows(copy); });
  if (!job) {
    error = "No se pudo iniciar la lectura: " + job.error().text();
    return;
  }
  pending.push_back({std::move(*job), generation});
}

void ReviewLoader::request_diff(const ReviewRow& row, std::size_t index) {
  // Without changes or with an index past the end, the current diff and its generation stay
  // untouched.
  if (!row.changes || index >= row.changes->files.size()) return;
  diff = Loading{};
  ++diff_generation;
  const rv::SessionChanges& c = *row.changes;
  // A dirty session passes no end commit; otherwise the diff ends at the head recorded in the row.
  DiffRequest req{row.target.dir, row.target.project_dir, c.merge_base,
                  c.session_dirty ? std::nullopt : std::optional<std::string>(c.head), c.files[index],
                  row.target.has_worktree};
  auto job = Task<DiffResult>::spawn("review-diff", [req = std::move(req)] { return read_diff(req); });
  if (!job) {
    diff = Failed{"No se pudo iniciar la lectura del diff: " + job.error().text()};
    return;
  }
  diff_pending.push_back({std::move(*job), diff_generation});
}

void ReviewLoader::request_merge(const rm::MergeRequest& request) {
  if (update_busy || merge_task) return;
  auto job = Task<MergeResult>::spawn("review-merge", [request] { return rm::merge_job(request); });
  if (!job) {
    merge = Failed{"No se pudo iniciar el merge: " + job.error().text()};
    return;
  }
  merge_task = std::move(*job);
  // Set only once the task exists, so busy() does not report a merge that failed to start.
  merge = Running{};
}

void ReviewLoader::request_pr(const gh::PrRequest& request) {
  if (pr_task) return;
  auto job = Task<PrResult>::spawn("review-pr", [request]() -> PrResult {
    auto url = gh::create_pr(request);
    if (!url) return std::unexpected(url.error().text());
    return std::move(*url);
  });
  if (!job) {
    pr = Failed{"No se pudo iniciar el PR: " + job.error().text()};
    return;
  }
  pr_task = std::move(*job);
  pr = Creating{};
}

bool ReviewLoader::poll() {
  for (auto& [gen, result] : drain_finished(pending)) {
    if (gen != generation) continue;
    if (result) rows = std::move(*result);
    else error = result.error();
  }
  for (auto& [gen, result] : drain_finished(diff_pending)) {
    if (gen != diff_generation) continue;
    // A job's own failure arrives as a DiffResult holding the error.
    if (!result) diff = Failed{result.error()};
    else if (*result) diff = std::move(**result);
    else diff = Failed{result->error()};
  }
  if (merge_task) {
    if (auto polled = merge_task->poll()) {
      merge_task.reset();
      if (!*polled) {
        merge = Failed{polled->error().message};
      } else if (!**polled) {
        merge = Failed{(*polled)->error()};
      } else {
        const bool merged = std::holds_alternative<rm::Merged>(***polled);
        merge = std::move(***polled);
        // Runs after the pending list was drained, so the reloaded rows arrive in a later call at
        // the earliest.
        if (merged) {
          drop_diff();
          reload();
        }
      }
    }
  }
  if (pr_task) {
    if (auto polled = pr_task->poll()) {
      pr_task.reset();
      if (!*polled) pr = Failed{polled->error().message};
      else if (!**polled) pr = Failed{(*polled)->error()};
      else pr = Created{***polled};
    }
  }
  // Superseded jobs count here as well, because they still have to be drained; loading() ignores
  // them.
  return merge_task || pr_task || !pending.empty() || !diff_pending.empty();
}

bool ReviewLoader::loading() const {
  return std::any_of(pending.begin(), pending.end(), [&](const auto& p) { return p.generation == generation; });
}

bool ReviewLoader::busy() const {
  return std::holds_alternative<Running>(merge) || std::holds_alternative<Creating>(pr);
}

void ReviewLoader::drop_diff() {
  diff = Idle{};
  // No job is started for this number, so no diff still under way can match it.
  ++diff_generation;
}

void ReviewLoader::reset_outcomes() {
  // A running state is kept because its task is still going and busy() relies on it.
  if (!std::holds_alternative<Running>(merge)) merge = Idle{};
  if (!std::holds_alternative<Creating>(pr)) pr = Idle{};
}

}  // namespace tarnwick::review_loader
