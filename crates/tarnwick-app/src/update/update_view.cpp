/*
 * Draws the update's status banner and the dialog that offers a new version, both built anew in
 * each frame from the Updater's state. The banner clears a closed status itself, while the dialog
 * returns the user's choice as an event, which apply turns into changes of the Updater.
 * dialog_wanted tells when the dialog may show, and close_dialog shuts a popup that ImGui still
 * holds open.
 */
#include <tarnwick_app/update/update_view.hpp>

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/views/notice_card.hpp>

namespace tarnwick::update_view {

namespace {

using updater::Status;
using platform::lang::tr;

theme::Rgba status_colour(Status::Kind kind, const theme::ThemeColors& c) {
  switch (kind) {
    case Status::Kind::UpToDate: return c.success;
    case Status::Kind::CheckFailed:
    case Status::Kind::InstallFailed: return c.danger;
    case Status::Kind::Checking:
    case Status::Kind::Installing: return c.text_muted;
  }
  return c.text_muted;
}

}  // namespace

Click banner_body(const Status& status, const std::string& running) {
  const theme::ThemeColors& c = theme::current();
  Click click = Click::None;
  const std::string text = status.text(running);
  const float right = ImGui::GetContentRegionMax().x;
  float text_right = right;
  // The button is drawn before the text because its width sets where the text must wrap. With a
  // right edge of 600, a button 60 wide and a spacing of 8, the button starts at 540 and the text
  // wraps at 532.
  if (status.closable()) {
    std::string_view close = tr("Close", "Cerrar");
    float width = ImGui::CalcTextSize(close.data(), close.data() + close.size()).x +
                  ImGui::GetStyle().FramePadding.x * 2;
    float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPosX(right - width);
    if (platform::window::widgets::button(std::string(close).c_str())) click = Click::Close;
    text_right = right - width - ImGui::GetStyle().ItemSpacing.x;
    // Drawing the button moved the cursor to the next line. This takes it back to the button's
    // row, lowered by the frame padding so that the text lines up with the button's label.
    ImGui::SetCursorPosY(y + ImGui::GetStyle().FramePadding.y);
  }
  ImGui::SetCursorPosX(ImGui::GetStyle().WindowPadding.x);
  ImGui::PushStyleColor(ImGuiCol_Text, status_colour(status.kind, c).vec4());
  ImGui::PushTextWrapPos(text_right);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  return click;
}

bool banner(updater::Updater& updater) {
  if (!updater.status) return false;
  const theme::ThemeColors& c = theme::current();
  constexpr float SIDE = 8, TOP = 28, INNER = 16;
  // One row of widgets plus the inner margins: a frame height of 20 gives a card of 52 and, with
  // the 28 above it, a panel of 80.
  const float height = ImGui::GetFrameHeight() + INNER * 2;
  ImGui::SetCursorPos(ImVec2(0, ImGui::GetCursorPosY()));
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, c.glass ? ImVec4(0, 0, 0, 0) : c.panel.vec4());
  ImGui::BeginChild("update-banner-panel", ImVec2(width, TOP + height), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImVec2 origin = ImGui::GetWindowPos();
  ImVec2 min(origin.x + SIDE, origin.y + TOP), max(origin.x + width - SIDE, origin.y + TOP + height);
  notice_card::frame(draw, min, max, c.surface);  // with its soft shadow in the glass theme
  ImGui::SetCursorPos(ImVec2(SIDE + INNER, TOP + INNER));
  // Pushed once the outer panel has begun and popped after the inner child has ended, so
  // banner_body reads a padding of zero and starts its text at the child's left edge.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("update-banner", ImVec2(width - 2 * (SIDE + INNER), ImGui::GetFrameHeight()), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
  Click click = banner_body(*updater.status, updater.config().version);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::EndChild();
  ImGui::PopStyleColor();
  // The reset waits until the drawing is over, because banner_body is given a reference to this
  // status.
  if (click == Click::Close && updater.status && updater.status->closable()) updater.status.reset();
  return true;
}

bool dialog_wanted(const updater::Updater& updater, bool any_window_open) {
  return updater.notes_open && updater.available && !any_window_open;
}

DialogEvent dialog(updater::Updater& updater, bool merge_running) {
  if (!updater.available) return DialogEvent::None;
  const theme::ThemeColors& c = theme::current();
  // Opened again whenever ImGui does not have it open, so the dialog stays up for as long as the
  // caller keeps calling.
  if (!ImGui::IsPopupOpen(DIALOG_ID)) ImGui::OpenPopup(DIALOG_ID);
  const ImGuiViewport* view = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(view->Pos.x + view->Size.x / 2, view->Pos.y + view->Size.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0, 0, 0, 100 / 255.0f));
  DialogEvent event = DialogEvent::None;
  bool shown = ImGui::BeginPopupModal(DIALOG_ID, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                                             ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleColor();
  // EndPopup may be called only after a true result, hence the return here. The colour is popped
  // before it so that both ways leave the style stack balanced.
  if (!shown) return DialogEvent::None;
  const std::string& version = updater.available->version;
  const std::string& running = updater.config().version;
  ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("tarnwick {} available", "tarnwick {} disponible")), version).c_str());
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
  ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("You have version {}", "Tienes la versión {}")), running).c_str());
  ImGui::PopStyleColor();
  ImGui::BeginChild("changes", ImVec2(0, 220), true);
  for (const std::string& line : updater.change_lines()) ImGui::TextWrapped("%s", line.c_str());
  ImGui::EndChild();
  std::optional<updater::InstallButton> button = updater.install_button();
  // A running merge turns an enabled button off; one already disabled keeps the updater's own
  // notice.
  if (button && button->enabled && merge_running) button = updater::InstallButton{false, "Espera a que termine el merge"};
  if (button && !button->notice.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.warning.vec4());
    ImGui::TextWrapped("%s", button->notice.c_str());
    ImGui::PopStyleColor();
  }
  if (platform::window::widgets::button(std::string(tr("Later", "Más tarde")).c_str())) event = DialogEvent::Later;
  if (button) {
    ImGui::SameLine();
    ImGui::BeginDisabled(!button->enabled);
    if (platform::window::widgets::button(std::string(tr("Update and restart", "Actualizar y reiniciar")).c_str()))
      event = DialogEvent::Install;
    ImGui::EndDisabled();
  }
  // Escape without modifiers while this is the topmost modal, or a click on
  // the backdrop, counts as Later.
  const ImGuiIO& io = ImGui::GetIO();
  bool topmost = ImGui::GetTopMostPopupModal() == ImGui::GetCurrentWindow();
  bool plain = !io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
  if (topmost && plain && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) event = DialogEvent::Later;
  if (topmost && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
      !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
    event = DialogEvent::Later;
  // Install leaves the popup open, and apply leaves notes_open set for it too.
  if (event == DialogEvent::Later) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return event;
}

void close_dialog() {
  if (!ImGui::IsPopupOpen(DIALOG_ID)) return;
  // CloseCurrentPopup acts on the popup being built, so the modal has to be begun once more just
  // to close it.
  if (ImGui::BeginPopupModal(DIALOG_ID, nullptr, ImGuiWindowFlags_NoTitleBar)) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

void apply(updater::Updater& updater, DialogEvent event, bool merge_running) {
  if (event == DialogEvent::Later) updater.notes_open = false;
  // The merge is tested again here, so an Install event does nothing while one is running,
  // whatever the button showed.
  if (event == DialogEvent::Install && !merge_running) updater.install();
}

}  // namespace tarnwick::update_view
