// The drawing pieces the dialog bodies share.

#include <tarnwick_app/workspace/dialogs/look.hpp>

#include <imgui.h>

#include <platform/window/fonts.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::app::look {
namespace {

// A font of the current context's atlas, else the default one.
void push_font(ImFont* font) { ImGui::PushFont(font && font->ContainerAtlas == ImGui::GetIO().Fonts ? font : nullptr); }

// The wrap position is an x inside the window, so the cursor's x is added: text that starts at x 8
// wraps at 428. TextUnformatted takes the text as it is, so a % in a message or a path is not read
// as a format.
void wrapped(const std::string& text) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
}

}  // namespace

void heading(const std::string& text) {
  push_font(platform::window::fonts::current().heading);
  wrapped(text);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, GAP));
}

// The text colour is pushed around the whole wrapped block, so every line of a long message has
// it.
void danger_text(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.vec4());
  wrapped(text);
  ImGui::PopStyleColor();
}

void small_muted(const std::string& text) {
  push_font(platform::window::fonts::current().small);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
  wrapped(text);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Rest, hover and press share one colour, so the button does not change under the mouse. The four
// colours and the one style variable pushed here must match the pops, or the style leaks into what
// is drawn next.
bool danger_button(const std::string& label) {
  const theme::ThemeColors& c = theme::current();
  ImGui::PushStyleColor(ImGuiCol_Button, c.danger.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.danger.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.danger.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  const bool clicked = platform::window::widgets::button(label.c_str());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  return clicked;
}

}  // namespace tarnwick::app::look
