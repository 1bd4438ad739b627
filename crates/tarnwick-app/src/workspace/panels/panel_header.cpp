/*
 * Draws a block panel's header anew each frame and reduces the clicks to at most one HeaderAction.
 * show() stacks the state line, the optional context line, the optional chips and the toolbar in
 * one group and closes them with a rule. Nothing is remembered here between frames: what is drawn
 * comes from the model, the theme and the caller's filter string, which only the toolbar changes.
 * Positions are worked out in screen coordinates from the window's content edge, so each part has
 * to leave the cursor where the next one starts.
 */
#include <tarnwick_app/workspace/panels/panel_header.hpp>

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>

#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/sun_mark.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>

namespace tarnwick::panel_header {
namespace {

using platform::lang::tr;

// Vertical space between the header's lines: show() sets it as ItemSpacing.y and leaves the
// horizontal spacing as it was.
constexpr float GAP = 4;

// Asks about the item submitted last, so call it straight after that item. The end pointer is
// passed because a string_view need not end in a null.
void tooltip(std::string_view text) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

// The rest of the row from the right: the title, cut to fit beside the logo.
void title_and_logo(const HeaderModel& model) {
  const theme::ThemeColors& c = theme::current();
  const float h = ImGui::GetTextLineHeight();
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const float left = ImGui::GetCursorScreenPos().x;
  // What is left once a square logo of one line height and one gap are taken off. With left 100,
  // right 300, h 14 and spacing 8 the title gets 178; the clamp gives 0 when the state text has
  // used up the row.
  const float room = std::max(right - left - h - ImGui::GetStyle().ItemSpacing.x, 0.0f);
  const metrics_panel::Galley title = metrics_panel::truncated_galley(model.title, c.text_muted, room);
  const float title_x = right - title.size.x;
  const float y = ImGui::GetCursorScreenPos().y;
  ImGui::SetCursorScreenPos(ImVec2(title_x, y));
  ImGui::PushStyleColor(ImGuiCol_Text, title.colour.vec4());
  ImGui::TextUnformatted(title.text.c_str());
  ImGui::PopStyleColor();
  // Gives the whole title, since the drawn one may have been cut.
  tooltip(model.title);
  const ImVec2 logo_min(title_x - ImGui::GetStyle().ItemSpacing.x - h, y);
  const ImVec2 logo_max(logo_min.x + h, logo_min.y + h);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The two calls take the place differently: paint_face wants the corners, show the centre and
  // the size.
  if (model.face) agent_logo::paint_face(draw, logo_min, logo_max, *model.face);
  else agent_logo::show(draw, model.agent, ImVec2(logo_min.x + h / 2, logo_min.y + h / 2), h);
}

}  // namespace

// The result is held until both pops have run, because ImGui needs every push matched before the
// caller draws on.
bool framed_button(const std::string& label) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text.vec4());
  const bool clicked = platform::window::widgets::button(label.c_str());
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  return clicked;
}

// `finish` counts only for Finished; the other states return before it is read. Finished with
// Plain falls through both switches to the last text.
std::string state_text(HeaderState state, FinishNote finish) {
  switch (state) {
    case HeaderState::Working: return std::string(tr("Working", "Trabajando"));
    case HeaderState::WaitingReply: return std::string(tr("Waiting for the reply", "Esperando la respuesta"));
    case HeaderState::Stopped: return std::string(tr("Stopped", "Detenida"));
    case HeaderState::Resumable: return std::string(tr("Resumable", "Reanudable"));
    case HeaderState::Finished: break;
  }
  switch (finish) {
    case FinishNote::NoChanges: return std::string(tr("Finished without changes", "Terminado sin cambios"));
    case FinishNote::AwaitsReview: return std::string(tr("Waits for your review", "Espera tu revisión"));
    case FinishNote::Plain: break;
  }
  return std::string(tr("Finished its turn", "Terminó su turno"));
}

// The numbers are rows of sun_mark and don't follow the enum's order: Finished has the value 1 but
// gives row 2, Stopped has 3 but gives 6. A value outside the enum is shown like Stopped.
std::uint8_t state_row(HeaderState state) {
  switch (state) {
    case HeaderState::Working: return 0;
    case HeaderState::Finished: return 2;
    case HeaderState::WaitingReply: return 4;
    case HeaderState::Stopped: return 6;
    case HeaderState::Resumable: return 5;
  }
  return 6;
}

bool state_line(const HeaderModel& model) {
  const theme::ThemeColors& c = theme::current();
  const float h = ImGui::GetTextLineHeight();
  const float top = ImGui::GetCursorScreenPos().y;
  // The row is at least as high as the 16-wide mark. Text is centred in it by (row - h) / 2, so a
  // 14-high line starts 1 lower than the mark's box.
  const float row = std::max(16.0f, h);
  bool animated = false;
  if (model.state) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The mark is painted straight into the draw list, so this empty item reserves its place in
    // the layout.
    ImGui::Dummy(ImVec2(16, row));
    const std::uint8_t mark = state_row(*model.state);
    sun_mark::paint(ImGui::GetWindowDrawList(), mark, c.panel, ImVec2(at.x + 8, at.y + row / 2), ImGui::GetTime(), 1.0f);
    animated = sun_mark::row_style(mark).rays == sun_mark::Rays::Turning;
    ImGui::SameLine();
    std::string text = state_text(*model.state, model.finish);
    if (model.detail) text += " · " + *model.detail;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + (row - h) / 2));
    ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
  }
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + (row - h) / 2));
  title_and_logo(model);
  // Goes back to the row's left edge and submits an empty item of full height, so the next line
  // starts below the row whether or not a state was drawn.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + ImGui::GetCursorStartPos().x, top));
  ImGui::Dummy(ImVec2(0, row));
  return animated;
}

