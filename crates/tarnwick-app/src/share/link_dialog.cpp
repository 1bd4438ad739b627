/*
 * Draws the window that takes a pasted share link and reports what the user chose, without
 * starting a download itself. Each frame show works out from the current text whether it is blank
 * or a link, and that decides the error line and whether Download is enabled. The caller owns the
 * open flag and acts on the returned action, and passes in whether a job runs and how far it is.
 */
#include <tarnwick_app/share/link_dialog.hpp>

#include <imgui.h>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/modal.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick::link_dialog {

namespace {
using platform::lang::tr;
std::string str(std::string_view s) { return std::string(s); }
constexpr float WIDTH = 520;
}  // namespace

// Text that does not parse as a link gives an empty string, so unrelated clipboard content never
// reaches the field.
std::string prefill(std::string_view clipboard) {
  const std::string_view trimmed = tarnwick_core::agent_text::trim(clipboard);
  return link_loader::ShareLink::parse(trimmed) ? std::string(trimmed) : std::string();
}

LinkAction LinkWindow::show(bool busy, const std::optional<link_loader::Progress>& progress) {
  if (!open) return LinkAction::None;
  const theme::ThemeColors& c = theme::current();
  // ImGui keeps its own popup state, so the popup is opened on the first frame after open was set.
  if (!ImGui::IsPopupOpen(MODAL_ID)) ImGui::OpenPopup(MODAL_ID);
  if (!app::begin_modal(MODAL_ID)) return LinkAction::None;
  LinkAction action = LinkAction::None;
  ImFont* heading = platform::window::fonts::current().heading;
  // The heading font is pushed only when it belongs to the atlas in use; PushFont runs either way,
  // so PopFont stays balanced.
  ImGui::PushFont(heading && heading->ContainerAtlas == ImGui::GetIO().Fonts ? heading : nullptr);
  ImGui::TextUnformatted(str(tr("Import from link", "Importar desde un enlace")).c_str());
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(WIDTH, 8));
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  ImGui::TextUnformatted(str(tr("Paste a tarnwick link. The download starts only when you press Download.",
                                "Pega un enlace de tarnwick. La descarga empieza solo cuando pulsas Descargar."))
                             .c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  control_ui::muted(tr("Link", "Enlace"));
  ImGui::SetNextItemWidth(WIDTH);
  ImGui::BeginDisabled(busy);
  platform::window::widgets::input_text("##link-text", &text);
  ImGui::EndDisabled();
  const bool blank = tarnwick_core::agent_text::trim(text).empty();
  const bool parses = link_loader::ShareLink::parse(text).has_value();
  auto error_line = [&](const std::string& t) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
    ImGui::TextUnformatted(t.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  };
  if (!blank && !parses) error_line(str(tr("This text is not a tarnwick link.", "Este texto no es un enlace de tarnwick.")));
  if (busy && progress) {
    static constexpr const char* FRAMES[] = {"◐", "◓", "◑", "◒"};
    // Six frames a second: at 1.5 s the product is 9, and 9 % 4 picks index 1.
    ImGui::TextUnformatted(FRAMES[int(ImGui::GetTime() * 6) % 4]);
    ImGui::SameLine();
    ImGui::TextUnformatted(link_loader::progress_text(*progress).c_str());
  }
  if (error) error_line(*error);
  ImGui::Dummy(ImVec2(0, 8));
  // Right to left: "Download" at the right edge, "Cancel" to its left.
  const std::string download = str(tr("Download", "Descargar"));
  const std::string cancel = str(tr("Cancel", "Cancelar"));
  const ImGuiStyle& style = ImGui::GetStyle();
  const float dw = ImGui::CalcTextSize(download.c_str()).x + style.FramePadding.x * 2;
  const float cw = ImGui::CalcTextSize(cancel.c_str()).x + style.FramePadding.x * 2;
  // Widths of 80 and 60 with a spacing of 8 shift the cursor by 520 - 80 - 60 - 8 = 372; labels
  // too wide for the row shift it by 0.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, WIDTH - dw - cw - style.ItemSpacing.x));
  if (platform::window::widgets::button(cancel.c_str())) action = LinkAction::Cancel;
  ImGui::SameLine();
  if (theme::accent_button(download, !busy && parses)) action = LinkAction::Download;
  // A close request counts only when no button was pressed in this frame.
  if (action == LinkAction::None && app::close_requested()) action = LinkAction::Cancel;
  // Download leaves the popup up, so progress and errors can show in it.
  if (action == LinkAction::Cancel) ImGui::CloseCurrentPopup();
  app::end_modal();
  return action;
}

}  // namespace tarnwick::link_dialog
