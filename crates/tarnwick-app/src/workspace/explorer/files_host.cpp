// The Workspace's side of the file explorer and the editor: the Files tab
// body, the explorer's saves and requests, opening files in the editor and
// the unsaved-changes question that guards the editor's text.

#include <fmt/format.h>
#include <imgui.h>

#include <platform/desktop/drag_out.hpp>
#include <platform/desktop/reveal.hpp>
#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_app/shell/drop_target.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_app/workspace/views/doc_split.hpp>

namespace tarnwick::app {

namespace fs = std::filesystem;
using platform::lang::tr;

namespace {
// Hosts the file explorer and guards the editor's unsaved text. Once per frame explorer_step
// creates or drops the explorer, applies its answers, writes back the state it marked dirty and
// carries out its requests; draw_files_tab feeds it the current target and shows it. Opening a
// file goes through ask_editor, which acts at once when nothing is unsaved and otherwise parks the
// action in editor_ask. editor_question then asks the user, and RunWaiting performs the parked
// action after a finished save or a discard.
std::string str(std::string_view s) { return std::string(s); }
}  // namespace

bool Workspace::explorer_wanted() const {
  return files_tab_enabled() || (metrics_shown && right_tab == tarnwick_core::ui_state::RightTab::Files);
}

void Workspace::explorer_lifecycle() {
  if (!explorer_wanted()) {
    // An operation still running keeps the explorer until its answer (and
    // its undo entry) is in.
    if (explorer && !explorer->busy()) explorer.reset();
    // The failure is forgotten only once the explorer is no longer wanted, so showing it again
    // makes a new attempt.
    if (!explorer) explorer_failed = false;
    return;
  }
  // While the explorer stays wanted, a failed start is neither retried nor reported again on each
  // frame.
  if (explorer || explorer_failed) return;
  auto lanes = explorer::start_lanes();
  if (!lanes) {
    explorer_failed = true;
    report(fmt::format(fmt::runtime(tr("Could not start the file explorer thread: {}",
                                       "No se pudo iniciar el hilo del explorador de archivos: {}")),
                       lanes.error()));
    return;
  }
  explorer.emplace(std::move(*lanes));
}

void Workspace::draw_files_tab() {
  if (!explorer) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.vec4());
    ImGui::TextWrapped("%s", str(tr("The file tree is not available: its thread did not start.",
                                    "El árbol de archivos no está disponible: su hilo no arrancó."))
                                 .c_str());
    ImGui::PopStyleColor();
    return;
  }
  std::optional<explorer::Target> target;
  if (auto t = explorer_target()) target = explorer::Target{t->first, t->second};
  // The tmux sessions of the selected session's project that work in this
  // folder, asked before a change; kept as they were without a target.
  const tarnwick_core::model::Session* selected = selected_id ? store.session(*selected_id) : nullptr;
  // Both the project and the folder must match exactly; a session working in a subfolder of the
  // target is not listed.
  if (target && selected) {
    explorer->session_names.clear();
    for (const auto& s : store.state.sessions)
      if (s.project_id == selected->project_id && s.cwd == target->folder)
        explorer->session_names.push_back(tarnwick_core::model::tmux_name_for(s.id));
  }
  explorer->show(target, store.state.undo, store.state.explorer);
}

void Workspace::explorer_step() {
  explorer_lifecycle();
  // Stands before the early return so that a save the question waits for also advances when there
  // is no explorer.
  if (editor_ask && editor_ask->saving && editor) editor->pump();
  if (!explorer) return;
  explorer->forget_tree_rect();
  // Replies are taken before the dirty flags are read, so a change they cause is saved in the same
  // call.
  explorer->receive_op_replies(store.state.undo);
  if (explorer->state_dirty) {
    // Cleared before the save, so a failure is reported once and not tried again until something
    // marks the state dirty anew.
    explorer->state_dirty = false;
    if (auto saved = store.save_explorer(store.state.explorer); !saved)
      report(fmt::format(fmt::runtime(tr("Could not save the file explorer state: {}", "No se pudo guardar el estado del explorador de archivos: {}")),
                         saved.error().text()));
  }
  if (explorer->undo_dirty) {
    explorer->undo_dirty = false;
    if (auto saved = store.save_undo(store.state.undo); !saved)
      report(fmt::format(fmt::runtime(tr("Could not save the undo list: {}", "No se pudo guardar la lista de deshacer: {}")),
                         saved.error().text()));
  }
  // The requests are taken out and the member reset before any is carried out: each runs once, and
  // one raised meanwhile waits for the next call.
  explorer::Requests requests = std::move(explorer->requests);
  explorer->requests = {};
  if (requests.open_editor) open_editor_at(*requests.open_editor);
  if (requests.open_viewer) open_doc(*requests.open_viewer);
  // Rows dragged past the window's edge go on as a drag to other programs.
  if (requests.drag_out) platform::desktop::drag_out::begin_or_log(*requests.drag_out);
}

