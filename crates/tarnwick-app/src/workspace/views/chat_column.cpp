// The chat column in the Chat main mode: the selected guided session's
// chat (its reads, the chat view, the guided stage moved on), or the
// single-session area for anything else.

#include <algorithm>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/session/edit.hpp>

namespace tarnwick::app {

void Workspace::show_chat() {
  if (selected_id && show_plan(*selected_id)) return;
  const tarnwick_core::model::Session* found = selected_id ? store.session(*selected_id) : nullptr;
  const bool project = found && std::any_of(store.state.projects.begin(), store.state.projects.end(),
                                            [&](const auto& p) { return p.id == found->project_id; });
  // A copy: the stage seen by the whole frame is the one it started with.
  if (found && project && found->guide && chat) {
    const tarnwick_core::model::Session session = *found;
    if (chat->show(*this, session)) return;
  }
  show_central();
}

void Workspace::save_guide(const std::string& id, tarnwick_core::guide::Stage stage) {
  const tarnwick_core::model::Session* s = store.session(id);
  if (!s || (s->guide && s->guide->stage == stage)) return;
  auto saved = tarnwick_core::session::set_guide(store, id, tarnwick_core::guide::GuideState{stage});
  if (!saved) {
    report_failed(platform::lang::tr("save the guide stage", "guardar la etapa de la guía"), saved.error().text());
  }
}

}  // namespace tarnwick::app
