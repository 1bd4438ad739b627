/*
 * Asks for confirmation before /context or /compact is typed into a session, and starts the send.
 * Both run functions draw the same window through `confirm_window`, then act on its answer:
 * undecided changes nothing, a cancel closes the dialog, and a confirm gathers the session's state
 * with `ask_for` and hands it to `panel_jobs`. A refusal from there is kept in the dialog as its
 * error, so the user sees it in the next frame and can try again.
 */
#include <tarnwick_app/workspace/dialogs/context_send.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/look.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

using platform::lang::tr;

std::optional<bool> agent_working(const Workspace& ws, const std::string& session_id) {
  // The panel holds the readings of one session at a time, so their owner is compared first;
  // otherwise one session's state would be taken for another's.
  if (ws.panel_readings_of != session_id || !ws.panel_readings.metrics) return std::nullopt;
  return ws.panel_readings.metrics->working;
}

namespace {

// The send's inputs as the frame knows them now.
panel_jobs::ContextAsk ask_for(const Workspace& ws, const std::string& session_id, const std::string& name) {
  // The session may have gone while the dialog was open. The ask is still built, with an empty
  // tmux name and ClaudeCode as the agent, and the start functions judge it.
  const tarnwick_core::model::Session* s = ws.store.session(session_id);
  panel_jobs::ContextAsk ask{.session_id = session_id,
                             .selected = ws.selected_id && ws.store.session(*ws.selected_id) ? ws.selected_id : std::nullopt,
                             .name = name,
                             .tmux_name = s ? s->tmux_name : std::string(),
                             .agent = s ? s->agent : tarnwick_core::model::Agent::ClaudeCode,
                             .running = false,
                             .working = agent_working(ws, session_id)};
  // A session without an entry in `statuses` counts as not running.
  if (auto life = ws.statuses.find(session_id); life != ws.statuses.end()) ask.running = life->second == Status::Active;
  return ask;
}

// Shape: title, what it does, the error, Cancel and the confirming button;
// 1 when confirmed, 0 when cancelled (or closed), -1 while undecided.
int confirm_window(const std::string& title, const std::string& body, const std::optional<std::string>& error,
                   const char* id, std::string_view confirm_label, bool close) {
  look::heading(title);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + look::WIDTH);
  ImGui::TextUnformatted(body.c_str());
  ImGui::PopTextWrapPos();
  if (error) look::danger_text(*error);
  ImGui::Dummy(ImVec2(0, look::GAP));
  const bool cancel = platform::window::widgets::button(fmt::format("{}###{}-cancel", tr("Cancel", "Cancelar"), id).c_str());
  ImGui::SameLine();
  const bool confirm = platform::window::widgets::button(fmt::format("{}###{}-confirm", confirm_label, id).c_str());
  // Cancel wins over all else, but a click on the confirming button wins over a close request in
  // the same frame.
  if (cancel || (close && !confirm)) return 0;
  return confirm ? 1 : -1;
}

}  // namespace

bool run_context_confirm(Workspace& ws, ContextDialog& d, bool close) {
  const int answer = confirm_window(
      fmt::format(fmt::runtime(tr("Update the breakdown of «{}»?", "¿Actualizar el desglose de «{}»?")), d.name),
      fmt::format(fmt::runtime(tr("This sends {} + Enter to the session «{}». If the input box has half-written text, it "
                                  "gets mixed with the command.",
                                  "Esto envía {} + Enter a la sesión «{}». Si hay texto a medio escribir en la caja, se "
                                  "mezcla con el comando.")),
                  "/context", d.name),
      d.error, "context_session", tr("Update", "Actualizar"), close);
  if (answer < 0) return false;
  if (answer == 0) {
    ws.dialog.reset();
    return true;
  }
  // An empty result means the send has started; a value is the reason it was refused.
  if (auto refused = panel_jobs::start_context(ws.panel_jobs, ask_for(ws, d.session_id, d.name))) {
    d.error = std::move(*refused);
    // True although the dialog stays open: the result says that the frame acted, not that the
    // dialog closed.
    return true;
  }
  ws.dialog.reset();
  return true;
}

bool run_compact_confirm(Workspace& ws, CompactDialog& d, bool close) {
  const int answer = confirm_window(
      fmt::format(fmt::runtime(tr("Compact «{}»", "Compactar «{}»")), d.name),
      fmt::format(fmt::runtime(tr("This sends {} + Enter to the session «{}». The agent summarizes its context, clears the "
                                  "conversation, and continues. {}.",
                                  "Esto envía {} + Enter a la sesión «{}». El agente resume su contexto, limpia la "
                                  "conversación y sigue. {}.")),
                  "/compact", d.name,
                  tr("If the input has text, it gets mixed with /compact", "Si hay texto en el input, se mezcla con /compact")),
      d.error, "compact_session", tr("Compact", "Compactar"), close);
  if (answer < 0) return false;
  if (answer == 0) {
    ws.dialog.reset();
    return true;
  }
  std::optional<std::string> before;
  // The summary is read before the send starts, so that it is the old one. It stays empty when the
  // panel shows another session, whose summary would be a false base for comparison.
  if (ws.panel_readings_of == d.session_id && ws.panel_readings.metrics) before = ws.panel_readings.metrics->compaction_summary;
  if (auto refused = panel_jobs::start_compact(ws.panel_jobs, ask_for(ws, d.session_id, d.name), std::move(before))) {
    d.error = std::move(*refused);
    return true;
  }
  ws.dialog.reset();
  return true;
}

}  // namespace tarnwick::app
