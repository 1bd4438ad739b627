#include <term_view/font.hpp>

#include <imgui.h>

#include <cfloat>

namespace term_view::font {

ImFont* TerminalFont::resolved() const { return font ? font : ImGui::GetFont(); }

std::pair<float, float> TerminalFont::font_measure() const {
  ImFont* f = resolved();
  ImVec2 m = f->CalcTextSizeA(size, FLT_MAX, 0.0f, "m");
  return {m.x, size};
}

}  // namespace term_view::font
