#include <tarnwick_app/workspace/panels/git_lane.hpp>

#include <utility>

#include <tarnwick_app/workspace/panels/lane_start.hpp>

#include <platform/lang.hpp>
#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_core/metrics/diff.hpp>
#include <tarnwick_core/metrics/git.hpp>
#include <tarnwick_core/review/review_guard.hpp>

namespace tarnwick::git_lane {

namespace mgit = tarnwick_core::metrics::git;
using platform::lang::tr;

std::optional<Request> request_for(const tarnwick_core::model::Session& s, const tarnwick_core::model::Project& project) {
  if (!project.default_branch) return std::nullopt;
  return Request{s.id, s.cwd, *project.default_branch};
}

Reply no_git(std::string session_id) {
  const std::string text(tr("no git: the folder is not a git repository", "sin git: la carpeta no es un repositorio git"));
  return Reply{std::move(session_id), std::unexpected(text), std::unexpected(text)};
}

Reply read(const Request& request) {
  Reply reply{request.session_id, std::unexpected(std::string()), std::unexpected(std::string())};
  if (auto m = mgit::git_metrics(request.cwd, request.base)) {
    reply.git = panel_data::GitReading{.branch = m->branch,
                                       .unpushed = m->unpushed,
                                       .branch_files = m->files_changed,
                                       .uncommitted = m->dirty_files,
                                       .against = m->upstream ? m->upstream : m->unpushed_base,
                                       .insertions = m->insertions,
                                       .deletions = m->deletions};
  } else {
    reply.git = std::unexpected(m.error().text());
  }
  // The folder is written by the agent: its configuration is checked before
  // the snapshot's git commands run there.
  if (auto safe = tarnwick_core::review_guard::check_config(request.cwd); !safe) {
    reply.changes = std::unexpected(safe.error().text());
  } else if (auto snap = tarnwick_core::metrics::diff::load(request.cwd, request.base, {})) {
    std::vector<std::string> paths;
    for (const auto& f : snap->files) {
      paths.push_back(f.path);
      reply.stats.push_back(diff_view::stat_label(f));
    }
    reply.changes = std::move(paths);
  } else {
    reply.changes = std::unexpected(snap.error().text());
  }
  return reply;
}

bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply) {
  if (reply.session_id != session_id) return false;
  if (reply.git) {
    readings.git = std::move(*reply.git);
    readings.git_failed.reset();
  } else {
    readings.git.reset();
    readings.git_failed = std::move(reply.git.error());
  }
  if (reply.changes) {
    readings.changed_files = std::move(*reply.changes);
    readings.changed_stats = std::move(reply.stats);
    readings.changes_failed.reset();
  } else {
    readings.changed_files.clear();
    readings.changed_stats.clear();
    readings.changes_failed = std::move(reply.changes.error());
  }
  return true;
}

std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes) {
  return metrics_lanes::start(exchange, name, stack_bytes, [](Request request) { return read(request); });
}

}  // namespace tarnwick::git_lane
