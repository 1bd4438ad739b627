/*
 * Measures a notice's wrapped text, paints a card of that height and puts the text and its OK
 * button on top. The measuring and the drawing take their wrap width from the same helper, so the
 * text breaks at the same places in both; a change to the margins or the button's size has to
 * reach both. Sizes come from the current ImGui font and style, so a frame must be under way.
 */
#include <tarnwick_app/workspace/views/notice_card.hpp>

#include <algorithm>
#include <string>

#include <platform/lang.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::notice_card {
namespace {

using platform::lang::tr;

float ok_width(const std::string& ok) { return ImGui::CalcTextSize(ok.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x; }

// With width 400, a 40-wide button and spacing 8, the text gets 400 - 32 - 40 - 8 = 320. The floor
// of 1 matters on narrow cards, because ImGui takes a wrap width of zero or less as no wrapping.
float wrap_width(float width, const std::string& ok) {
  return std::max(width - 2 * MARGIN - ok_width(ok) - ImGui::GetStyle().ItemSpacing.x, 1.0f);
}

// The text and its OK button, side by side inside the card's margins.
bool body(std::string_view text, ImVec2 at, float width) {
  const std::string ok(tr("OK", "Aceptar"));
  const float wrap = wrap_width(width, ok);
  ImGui::SetCursorScreenPos(ImVec2(at.x + MARGIN, at.y + MARGIN));
  // Wrap positions are window-local, hence GetCursorPosX and not the screen position, read after
  // the cursor has moved to the text.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text.vec4());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::SetCursorScreenPos(ImVec2(at.x + width - MARGIN - ok_width(ok), at.y + MARGIN));
  return platform::window::widgets::button(ok.c_str());
}

}  // namespace

void frame(ImDrawList* draw, ImVec2 min, ImVec2 max, theme::Rgba fill) {
  const theme::ThemeColors& c = theme::current();
  if (c.glass) {
    // Largest layer first: grow runs from 30 down to 5, half of it on each side. Every layer has
    // alpha 11 (70 / 6 in integers), and the overlap darkens the shadow towards the card.
    for (int k = 6; k >= 1; --k) {
      const float grow = 30.0f * float(k) / 6;
      platform::window::shape::rect_filled(draw, ImVec2(min.x - grow / 2, min.y + 10 - grow / 2), ImVec2(max.x + grow / 2, max.y + 10 + grow / 2),
                          IM_COL32(0, 0, 0, 70 / 6), float(c.radius) + grow);
    }
  }
  platform::window::shape::rect_filled(draw, min, max, fill.u32(), c.radius);
  platform::window::shape::rect(draw, min, max, c.border.u32(), c.radius, 0, 1.0f);
}

float height(std::string_view text, float width) {
  const std::string ok(tr("OK", "Aceptar"));
  const float lines = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap_width(width, ok)).y;
  // One line of text can be lower than the button, so the card is at least a button high inside
  // its margins.
  return std::max(lines, ImGui::GetFrameHeight()) + 2 * MARGIN;
}

bool show(std::string_view text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float tall = height(text, width);
  frame(ImGui::GetWindowDrawList(), at, ImVec2(at.x + width, at.y + tall), theme::current().panel);
  ImGui::PushID("notice-card");
  const bool clicked = body(text, at, width);
  ImGui::PopID();
  // The button left the cursor inside the card. Going back and claiming the full size makes the
  // layout continue below the card.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(width, tall));
  return clicked;
}

}  // namespace tarnwick::notice_card
