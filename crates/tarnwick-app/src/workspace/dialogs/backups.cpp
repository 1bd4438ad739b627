// The Backups dialog in the dialog slot: opened on a session with a
// worktree with its listing job, its jobs taken each frame, what they came
// to logged, and its events applied.

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::applog::Level;
namespace sd = snapshot_dialog;

}  // namespace

void Workspace::ask_backups(const std::string& id) {
  if (dialog) return;
  const tarnwick_core::model::Session* s = store.session(id);
  if (!s || !s->worktree) return;
  auto opened = sd::SnapshotDialog::start(id, s->worktree->path);
  if (!opened) {
    report(job_start_failure(opened.error().text()));
    return;
  }
  dialog = std::move(*opened);
}

// Shape: the finished job logged (a restore closes the dialog), then the
// body and its event.
bool run_backups(Workspace& ws, BackupsDialog& d, bool close) {
  if (auto finished = d.poll()) {
    if (const auto* list = std::get_if<sd::ListFailed>(finished.operator->())) {
      app_log::line(Level::Error, fmt::format("Could not list the backups of {}: {}", d.session_id, list->text));
    } else if (const auto* failed = std::get_if<sd::RestoreFailed>(finished.operator->())) {
      app_log::line(Level::Error, fmt::format("Could not restore a backup of {}: {}", d.session_id, failed->text));
    } else {
      const auto& safety = std::get<sd::Restored>(*finished).safety;
      app_log::line(Level::Info, fmt::format("Backup restored in {}; state before: {}", d.session_id,
                                             safety ? safety->ref_name : std::string("none")));
      ws.dialog.reset();
      return true;
    }
  }
  auto event = sd::show(d, close);
  if (!event) return close && d.busy();  // a busy dialog keeps the close request from the host
  if (std::holds_alternative<sd::Close>(*event)) {
    ws.dialog.reset();
  } else if (auto started = d.start_restore(std::get<sd::Restore>(*event).chosen); !started) {
    d.error = job_start_failure(started.error().text());
    app_log::line(Level::Error, *d.error);
  }
  return true;
}

}  // namespace tarnwick::app