void Workspace::take_drops(const std::vector<platform::window::raw_input::File>& hovered,
                           const std::vector<platform::window::raw_input::File>& dropped,
                           std::optional<std::pair<int, int>> drag_screen) {
  if (!explorer) return;
  const std::optional<ImVec2> at = drop_target::cursor_in_ui(drag_screen);
  // With nothing hovered the position is cleared, so no drop highlight position outlives the drag.
  explorer->drop_hover = hovered.empty() ? std::nullopt : at;
  std::vector<fs::path> paths;
  // Entries without a path are skipped; a drop made only of those does nothing.
  for (const auto& f : dropped)
    if (f.path) paths.push_back(*f.path);
  if (!paths.empty()) explorer->drop_files(paths, at);
}

void Workspace::explorer_keyboard_claims() {
  const bool claimed = explorer && explorer->take_keyboard_claims();
  // Assigned on every call, also with false when there is no explorer, so a block on the terminals
  // ends as soon as nothing claims the keyboard.
  if (terminals_) terminals_->keyboard_blocked = claimed;
}

bool Workspace::explorer_undo() {
  // A busy explorer can outlive its tab, so its existence alone is not enough to take the undo.
  if (!explorer || (!files_tab_enabled() && right_tab != tarnwick_core::ui_state::RightTab::Files)) return false;
  return explorer->try_undo(store.state.undo, false);
}

void Workspace::open_editor_at(const fs::path& path) {
  if (!selected_id) return;
  const auto target = explorer_target();
  if (!target) return;
  // The session and root are captured now; selecting another session while the question is open
  // does not change where the file opens.
  ask_editor(EditorAsk{EditorAsk::OpenFile{*selected_id, target->first, path}});
}

namespace {

// Carries out what waited for the editor's text to be saved or given up.
struct RunWaiting {
  Workspace& ws;
  void operator()(const Workspace::EditorAsk::OpenFile& o) const {
    ws.editor.reset();
    ws.doc_viewer.reset();
    ws.editor = editor_view::Editor::open(o.session_id, o.root, o.path);
  }
  void operator()(const Workspace::EditorAsk::OpenDoc& o) const {
    ws.editor.reset();
    ws.open_viewer(o.path);
  }
  void operator()(const Workspace::EditorAsk::CloseEditor&) const { ws.editor.reset(); }
  void operator()(const Workspace::EditorAsk::CloseWindow&) const {
    // The editor goes before the close is requested, so its text can't raise the question a second
    // time.
    ws.editor.reset();
    platform::window::raw_input::request_close();
  }
  // Only the editor is closed here; the removal of the session is not carried out by this handler.
  void operator()(const Workspace::EditorAsk::DeleteSession&) const { ws.editor.reset(); }
};

}  // namespace

void Workspace::ask_editor(EditorAsk waiting) {
  if (!editor_unsaved()) {
    std::visit(RunWaiting{*this}, waiting.waiting);
    return;
  }
  // One action can wait at a time: a newer one replaces the one already parked, which is then
  // never run.
  editor_ask = std::move(waiting);
}

