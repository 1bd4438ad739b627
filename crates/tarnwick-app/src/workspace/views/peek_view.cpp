// The peek window: one session looked at over the office without leaving
// it, with "Open full" to go to it and "×" to close the window.

#include <imgui.h>

#include <cfloat>
#include <string>

#include <platform/lang.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/panel_header.hpp>
#include <tarnwick_app/status/titles.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::ui_state::MainMode;

float button_width(const char* label) { return ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x; }

}  // namespace

// Only sets state: the window itself is drawn by show_peek_window, which reads selected_id, so a
// later change of selection also changes the session peeked at.
void Workspace::peek(const std::string& id) {
  grid_open_asked.erase(id);
  changed_sessions.erase(id);
  selected_id = id;
  request_open(id);
  peek_open = true;
}

// Lays the buttons out from the right edge inwards. The top is read before the name is drawn,
// since the text moves the cursor to the next line. With right 700, "×" 20 wide, spacing 8 and
// "Open full" 80 wide, the buttons start at 680 and 592.
PeekHeader Workspace::peek_header(const std::string& name) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string full(tr("Open full", "Abrir completa"));
  const std::string close = "×";
  const float right = ImGui::GetContentRegionMax().x;
  const float top = ImGui::GetCursorPosY();
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text.vec4());
  ImGui::TextUnformatted(name.c_str());
  ImGui::PopStyleColor();
  ImGui::SetCursorPos(ImVec2(right - button_width(close.c_str()), top));
  // A click returns at once, so "Open full" is not drawn in that frame.
  if (panel_header::framed_button(close)) return PeekHeader::Close;
  ImGui::SetCursorPos(ImVec2(right - button_width(close.c_str()) - style.ItemSpacing.x - button_width(full.c_str()), top));
  return panel_header::framed_button(full) ? PeekHeader::OpenFull : PeekHeader::Stay;
}

PeekHeader Workspace::show_peek(const std::string& id) {
  const tarnwick_core::model::Session* s = store.session(id);
  const PeekHeader outcome = peek_header(s ? titles::display_name(*s, titles) : id);
  // Size (0, 0) takes what the header leaves. EndChild is due whatever BeginChild returns.
  ImGui::BeginChild("peek-session", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  show_session(id);
  ImGui::EndChild();
  return outcome;
}

// A selection that is gone closes the peek for good, while the debate grid only hides it:
// peek_open stays set and the window returns afterwards.
void Workspace::show_peek_window() {
  if (main_mode != MainMode::Office || !peek_open) return;
  if (!selected_id || !store.session(*selected_id)) {
    peek_open = false;
    return;
  }
  // The debate's own view keeps the area; the peek waits until it is left.
  if (debates_ && debates_->run && debates_->run->show_grid) return;
  // A copy, so the id still holds for the calls below if the selection changes while the session
  // is drawn.
  const std::string id = *selected_id;
  const ImGuiViewport* view = ImGui::GetMainViewport();
  // Size and place apply only at the window's first appearance; after that the user's own moving
  // and resizing stand. The 0.5 pivot centres the window on the point given.
  ImGui::SetNextWindowSize(ImVec2(720 * zoom_, 460 * zoom_), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(view->WorkPos.x + view->WorkSize.x / 2, view->WorkPos.y + view->WorkSize.y / 2),
                          ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(420 * zoom_, 260 * zoom_), ImVec2(FLT_MAX, FLT_MAX));
  PeekHeader outcome = PeekHeader::Stay;
  if (ImGui::Begin("office-peek", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                                               ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar)) {
    outcome = show_peek(id);
  }
  // End is needed even when Begin returned false; the outcome is then still Stay. The click is
  // acted on only after the window is finished.
  ImGui::End();
  if (outcome == PeekHeader::Close) peek_open = false;
  else if (outcome == PeekHeader::OpenFull) select_session(id);
}

}  // namespace tarnwick::app
