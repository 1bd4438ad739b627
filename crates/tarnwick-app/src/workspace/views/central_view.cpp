/*
 * Decides what stands in the middle of the window when no terminal can be drawn there, and draws
 * it. The choosing functions touch no ImGui state: they map flags to a pane, and a pane to its
 * words and colour. The drawing functions measure the wrapped text first, then move the cursor so
 * that the block sits centred in the space left. Texts go through tr when they are asked for, so
 * they follow the language in force at that moment.
 */
#include <tarnwick_app/workspace/views/central_view.hpp>

#include <imgui.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::central_view {
namespace {

using platform::lang::tr;

std::string owned(std::string_view text) { return std::string(text); }

}  // namespace

// The order of the tests is the rule: an attached pane wins over an open in progress, and an open
// in progress hides an earlier failure. With attached false, opening true and failed true the
// result is Opening, or Resuming for a resumable session; Failed shows only once opening is false.
Pane session_pane(bool any_project, bool attached, bool opening, std::optional<app::Status> liveness, bool failed) {
  if (!any_project) return Pane::NoProject;
  if (attached) return Pane::Attached;
  if (opening) return liveness == app::Status::Resumable ? Pane::Resuming : Pane::Opening;
  return failed ? Pane::Failed : Pane::Closed;
}

std::string pane_text(Pane pane, const std::string& failure) {
  switch (pane) {
    case Pane::NoProject: return owned(tr("Add a folder with git to get started.", "Añade una carpeta con git para empezar."));
    case Pane::Attached: return {};
    case Pane::Opening: return owned(tr("Opening…", "Abriendo…"));
    case Pane::Resuming: return owned(tr("Resuming…", "Reanudando…"));
    case Pane::Failed: return failure;
    case Pane::Closed:
      return owned(tr("The terminal closed. Click the session to open it again.",
                      "La terminal se cerró. Haz clic en la sesión para abrirla de nuevo."));
  }
  // The switch names every enumerator, so this is reached only by a value outside the enum.
  return {};
}

theme::Rgba pane_colour(Pane pane) {
  const theme::ThemeColors& c = theme::current();
  switch (pane) {
    case Pane::NoProject:
    case Pane::Resuming: return c.text_muted;
    case Pane::Failed: return c.danger;
    default: return c.text_faint;
  }
}

EmptyState empty_state(bool any_project) {
  if (!any_project) {
    return {owned(tr("Add a folder with git to get started.", "Añade una carpeta con git para empezar.")),
            owned(tr("Add project", "Añadir proyecto")), true};
  }
  return {owned(tr("Choose a session in the sidebar or press «New session» (Ctrl+Shift+N).",
                   "Elige una sesión en la barra lateral o pulsa «Nueva sesión» (Ctrl+Shift+N).")),
          owned(tr("New session", "Nueva sesión")), false};
}

bool show_empty(const EmptyState& state) {
  const theme::ThemeColors& c = theme::current();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 top = ImGui::GetCursorPos();
  // The wrap width leaves 48 pixels of margin, stops at 520 and never falls below 1: 400 available
  // gives 352, 1000 gives 520, and 30 gives 1 instead of a negative width.
  const float wrap = std::max(std::min(avail.x - 48, 520.0f), 1.0f);
  const ImVec2 text = ImGui::CalcTextSize(state.message.c_str(), nullptr, false, wrap);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float button = ImGui::CalcTextSize(state.button.c_str()).x + 2 * style.FramePadding.x;
  const float height = text.y + 14 + ImGui::GetFrameHeight();
  // When the block is taller than the space left, the offset is held at 0, so it starts at the top
  // and overflows downwards only.
  const float y = top.y + std::max((avail.y - height) / 2, 0.0f);
  ImGui::SetCursorPos(ImVec2(top.x + (avail.x - text.x) / 2, y));
  // ImGui takes the wrap position in window coordinates, so the width is added to the cursor's x.
  // The drawn lines then break as they did when measured with the same width.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
  ImGui::TextUnformatted(state.message.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::SetCursorPos(ImVec2(top.x + (avail.x - button) / 2, y + text.y + 14));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  const bool clicked = platform::window::widgets::button(state.button.c_str());
  ImGui::PopStyleVar();
  return clicked;
}

void centered_text(const std::string& text, theme::Rgba colour) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 top = ImGui::GetCursorPos();
  const float wrap = std::max(avail.x - 48, 1.0f);
  const ImVec2 size = ImGui::CalcTextSize(text.c_str(), nullptr, false, wrap);
  // Only the vertical offset needs the clamp; the text was measured with a wrap width that
  // normally keeps it narrower than the area.
  ImGui::SetCursorPos(ImVec2(top.x + (avail.x - size.x) / 2, top.y + std::max((avail.y - size.y) / 2, 0.0f)));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
}

}  // namespace tarnwick::central_view
