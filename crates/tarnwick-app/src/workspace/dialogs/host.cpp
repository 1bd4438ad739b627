// The dialog host: the one modal window each dialog is drawn in, the common
// close rule (Escape or a click on the backdrop act as the dialog's Cancel
// when its body reported nothing in that frame), and the dispatch of each
// variant to the code that draws it and applies what it reports.

#include <fmt/format.h>
#include <algorithm>
#include <imgui.h>
#include <imgui_internal.h>

#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/context_send.hpp>
#include <tarnwick_app/workspace/dialogs/control_dialog.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using K = Dialog::Kind;
using enum CloseRule;

}  // namespace

const std::array<DialogRow, std::variant_size_v<Dialog::variant>> DIALOGS = {{
    {K::NewSession, "new-session", CancelUnlessBusy, true},
    {K::GuidedNew, "guided-new", Cancel, false},
    {K::Onboarding, "onboarding", Cancel, false},
    {K::ModeChooser, "mode", Ignore, false},
    {K::Delete, "delete", Cancel, false},
    {K::Settings, "settings", Cancel, false},
    {K::CloudLogin, "cloud-login", Ignore, false},
    {K::ForceReload, "force-reload", Cancel, false},
    {K::BuildCache, "build-cache", Cancel, false},
    {K::Restore, "restore", Cancel, false},
    {K::Backups, "backups", Cancel, false},
    {K::Compact, "compact", Cancel, false},
    {K::Context, "context", Cancel, false},
    {K::AddFolder, "add-folder", Cancel, false},
    {K::Rename, "rename", Cancel, false},
    {K::Model, "model", Cancel, true},
    {K::Control, "control", Cancel, false},
    {K::SwitchAgent, "switch-agent", Cancel, false},
    {K::CloudSend, "cloud-send", Cancel, false},
    {K::CloudBringBack, "bring-back", Cancel, false},
    {K::Room, "room", Cancel, false},
    {K::ResumePicker, "resume", CancelUnlessBusy, true},
    {K::DebatePrompt, "debate-prompt", Cancel, false},
    {K::Scripts, "scripts", Cancel, false},
    {K::Palette, "command-palette", Cancel, true},
}};

RowButton dialog_buttons(bool save_enabled) {
  RowButton clicked = RowButton::None;
  ImGui::BeginDisabled(!save_enabled);
  if (platform::window::widgets::button(fmt::format("{}###row-save", tr("Save", "Guardar")).c_str())) clicked = RowButton::Save;
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (platform::window::widgets::button(fmt::format("{}###row-cancel", tr("Cancel", "Cancelar")).c_str())) clicked = RowButton::Cancel;
  return clicked;
}

bool begin_modal(const char* id) {
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  // Centred below the menu bar, which it leaves in sight, and never taller
  // or wider than the rest of the window (a long dialog scrolls).
  const ImGuiViewport* view = ImGui::GetMainViewport();
  const ImVec2 min(view->Pos.x, view->Pos.y + ImGui::GetFrameHeight());
  const ImVec2 max(view->Pos.x + view->Size.x, view->Pos.y + view->Size.y);
  ImGui::SetNextWindowPos(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(std::max(max.x - min.x - 8, 1.0f), std::max(max.y - min.y - 8, 1.0f)));
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0, 0, 0, 100.0f / 255));
  const bool open = ImGui::BeginPopupModal(
      id, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleColor();
  return open;
}

void end_modal() { ImGui::EndPopup(); }

bool close_requested() {
  // A pop-up of the dialog (a combo's list) is open over it: Escape or a
  // click on the backdrop closes that pop-up alone (ImGui itself closes it
  // only on a click inside the dialog). ImGui counts such a pop-up as a
  // child of the dialog when asked whether the dialog has the focus, so it
  // is looked for in the stack of open pop-ups. A modal over this one closes
  // itself.
  ImGuiContext& g = *GImGui;
  const int escape = ImGui::GetKeyIndex(ImGuiKey_Escape);
  const bool escaped = escape >= 0 && ImGui::IsKeyPressed(escape, false);
  const bool backdrop_click = ImGui::IsMouseClicked(0) && g.HoveredWindow == nullptr;
  if (g.OpenPopupStack.Size > g.BeginPopupStack.Size) {
    const ImGuiWindow* top = g.OpenPopupStack.back().Window;
    const bool top_is_modal = top && (top->Flags & ImGuiWindowFlags_Modal);
    if (!top_is_modal && (escaped || backdrop_click)) ImGui::ClosePopupToLevel(g.BeginPopupStack.Size, true);
    return false;
  }
  if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) return false;
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool outside = mouse.x < min.x || mouse.y < min.y || mouse.x > min.x + size.x || mouse.y > min.y + size.y;
  return escaped || (ImGui::IsMouseClicked(0) && outside);
}