// The text is measured first and pinned to the right edge; the bar gets whatever lies between it
// and the label.
void context_line(const ContextLine& context) {
  const float top = ImGui::GetCursorScreenPos().y;
  session_view::muted_line(tr("Context", "Contexto"));
  ImGui::SameLine();
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const float text_width = ImGui::CalcTextSize(context.text.c_str()).x;
  const float h = ImGui::GetTextLineHeight();
  if (context.fraction) {
    const float left = ImGui::GetCursorScreenPos().x;
    // With left 80, right 300, text 40 wide and spacing 8 the bar is 172 wide; on a narrow panel
    // it shrinks to 0 rather than going negative.
    const float width = std::max(right - text_width - ImGui::GetStyle().ItemSpacing.x - left, 0.0f);
    ImGui::SetCursorScreenPos(ImVec2(left, top + (h - 6) / 2));
    metrics_panel::bar(*context.fraction, width);
  }
  ImGui::SetCursorScreenPos(ImVec2(right - text_width, top));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text.vec4());
  ImGui::TextUnformatted(context.text.c_str());
  ImGui::PopStyleColor();
}

std::optional<panel_blocks::Block> chip_line(const std::vector<Chip>& chips) {
  std::optional<panel_blocks::Block> clicked;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float left = ImGui::GetCursorScreenPos().x;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  // The longest text that still fits a row of its own with the padding on both sides, so a long
  // chip is cut instead of running past the edge.
  const float widest = std::max(right - left - 2 * style.FramePadding.x, 0.0f);
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const Chip& chip = chips[i];
    const metrics_panel::Galley text = metrics_panel::truncated_galley(chip.text, panel_summary::colour(chip.tone), widest);
    const float width = text.size.x + 2 * style.FramePadding.x;
    if (i > 0) {
      ImGui::SameLine();
      // Tested after SameLine, when the cursor is where the chip would go: at 250 with width 60
      // and right 300 it would end at 310, so it wraps.
      if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();  // wraps onto a further row
    }
    // The index tells apart chips with the same text, which would otherwise share one ImGui ID.
    ImGui::PushID(int(i));
    ImGui::PushStyleColor(ImGuiCol_Text, text.colour.vec4());
    if (platform::window::widgets::button(text.text.c_str())) clicked = chip.block;
    ImGui::PopStyleColor();
    ImGui::PopID();
    tooltip(fmt::format(fmt::runtime(tr("{}\nClick to show the «{}» block.", "{}\nClic para mostrar el bloque «{}».")),
                        chip.text, panel_blocks::title(chip.block)));
  }
  return clicked;
}

std::pair<std::optional<HeaderAction>, ImRect> toolbar_line(std::string& filter, bool all_folded) {
  std::optional<HeaderAction> action;
  if (framed_button(std::string(tr("Reset", "Restablecer")))) action = Reset{};
  tooltip(tr("Restore the default order and folding of the blocks.",
             "Restaura el orden y el plegado por defecto de los bloques."));
  ImGui::SameLine();
  const std::string fold(all_folded ? tr("Unfold all", "Desplegar") : tr("Fold all", "Plegar"));
  // The button stands before `!action` so that it is drawn even in a frame where Reset was
  // clicked; Reset then wins.
  if (framed_button(fold) && !action) action = ToggleFold{};
  tooltip(all_folded ? tr("Unfold every block.", "Despliega todos los bloques.")
                     : tr("Fold every block.", "Pliega todos los bloques."));
  ImGui::SameLine();
  // Kept at 1 or more because ImGui reads a width of zero or below as a different sizing rule.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  const std::string hint(tr("Filter…", "Filtrar…"));
  platform::window::widgets::input_text_with_hint("##panel-filter", hint.c_str(), &filter);
  // Read right after the field, while it is still the last item.
  const ImRect field(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // Clicking elsewhere also deactivates the field, hence the key test. The clear is needed because
  // ImGui's own Escape only brings back the text from when the field was activated.
  if (ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) filter.clear();
  tooltip(tr("Filters the rows of Connectors, MCP, Skills, Commands, Changes, and Subagents. Escape clears it.",
             "Filtra las filas de Conectores, MCP, Skills, Comandos, Cambios y Subagentes. Escape lo borra."));
  return {action, field};
}

std::optional<HeaderAction> show(HeaderModel model, std::string& filter, bool all_folded) {
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, GAP));
  // Asks for another frame only while the mark turns, so a still header causes no repaints.
  if (state_line(model)) app::request_repaint_after(std::chrono::milliseconds(150));
  if (model.context) context_line(*model.context);
  std::optional<panel_blocks::Block> chip;
  if (!model.chips.empty()) chip = chip_line(model.chips);
  auto [action, field] = toolbar_line(filter, all_folded);
  (void)field;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y), ImVec2(at.x + width, at.y), theme::current().border.u32());
  // AddLine doesn't move the cursor; this item gives the rule its height and the group its full
  // width.
  ImGui::Dummy(ImVec2(width, 1));
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  // Looked at only after the toolbar was drawn, so a click on a chip doesn't change the frame's
  // layout.
  if (chip) return ShowBlock{*chip};
  return action;
}

}  // namespace tarnwick::panel_header
