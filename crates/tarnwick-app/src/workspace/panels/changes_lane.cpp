/*
 * Lists a session's changed files on a worker thread and stores the answer in the panel's
 * readings. `request_for` copies what the read needs out of the session and project, `read` turns
 * that request into a reply, and `apply` files the reply if it still belongs to the given session.
 * Failures travel inside the reply as a reason.
 */
#include <tarnwick_app/workspace/panels/changes_lane.hpp>

#include <utility>

#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_app/workspace/panels/lane_guard.hpp>
#include <tarnwick_app/workspace/panels/lane_start.hpp>
#include <tarnwick_core/metrics/diff.hpp>

namespace tarnwick::changes_lane {


std::optional<Request> request_for(const tarnwick_core::model::Session& s, const tarnwick_core::model::Project& project) {
  if (!project.default_branch) return std::nullopt;
  return Request{s.id, s.cwd, project.path, s.worktree ? std::optional(s.worktree->path) : std::nullopt,
                 *project.default_branch};
}

// Carries an error like a failed read, so `apply` records it as the reason and leaves the lists
// empty.
Reply no_git(std::string session_id) { return Reply{std::move(session_id), std::unexpected(metrics_panel::no_git())}; }

Reply read(const Request& request) {
  if (auto refused = metrics_lanes::refuse_folder(request.cwd, request.project_dir, request.worktree)) {
    return Reply{request.session_id, std::unexpected(std::move(*refused))};
  }
  auto snap = tarnwick_core::metrics::diff::load(request.cwd, request.base, {});
  if (!snap) return Reply{request.session_id, std::unexpected(metrics_panel::absent_from(snap.error()))};
  std::vector<Changed> files;
  files.reserve(snap->files.size());
  for (const auto& f : snap->files) {
    // Null for any status other than a rename, which leaves `from` empty.
    const auto* renamed = std::get_if<tarnwick_core::metrics::diff::Renamed>(&f.status);
    files.push_back({f.path, diff_view::stat_label(f), renamed ? renamed->from : std::string()});
  }
  return Reply{request.session_id, std::move(files)};
}

bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply) {
  // Tested before anything is cleared, so a late answer for another session leaves the current
  // readings intact.
  if (reply.session_id != session_id) return false;
  readings.changed_files.clear();
  readings.changed_stats.clear();
  readings.changed_from.clear();
  if (!reply.changes) {
    readings.changes_failed = std::move(reply.changes.error());
    return true;
  }
  // The card tests this reason first; an old one left in place would hide the new list.
  readings.changes_failed.reset();
  for (Changed& c : *reply.changes) {
    // The three lists grow together, one entry each per file, because the card pairs them by
    // index.
    readings.changed_files.push_back(std::move(c.path));
    readings.changed_stats.push_back(std::move(c.stat));
    readings.changed_from.push_back(std::move(c.from));
  }
  return true;
}

std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes) {
  return metrics_lanes::start(exchange, name, stack_bytes, [](Request request) { return read(request); });
}

}  // namespace tarnwick::changes_lane