// Shape: the palette's keys, then its window (not drawn when Enter chose a
// row), then the chosen action applied with the palette already closed;
// every other variant goes to the dispatcher.
void Workspace::show_dialog() {
  if (!dialog) return;
  auto* open = std::get_if<palette::Palette>(&*dialog);
  if (!open) {
    run_dialog();
    return;
  }
  const palette::Keys keys = palette::take_keys();
  palette::move_selection(*open, keys);
  std::optional<palette::PaletteAction> chosen;
  if (keys.enter) {
    const auto rows = open->rows();
    // An entry this build lacks stays highlighted, its text under the rows.
    if (open->selected < rows.size() && rows[open->selected]->unavailable.empty()) chosen = rows[open->selected]->action;
    else open->focus = true;  // Enter left the search field; it takes the keyboard back
  }
  if (!chosen) {
    palette::Shown shown = palette::show(*open, keys.up || keys.down);
    if (!shown.action) {
      if (shown.close) dialog.reset();
      return;
    }
    chosen = std::move(shown.action);
  }
  dialog.reset();
  apply_palette(*chosen);
}

// Shape: the variants that draw their own window; then the host's modal, the
// close request, the variant's body and its event; the close rule; the
// modal closed when the dialog went or changed kind.
void Workspace::run_dialog() {
  if (!dialog) return;
  const DialogRow& row = DIALOGS[dialog->index()];
  if (row.kind == K::Model) {
    // The model dialog draws its own modal window.
    auto& model = std::get<model_dialog::DialogState>(*dialog);
    model_dialog::Shown shown = model_dialog::show(model);
    if (shown.cancel || shown.close) dialog.reset();
    else if (shown.save) apply_model_save();
    return;
  }
  if (row.kind == K::NewSession) {
    run_new_session_dialog();
    return;
  }
  // The creation dialogs draw their own modal windows.
  if (row.kind == K::AddFolder) {
    run_add_folder_dialog();
    return;
  }
  if (row.kind == K::ResumePicker) {
    run_resume_picker(*this, std::get<ResumePickerDialog>(*dialog));
    return;
  }
  if (run_creation_dialog()) return;
  if (row.own_window) return;  // drawn by `show_dialog`
  const std::string id = fmt::format("###dialog-{}", row.name);
  if (!begin_modal(id.c_str())) return;
  const bool close = row.close != CloseRule::Ignore && close_requested();
  const bool acted = run_body(close);
  if (!acted && close && dialog && dialog->kind() == row.kind) dialog.reset();
  if (!dialog || dialog->kind() != row.kind) ImGui::CloseCurrentPopup();
  end_modal();
}

// One variant's body inside the host's modal, and its event applied. True
// when the body reported an event (or applied the close request itself).
bool Workspace::run_body(bool close) {
  Dialog& d = *dialog;
  switch (d.kind()) {
    case K::Settings: return run_settings(*this, std::get<SettingsDialog>(d), close);
    case K::CloudLogin: return run_cloud_login(*this, std::get<CloudLoginDialog>(d), terminals_.get());
    case K::CloudSend: return run_cloud_send(*this, std::get<CloudSendDialog>(d), close);
    case K::CloudBringBack: return run_bring_back(*this, std::get<BringBackDialog>(d), close);
    case K::Backups: return run_backups(*this, std::get<BackupsDialog>(d), close);
    case K::Restore: return run_restore(std::get<RestoreDialog>(d));
    case K::BuildCache: return run_build_cache(std::get<BuildCacheDialog>(d), close);
    case K::Delete:
      if (auto event = show_delete(std::get<DeleteDialog>(d))) {
        apply_delete(*event);
        return true;
      }
      return false;
    case K::ForceReload:
      if (auto relaunch = show_force_reload(std::get<ForceReloadDialog>(d))) {
        if (*relaunch) apply_force_reload();
        else dialog.reset();
        return true;
      }
      return false;
    case K::Room:
      if (auto confirm = show_confirm(std::get<RoomDialog>(d).text)) {
        if (*confirm) apply_room_confirm();
        else dialog.reset();
        return true;
      }
      return false;
    case K::Rename: {
      // Cancel, then the close request, then Save: a close wins over Save.
      RenameShown shown = show_rename(std::get<RenameDialog>(d));
      if (shown.cancel || close) {
        dialog.reset();
        return true;
      }
      if (shown.submit) apply_rename();
      return shown.submit;
    }
    case K::SwitchAgent:
      if (auto event = switch_agent::show(std::get<SwitchDialog>(d).view)) {
        if (*event == switch_agent::SwitchAgentEvent::Confirm) apply_switch_confirm();
        else dialog.reset();
        return true;
      }
      return false;
    case K::Scripts: {
      auto& scripts = std::get<scripts_dialog::ScriptsDialog>(d);
      scripts.load.poll();
      std::optional<std::string> approved;
      for (const auto& project : store.state.projects) {
        if (project.id == scripts.project_id) approved = project.scripts_trust;
      }
      if (auto event = scripts_dialog::show(scripts, approved)) {
        apply_scripts(*event);
        return true;
      }
      return false;
    }
    case K::Context: return run_context_confirm(*this, std::get<ContextDialog>(d), close);
    case K::Control: return run_control_dialog(*this, std::get<ControlDialog>(d), close);
    case K::Compact: return run_compact_confirm(*this, std::get<CompactDialog>(d), close);
    case K::DebatePrompt: return run_debate_prompt(close);
    default: return false;
  }
}

}  // namespace tarnwick::app
