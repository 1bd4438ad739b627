/*
 * Reads a session's git state and files the result. A session gets its request from `request_for`,
 * or the ready-made answer of `no_git` when the project has no default branch. `read` turns a
 * refused folder and a git error alike into a reply that carries the reason, and `apply` stores
 * either outcome.
 */
#include <tarnwick_app/workspace/panels/git_lane.hpp>

#include <utility>

#include <tarnwick_app/workspace/panels/lane_guard.hpp>
#include <tarnwick_app/workspace/panels/lane_start.hpp>
#include <tarnwick_core/metrics/git.hpp>

namespace tarnwick::git_lane {

namespace mgit = tarnwick_core::metrics::git;

std::optional<Request> request_for(const tarnwick_core::model::Session& s, const tarnwick_core::model::Project& project) {
  if (!project.default_branch) return std::nullopt;
  return Request{s.id, s.cwd, project.path, s.worktree ? std::optional(s.worktree->path) : std::nullopt,
                 *project.default_branch};
}

Reply no_git(std::string session_id) { return Reply{std::move(session_id), std::unexpected(metrics_panel::no_git())}; }

Reply read(const Request& request) {
  // Has to stay ahead of `git_metrics`: returning here is what keeps git from running in a refused
  // folder.
  if (auto refused = metrics_lanes::refuse_folder(request.cwd, request.project_dir, request.worktree)) {
    return Reply{request.session_id, std::unexpected(std::move(*refused))};
  }
  auto m = mgit::git_metrics(request.cwd, request.base);
  if (!m) return Reply{request.session_id, std::unexpected(metrics_panel::absent_from(m.error()))};
  // `against` names the upstream when there is one, and otherwise the base that `git_metrics`
  // reports for the unpushed commits.
  return Reply{request.session_id, panel_data::GitReading{.branch = m->branch,
                                                          .unpushed = m->unpushed,
                                                          .branch_files = m->files_changed,
                                                          .uncommitted = m->dirty_files,
                                                          .against = m->upstream ? m->upstream : m->unpushed_base,
                                                          .insertions = m->insertions,
                                                          .deletions = m->deletions}};
}

bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply) {
  if (reply.session_id != session_id) return false;
  // Sets one of `git` and `git_failed` and clears the other, so an old failure never stands beside
  // a new reading. After a failure the branch is gone too, and `gh_lane::request_for` gives
  // nothing until git is read again.
  if (reply.git) {
    readings.git = std::move(*reply.git);
    readings.git_failed.reset();
  } else {
    readings.git.reset();
    readings.git_failed = std::move(reply.git.error());
  }
  return true;
}

std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes) {
  return metrics_lanes::start(exchange, name, stack_bytes, [](Request request) { return read(request); });
}

}  // namespace tarnwick::git_lane
