// The session job phases: interrupts and other side jobs, the repository
// scripts reloads, removals (a failure puts the session back) and the chat
// view's reads.

#include <fmt/format.h>

#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/session/scripts_dialog.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::applog::Level;
using tarnwick_core::session::SessionError;
using tarnwick_core::session::SessionErrorKind;

}  // namespace

void Workspace::finished_jobs() {
  std::erase_if(side_jobs_, [&](const SideJob& job) {
    auto polled = job.poll();
    if (!polled) return false;
    if (!*polled) report(polled->error().text());
    else if (**polled) report(***polled);
    return true;
  });
  control_stop();
  poll_derived();
}

// A stop job's count is logged; its failure is shown.
void Workspace::control_stop() {
  if (!control_stop_job) return;
  auto polled = control_stop_job->poll();
  if (!polled) return;
  control_stop_job.reset();
  if (!*polled) control_server_stop_failed(polled->error().text());
  else if (!**polled) control_server_stop_failed((**polled).error());
  else app_log::line(Level::Info, fmt::format("Control: SIGTERM sent to {} servers", ***polled));
}

void Workspace::session_removals() { (void)receive_removals(); }

void Workspace::chat_reads() {
  if (chat) chat->collect(clock ? clock() : std::chrono::steady_clock::now());
}

std::vector<RemovalFailure> Workspace::receive_removals() {
  std::vector<RemovalFailure> failed;
  std::erase_if(removals_, [&](Removing& removing) {
    auto polled = removing.job.poll();
    if (!polled) return false;
    if (!*polled) {
      failed.push_back({removing.session, polled->error().text(), false, removing.remove_worktree});
    } else if (!**polled) {
      const SessionError& e = (**polled).error();
      bool scripts = e.kind == SessionErrorKind::Scripts || e.kind == SessionErrorKind::Teardown;
      failed.push_back({removing.session, error_text(e), scripts, removing.remove_worktree});
    }
    return true;
  });
  // Each session comes back: the delete dialog asks again with the failure
  // when no other dialog is open, else the status line says it.
  for (RemovalFailure& f : failed) {
    app_log::line(Level::Error, f.text);
    auto back = store.add_session(f.session);
    if (back) back = store.write_state(true);
    if (!back) {
      f.text += fmt::format("{}{}", tr(" The session could not return to the list: ", " La sesión no pudo volver a la lista: "),
                            back.error().text());
      app_log::line(Level::Error, f.text);
      notice = f.text;
      continue;
    }
    status_poller.last_request.reset();
    if (!dialog) ask_delete(f.session.id);
    if (auto* d = dialog ? std::get_if<DeleteDialog>(&*dialog) : nullptr; d && d->id == f.session.id) {
      d->error = f.text;
      d->offer_anyway = f.scripts;
      d->remove_worktree = f.remove_worktree;
    } else {
      app_log::line(Level::Error, f.text);
      notice = f.text;
    }
  }
  return failed;
}

}  // namespace tarnwick::app
