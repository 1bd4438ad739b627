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
using tarnwick_core::agent_state::AgentState;

std::optional<bool> agent_working(const Workspace& ws, const std::string& session_id) {
  const auto state = ws.status.agent_states.find(session_id);
  if (state == ws.status.agent_states.end()) return std::nullopt;
  return state->second == AgentState::Busy;
}

// Shape: title, what it does, the error, Cancel and Update; then the
// answer applied.
bool run_context_confirm(Workspace& ws, ContextDialog& d, bool close) {
  look::heading(fmt::format(fmt::runtime(tr("Update the breakdown of «{}»?", "¿Actualizar el desglose de «{}»?")), d.name));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + look::WIDTH);
  ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("This sends {} + Enter to the session «{}». If the input box has "
                                                     "half-written text, it gets mixed with the command.",
                                                     "Esto envía {} + Enter a la sesión «{}». Si hay texto a medio "
                                                     "escribir en la caja, se mezcla con el comando.")),
                                     "/context", d.name)
                             .c_str());
  ImGui::PopTextWrapPos();
  if (d.error) look::danger_text(*d.error);
  ImGui::Dummy(ImVec2(0, look::GAP));
  const bool cancel = platform::window::widgets::button(fmt::format("{}###context_session-cancel", tr("Cancel", "Cancelar")).c_str());
  ImGui::SameLine();
  const bool confirm = platform::window::widgets::button(fmt::format("{}###context_session-confirm", tr("Update", "Actualizar")).c_str());
  if (cancel || (close && !confirm)) {
    ws.dialog.reset();
    return true;
  }
  if (!confirm) return false;
  const tarnwick_core::model::Session* s = ws.store.session(d.session_id);
  panel_jobs::ContextAsk ask{.session_id = d.session_id,
                             .selected = ws.selected_id && ws.store.session(*ws.selected_id) ? ws.selected_id : std::nullopt,
                             .name = d.name,
                             .tmux_name = s ? s->tmux_name : std::string(),
                             .agent = s ? s->agent : tarnwick_core::model::Agent::ClaudeCode,
                             .running = false,
                             .working = agent_working(ws, d.session_id)};
  if (auto life = ws.status.statuses.find(d.session_id); life != ws.status.statuses.end()) ask.running = life->second == Status::Active;
  if (auto refused = panel_jobs::start_context(ws.metrics.jobs, ask)) {
    d.error = std::move(*refused);
    return true;
  }
  ws.dialog.reset();
  return true;
}

}  // namespace tarnwick::app
