// The command palette's side in the Workspace: gathering its entries from
// the store and the selection, and carrying out the chosen entry.

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/shortcut_state.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Project;

const Project* find_project(const tarnwick_core::store::Store& store, const std::string& id) {
  for (const Project& p : store.state.projects) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace

void Workspace::open_palette() {
  if (dialog || any_window_open()) return;
  palette::Sources sources;
  const tarnwick_core::model::Session* selected = selected_id ? store.session(*selected_id) : nullptr;
  std::optional<menu::SelectedSession> with_project;
  if (selected && find_project(store, selected->project_id)) with_project = selected_session();
  sources.disabled = menu::disabled_commands(with_project, voice_enabled(), knowledge_base());
  sources.chat_mode = main_mode == tarnwick_core::ui_state::MainMode::Chat;
  // The sidebar's sessions are gathered once, for the shortcuts and the entries.
  const auto shown = visible_sessions();
  std::vector<std::string> ids;
  ids.reserve(shown.size());
  for (const auto& [project, s] : shown) ids.push_back(s->id);
  sources.shortcuts = shortcut_state_with(*this, std::move(ids));
  sources.sessions.reserve(shown.size());
  // The names are borrowed: nothing changes the store or the titles before
  // `entries` below has copied them into its labels.
  for (const auto& [project, s] : shown) {
    sources.sessions.push_back({s->id, project->name, titles::display_name_view(*s, titles)});
  }
  if (selected) {
    sources.project_id = selected->project_id;
    const Project* project = find_project(store, selected->project_id);
    sources.project_has_run = project && project_has_run(project->id);
  }
  sources.spanish = platform::lang::spanish();
  dialog = palette::Palette{.entries = palette::entries(sources)};
}

void Workspace::apply_palette(const palette::PaletteAction& action) {
  if (const auto* command = std::get_if<menu::AppCommand>(&action)) {
    app_command_request = *command;
  } else if (const auto* shortcut = std::get_if<shortcuts::Shortcut>(&action)) {
    if (auto resolved = shortcuts::resolve(shortcut->kind, shortcut->digit, shortcut_state())) {
      run_shortcut_action(*resolved);
    }
  } else if (const auto* go = std::get_if<palette::GoToSession>(&action)) {
    if (store.session(go->id)) select_session(go->id);
  } else if (const auto* run = std::get_if<palette::RunProject>(&action)) {
    run_project(run->project_id);
  } else if (const auto* scripts = std::get_if<palette::ProjectScripts>(&action)) {
    ask_scripts(scripts->project_id);
  }
}

}  // namespace tarnwick::app