void Workspace::editor_question() {
  // Runs before the checks on the editor, since the explorer's own dialog has to be hosted even
  // when no question is pending.
  if (explorer) explorer->host_dialog(store.state.undo);
  if (!editor_ask) return;
  if (!editor) {
    // Without an editor there is no text left to ask about; the waiting action is dropped, not
    // run.
    editor_ask.reset();
    return;
  }
  if (editor_ask->saving) {
    editor->pump();
    const editor_view::SaveStatus status = editor->save_status();
    // Idle alone does not prove the text was stored, so it must also no longer be dirty before the
    // editor may be given up.
    if (status == editor_view::SaveStatus::Idle && !editor->dirty()) {
      // The action is moved out and editor_ask cleared first, so it doesn't run from storage it
      // might overwrite, and a new question it raises is kept.
      EditorAsk waiting = std::move(*editor_ask);
      editor_ask.reset();
      std::visit(RunWaiting{*this}, waiting.waiting);
      return;
    }
    if (status == editor_view::SaveStatus::Conflict || status == editor_view::SaveStatus::Failed) {
      // The banner or the notice says why; the editor's session comes into view.
      const std::string owner = editor->owner();
      // A save that did not succeed cancels the waiting action, and the editor keeps its text.
      editor_ask.reset();
      if (store.session(owner)) select_session(owner);
      return;
    }
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The pivot of 0.5 places the window's centre, not its corner, at the point: on a 1200 by 900
  // display that is (600, 300).
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 3), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420, 0));
  // Called on each frame the question is pending. After Save the popup closes itself, but
  // editor_ask is still set, so the next frame opens it again in its saving form.
  ImGui::OpenPopup("editor-question");
  std::optional<editor_view::CloseAnswer> answer;
  if (ImGui::BeginPopupModal("editor-question", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
    // Falls back to the current font when no heading font is loaded, so the push always has a
    // valid font and matches the pop.
    ImGui::PushFont(platform::window::fonts::current().heading ? platform::window::fonts::current().heading : ImGui::GetFont());
    ImGui::TextUnformatted(str(tr("Unsaved changes", "Cambios sin guardar")).c_str());
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(1, 12));
    const tarnwick_core::model::Session* s = store.session(editor->owner());
    // A session no longer in the store is named by its id.
    const std::string name = s ? s->name : editor->owner();
    ImGui::TextWrapped("%s", fmt::format(fmt::runtime(tr("{} in the session «{}» has changes that are not saved.",
                                                         "{} de la sesión «{}» tiene cambios sin guardar.")),
                                         editor->path().filename().string(), name)
                                 .c_str());
    ImGui::Dummy(ImVec2(1, 12));
    const bool saving = editor_ask->saving;
    if (saving) {
      ImGui::TextUnformatted(str(tr("Saving…", "Guardando…")).c_str());
      ImGui::SameLine();
    }
    ImGui::BeginDisabled(saving);
    // BeginDisabled stops the buttons but not IsKeyPressed, so Escape needs its own check for a
    // running save.
    if (ImGui::Button(str(tr("Cancel", "Cancelar")).c_str()) || (!saving && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)))
      answer = editor_view::CloseAnswer::Cancel;
    ImGui::SameLine();
    if (ImGui::Button(str(tr("Discard", "Descartar")).c_str())) answer = editor_view::CloseAnswer::Discard;
    ImGui::SameLine();
    if (theme::accent_button(str(tr("Save", "Guardar")), !saving)) answer = editor_view::CloseAnswer::Save;
    ImGui::EndDisabled();
    if (answer) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (!answer || editor_ask->saving) return;
  switch (*answer) {
    case editor_view::CloseAnswer::Save:
      // Later calls see this flag, pump the editor and decide by its save status; the waiting
      // action stays parked until then.
      editor_ask->saving = true;
      editor->save();
      break;
    case editor_view::CloseAnswer::Discard: {
      EditorAsk waiting = std::move(*editor_ask);
      editor_ask.reset();
      // Dropping the editor is what gives up the text; the reset inside RunWaiting then finds
      // nothing left to close.
      editor.reset();
      std::visit(RunWaiting{*this}, waiting.waiting);
      break;
    }
    case editor_view::CloseAnswer::Cancel: editor_ask.reset(); break;
  }
}

}  // namespace tarnwick::app
