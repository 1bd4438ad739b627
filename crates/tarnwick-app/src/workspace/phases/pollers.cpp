// The poller phases: the panes' event channel and the opener threads'
// results, which attach the panes or record why a session could not open.

#include <fmt/format.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/session/open.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::applog::Level;
using tarnwick_core::session::SessionErrorKind;

}  // namespace

// The panes' events since the last frame: a clipboard text goes to the
// clipboard, a program's end is logged, an ended pane is dropped unless its
// session has a newer one. A pane attached on the status listing's word
// whose tmux client failed found its session gone since the listing: the
// session is opened again as a click opens it, tmux asked first.
void Workspace::terminal_events() {
  if (!terminals_) return;
  std::optional<std::string> clipboard;
  std::vector<std::string> reopen;
  while (auto event = terminals_->events()->try_recv()) {
    const auto& [widget, what] = *event;
    const std::optional<std::string> session_id = terminals_->session_of(widget);
    using Kind = term_view::core::EventKind;
    const auto unprobed = session_id ? unprobed_panes.find(*session_id) : unprobed_panes.end();
    const bool unprobed_pane = unprobed != unprobed_panes.end() && unprobed->second.backend == widget;
    if (what.kind == Kind::ClipboardStore) {
      clipboard = what.text;
    } else if (what.kind == Kind::ChildExit && session_id) {
      app_log::line(Level::Info, fmt::format("Terminal of {} ended with status {}", *session_id, what.number));
      if (unprobed_pane) unprobed->second.failed = what.number != 0;
    } else if (what.kind == Kind::Exit && session_id) {
      const auto* current = terminals_->backend(*session_id);
      const bool shown = current && current->id() == widget;
      if (shown) terminals_->detach(*session_id);
      if (unprobed_pane) {
        if (shown && unprobed->second.failed) reopen.push_back(*session_id);
        unprobed_panes.erase(unprobed);
      }
    }
  }
  if (clipboard) ImGui::SetClipboardText(clipboard->c_str());
  for (const std::string& id : reopen) {
    if (!store.session(id)) continue;
    probe_next.insert(id);
    request_open(id);
  }
}

// A visited session's pane (its tmux client, pty and reader threads) is
// released once it is out of view beyond the few most recently shown, or
// unseen for a while; its tmux session runs on, and showing it attaches it
// again. Panes of other kinds (a host's login) are left to their dialogs.
void Workspace::release_panes() {
  if (!terminals_) return;
  const auto released = terminals_->release_out_of_view(
      std::chrono::steady_clock::now(), std::uint64_t(ImGui::GetFrameCount()), WARM_PANES, PANE_IDLE,
      [&](const std::string& id) { return store.session(id) == nullptr || opening(id); });
  for (const std::string& id : released) {
    grid_open_asked.erase(id);
    released_panes.insert(id);
  }
}

void Workspace::opened_sessions() {
  if (opener_) {
    for (open::Opened& opened : opener_->poll()) apply_opened(std::move(opened), false);
  }
  if (relauncher_) {
    for (open::Opened& opened : relauncher_->poll()) apply_opened(std::move(opened), true);
  }
}

void Workspace::apply_opened(open::Opened opened, bool relaunch) {
  const tarnwick_core::model::Session* s = store.session(opened.session_id);
  if (!s) {  // deleted meanwhile
    wheel_run.alert.reload_settled(opened.session_id, false);
    return;
  }
  std::optional<std::string> message;
  if (opened.result) {
    if (relaunch) app_log::line(Level::Info, fmt::format("Force Reload of {}: relaunched", s->tmux_name));
    if (terminals_) {
      auto attached = terminals_->attach(s->id, opened.result->program, opened.result->args,
                                         s->agent == tarnwick_core::model::Agent::Codex);
      unprobed_panes.erase(s->id);
      if (!attached) {
        message = fmt::format(fmt::runtime(tr("Could not open the terminal: {}", "No se pudo abrir la terminal: {}")),
                              attached.error());
      } else if (opened.listed_alive && !relaunch) {
        if (const auto* pane = terminals_->backend(s->id)) unprobed_panes[s->id] = UnprobedPane{pane->id(), false};
      }
    }
  } else if (opened.result.error().kind == SessionErrorKind::NoContextToResume) {
    message = std::string(tr("No context. Create a new session.", "Sin contexto. Crea una sesión nueva."));
  } else {
    message = fmt::format(fmt::runtime(tr("Could not open the session: {}", "No se pudo abrir la sesión: {}")),
                          opened.result.error().text());
  }
  wheel_run.alert.reload_settled(opened.session_id, !message);
  if (!message) {
    open_errors.erase(opened.session_id);
    status_poller.last_request.reset();  // the status of an opened session is asked at once
    return;
  }
  app_log::line(Level::Error, fmt::format("{}: {}", s->tmux_name, *message));
  open_errors[opened.session_id] = *message;
}

}  // namespace tarnwick::app
