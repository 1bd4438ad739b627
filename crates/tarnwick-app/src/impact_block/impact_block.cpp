/*
 * Turns the impact analysis of a diff into short English or Spanish texts and draws them with
 * ImGui. A failure, or a report without touched symbols, is one wrapped line; otherwise a
 * collapsing header holds a scroll area with a row per symbol, and a row with known users opens
 * onto their paths. The key given to draw is carried down into the widget ids, and the height of
 * the scroll area is kept in ImGui's storage between frames.
 */
#include <tarnwick_app/impact_block/impact_block.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::impact_block {

namespace {

using platform::lang::tr;
using tarnwick_kb::impact::Touched;

std::string count_text(std::size_t n) {
  if (n == 0) return std::string(tr("no symbol touched", "ningún símbolo tocado"));
  if (n == 1) return std::string(tr("1 symbol touched", "1 símbolo tocado"));
  return fmt::format(fmt::runtime(tr("{} symbols touched", "{} símbolos tocados")), n);
}

// Pushes the font in use when no monospace font is loaded, so the PopFont in show_list has a push
// to match either way.
void push_mono() {
  ImFont* mono = platform::window::fonts::current().mono;
  ImGui::PushFont(mono ? mono : ImGui::GetFont());
}

}  // namespace

std::string header_label(const Impact& impact) {
  if (!impact)
    return fmt::format(fmt::runtime(tr("Impact: could not compute it: {}", "Impacto: no se pudo calcular: {}")), impact.error());
  return fmt::format(fmt::runtime(tr("Impact: {} (by name, map of {})", "Impacto: {} (por nombre, mapa del {})")),
                     count_text(impact->touched.size()), impact->built_at);
}

std::string users_text(const Touched& t) {
  // Unset user_paths means the users are unknown; an empty list means that no other file uses the
  // symbol.
  if (!t.user_paths) return std::string(tr("ambiguous name: users not resolved", "nombre ambiguo: usuarios sin resolver"));
  const std::size_t n = t.user_paths->size();
  if (n == 0) return std::string(tr("used by no other file", "no lo usa ningún otro archivo"));
  if (n == 1) return std::string(tr("used by 1 file", "lo usa 1 archivo"));
  return fmt::format(fmt::runtime(tr("used by {} files", "lo usan {} archivos")), n);
}

std::string line_text(const Touched& t) {
  return fmt::format("{}  {}:{}  ·  {}", t.symbol.name, t.path, t.symbol.line, users_text(t));
}

void draw(const Impact& impact, std::string_view key) {
  const theme::ThemeColors& c = theme::current();
  const std::string header = header_label(impact);
  ImGui::PushStyleColor(ImGuiCol_Text, impact ? c.text.vec4() : c.danger.vec4());
  if (impact && !impact->touched.empty()) {
    // ImGui takes the id from the ### part on, so the section stays open when the count or
    // language in its label changes.
    const std::string id = fmt::format("{}###diff_impact{}", header, key);
    const bool open = ImGui::CollapsingHeader(id.c_str());
    ImGui::PopStyleColor();
    if (open) show(impact->touched, key);
    return;
  }
  // An error text may contain percent signs, so it is an argument and not the format.
  ImGui::TextWrapped("%s", header.c_str());
  ImGui::PopStyleColor();
}

void show(const std::vector<Touched>& touched, std::string_view key) {
  // The area is as tall as its list was in the last frame (opened entries
  // included), up to 220 points; a taller list scrolls inside it.
  const ImGuiID remembered = ImGui::GetID(fmt::format("diff_impact_height{}", key).c_str());
  const float line = ImGui::GetTextLineHeightWithSpacing();
  const float first_guess = line * float(touched.size()) + ImGui::GetStyle().WindowPadding.y * 2;
  // Read before BeginChild and written after EndChild, so both calls use the parent window's
  // storage. Until a height is stored the guess applies: 3 symbols at 17 points with a padding of
  // 8 give 3 * 17 + 16 = 67.
  const float last = ImGui::GetStateStorage()->GetFloat(remembered, first_guess);
  ImGui::BeginChild(fmt::format("diff_impact_list{}", key).c_str(), ImVec2(0, std::min(220.0f, last)), false);
  show_list(touched, key);
  // The cursor stands one item spacing below the last row, so that gap is taken off. It must be
  // measured before EndChild, while the cursor is still the child's.
  const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + ImGui::GetCursorStartPos().y;
  ImGui::EndChild();
  // The new height takes effect at the next BeginChild, hence the request; an unchanged height
  // asks for nothing.
  if (content != last) {
    ImGui::GetStateStorage()->SetFloat(remembered, content);
    platform::window::wake::request();
  }
}

void show_list(const std::vector<Touched>& touched, std::string_view key) {
  const theme::ThemeColors& c = theme::current();
  push_mono();
  for (std::size_t i = 0; i < touched.size(); ++i) {
    const Touched& t = touched[i];
    const std::string text = line_text(t);
    ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
    if (t.user_paths && !t.user_paths->empty()) {
      // The index keeps the ids of rows with equal text apart.
      const bool open = ImGui::TreeNodeEx(fmt::format("{}###diff_impact_row{}/{}", text, key, i).c_str(), ImGuiTreeNodeFlags_SpanAvailWidth);
      ImGui::PopStyleColor();
      if (open) {
        show_symbol(t);
        ImGui::TreePop();
      }
    } else {
      // In line with the texts of the entries that open.
      const float arrow = ImGui::GetTreeNodeToLabelSpacing();
      ImGui::Indent(arrow);
      ImGui::TextUnformatted(text.c_str());
      ImGui::Unindent(arrow);
      ImGui::PopStyleColor();
    }
  }
  ImGui::PopFont();
}

void show_symbol(const Touched& t) {
  if (!t.user_paths) return;
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
  for (const std::string& path : *t.user_paths) ImGui::TextUnformatted(platform::utf8::lossy(path).c_str());
  ImGui::PopStyleColor();
}

}  // namespace tarnwick::impact_block
