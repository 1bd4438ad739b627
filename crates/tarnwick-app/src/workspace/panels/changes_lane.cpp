#include <tarnwick_app/workspace/panels/changes_lane.hpp>

#include <utility>

#include <platform/lang.hpp>
#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_app/workspace/panels/lane_start.hpp>
#include <tarnwick_core/metrics/diff.hpp>
#include <tarnwick_core/review/review_guard.hpp>

namespace tarnwick::changes_lane {

using platform::lang::tr;

std::optional<Request> request_for(const tarnwick_core::model::Session& s, const tarnwick_core::model::Project& project) {
  if (!project.default_branch) return std::nullopt;
  return Request{s.id, s.cwd, project.path, s.worktree ? std::optional(s.worktree->path) : std::nullopt,
                 *project.default_branch};
}

Reply no_git(std::string session_id) { return Reply{std::move(session_id), std::unexpected(metrics_panel::no_git())}; }

Reply read(const Request& request) {
  if (auto safe = tarnwick_core::review_guard::check_folder(request.cwd, request.project_dir, request.worktree); !safe) {
    return Reply{request.session_id,
                 std::unexpected(metrics_panel::Absent{std::string(tr("command failed", "falló el comando")), safe.error().text()})};
  }
  auto snap = tarnwick_core::metrics::diff::load(request.cwd, request.base, {});
  if (!snap) return Reply{request.session_id, std::unexpected(metrics_panel::absent_from(snap.error()))};
  std::vector<Changed> files;
  files.reserve(snap->files.size());
  for (const auto& f : snap->files) files.push_back({f.path, diff_view::stat_label(f)});
  return Reply{request.session_id, std::move(files)};
}

bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply) {
  if (reply.session_id != session_id) return false;
  readings.changed_files.clear();
  readings.changed_stats.clear();
  if (!reply.changes) {
    readings.changes_failed = std::move(reply.changes.error());
    return true;
  }
  readings.changes_failed.reset();
  for (Changed& c : *reply.changes) {
    readings.changed_files.push_back(std::move(c.path));
    readings.changed_stats.push_back(std::move(c.stat));
  }
  return true;
}

std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes) {
  return metrics_lanes::start(exchange, name, stack_bytes, [](Request request) { return read(request); });
}

}  // namespace tarnwick::changes_lane
