// The selected session's top bar in the central area: its input gathered
// from the Workspace, and its actions carried out on the selected session.

#include <tarnwick_app/workspace/topbar.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <platform/window/titlebar.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/menu.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_app/voice/desk.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

namespace {

// The number of changed files while the session's diff view is open and loaded.
std::optional<std::uint64_t> diff_changed_files(const diff_view::DiffViewer* v, const std::string& id) {
  if (!v || v->session_id != id || !v->state || !*v->state) return std::nullopt;
  return (*v->state)->snapshot.files.size();
}

}  // namespace
namespace {

using platform::lang::tr;
namespace tb = topbar;

// The voice buttons as the voice controller reports them.
std::optional<tb::VoiceButtons> voice_buttons(const voice::control::VoiceControl& control,
                                              const tarnwick_core::settings::Settings& settings) {
  auto b = control.buttons(settings);
  if (!b) return std::nullopt;
  return tb::VoiceButtons{.dictation = {.active = b->dictating, .reason = b->dictate_disabled},
                          .read = {.active = b->reading, .reason = b->read_disabled}};
}
using tarnwick_core::settings::AppMode;

}  // namespace

// Shape: nothing without a stored selection and project; else the input
// (the update only while the sidebar is hidden), the bar, its lower border.
std::optional<tb::TopbarAction> Workspace::show_topbar() {
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  if (!s) return std::nullopt;
  const auto project = std::find_if(store.state.projects.begin(), store.state.projects.end(),
                                    [&](const auto& p) { return p.id == s->project_id; });
  if (project == store.state.projects.end()) return std::nullopt;
  const auto live = statuses.find(s->id);
  std::optional<std::vector<tarnwick_core::model::Agent>> installed;
  std::optional<std::vector<std::string>> custom_found;
  if (detected) {
    installed = detected->kinds;
    custom_found = detected->custom_ids;
  }
  const tb::TopbarInput input{
      .project_name = project->name,
      .session = *s,
      .titles = titles,
      .status = live == statuses.end() ? std::nullopt : std::optional(live->second),
      .update_version = sidebar_shown ? std::nullopt : update_version,
      .views = {.changed_files = diff_changed_files(diff_viewer(), s->id),
                .diff_open = diff_viewer() && diff_viewer()->session_id == s->id,
                .kb = !knowledge_base()                                  ? tb::KbButton::Off
                      : kb_host::view_project(*this) == s->project_id ? tb::KbButton::Showing
                                                                        : tb::KbButton::Other},
      .installed_agents = installed,
      .custom_agents = store.state.settings.custom_agents,
      .available_custom = custom_found,
      .voice = voice_buttons(voice_desk().control, store.state.settings),
      .app_mode = store.state.settings.app_mode,
      .main_mode = main_mode,
      .has_run_script = project_has_run(project->id),
  };
  const float left = ImGui::GetCursorScreenPos().x;
  const float width = ImGui::GetContentRegionAvail().x;
  tb::Shown shown = tb::show(input, [] { platform::window::titlebar::handle(window()); });
  ImGui::GetWindowDrawList()->AddLine(ImVec2(left, shown.bottom), ImVec2(left + width, shown.bottom),
                                      theme::current().border.u32());
  return std::move(shown.action);
}

// Shape: the two actions that need no session, then the rest on the
// selected session (dropped when none is selected).
void Workspace::handle_topbar(const tb::TopbarAction& action) {
  if (std::holds_alternative<tb::ShowUpdate>(action)) {
    update_notes_request = true;
    return;
  }
  if (std::holds_alternative<tb::ToggleAppMode>(action)) {
    toggle_app_mode();
    return;
  }
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  if (!selected_id) return;
  const std::string id = *selected_id;
  if (std::holds_alternative<tb::ResumeSession>(action)) {
    select_session(id);
  } else if (std::holds_alternative<tb::DeleteSession>(action)) {
    ask_delete(id);
  } else if (std::holds_alternative<tb::ShowTerminal>(action)) {
    close_diff();
    plan_session.reset();
    kb_host::close_view(*this);
  } else if (std::holds_alternative<tb::ShowChanges>(action)) {
    open_diff(id);
  } else if (std::holds_alternative<tb::ShowKnowledgeBase>(action)) {
    if (s) kb_host::toggle_view(*this, s->project_id);
  } else if (const auto* change = std::get_if<tb::SwitchAgent>(&action)) {
    ask_switch(id, change->agent, change->custom_id);
  } else if (std::holds_alternative<tb::Dictate>(action)) {
    request_dictation();
  } else if (std::holds_alternative<tb::ReadAloud>(action)) {
    request_read();
  } else if (std::holds_alternative<tb::RunProject>(action)) {
    if (s) run_project(s->project_id);
  }
}

// Between development and vibecoding; nothing while no mode was chosen. A
// failed write keeps the old mode and is reported.
void Workspace::toggle_app_mode() {
  const auto& mode = store.state.settings.app_mode;
  if (!mode) return;
  if (auto failed = set_app_mode(*mode == AppMode::Development ? AppMode::Vibecoding : AppMode::Development)) {
    report(*failed);
  }
}

// The settings are put back when the write fails. The chat column is
// decided afresh in the next frame, under the new mode.
std::optional<std::string> Workspace::set_app_mode(AppMode mode) {
  auto saved = store.apply(
      [mode](tarnwick_core::store::State& state) -> std::expected<void, tarnwick_core::store::StoreError> {
        state.settings.app_mode = mode;
        return {};
      },
      true);
  if (!saved) {
    return fmt::format(fmt::runtime(tr("Could not save the mode: {}", "No se pudo guardar el modo: {}")),
                       saved.error().text());
  }
  chat_session.reset();
  return std::nullopt;
}

}  // namespace tarnwick::app
