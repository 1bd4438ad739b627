/*
 * Looks up the signed-in GitHub account and the pull request of a session's branch, and files both
 * among the readings. `request_for` takes the branch from the git reading, so that one has to be
 * filed first. `start` makes `read` the lane's work, and `apply` moves the finished reply into the
 * readings.
 */
#include <tarnwick_app/workspace/panels/gh_lane.hpp>

#include <utility>

#include <tarnwick_app/workspace/panels/lane_start.hpp>

#include <tarnwick_core/metrics/github.hpp>

namespace tarnwick::gh_lane {

namespace github = tarnwick_core::metrics::github;

std::optional<Request> request_for(const tarnwick_core::model::Session& s, const panel_data::Readings& readings) {
  if (s.remote || !readings.git || readings.git->branch.empty() || readings.git->branch == "HEAD") return std::nullopt;
  return Request{s.id, s.cwd, readings.git->branch};
}

Reply read(const Request& request) {
  // Both answers start as missing and are filled in separately, so a failed account lookup does
  // not stop the pull request from being asked for.
  Reply reply{request.session_id, std::unexpected(metrics_panel::Absent{}), metrics_panel::Absent{}};
  if (auto account = github::auth_account()) reply.account = std::move(*account);
  else reply.account = std::unexpected(metrics_panel::absent_from(account.error()));
  auto pr = github::pr_for_branch(request.cwd, request.branch);
  // Two levels again: an error means the question failed, while an empty result is a real answer,
  // that the branch has no pull request.
  if (!pr) {
    reply.pr = metrics_panel::absent_from(pr.error());
  } else if (!*pr) {
    reply.pr = panel_data::NoPullRequest{};
  } else {
    const github::PrInfo& found = **pr;
    reply.pr = panel_data::PullRequest{.number = found.number,
                                       .passing = found.checks.passed,
                                       .failing = found.checks.failed,
                                       .pending = found.checks.pending,
                                       .title = found.title,
                                       .state = found.state,
                                       .url = found.url,
                                       .draft = found.is_draft};
  }
  return reply;
}

bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply) {
  // The id shows which session was asked about; a reply for another one must not overwrite these
  // readings.
  if (reply.session_id != session_id) return false;
  readings.gh_account = std::move(reply.account);
  readings.pr = std::move(reply.pr);
  return true;
}

std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes) {
  return metrics_lanes::start(exchange, name, stack_bytes, [](Request request) { return read(request); });
}

}  // namespace tarnwick::gh_lane
