/*
 * Draws a session's commands as foldable cards, rebuilt from the readings in each frame.
 * `show_all` chooses between the loading, absent and list states, applies the filter and calls
 * `show` for each command it keeps. `show` draws the card, puts copy buttons beside the texts and,
 * when the card is unfolded, adds the output box. Whether a card is unfolded lives in ImGui's
 * window storage under an ID made from the command's id, not in the data. Much of the layout reads
 * the cursor or the last item's rectangle, so the order of the drawing calls matters.
 */
#include <tarnwick_app/workspace/panels/command_cards.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/panels/panel_actions.hpp>
#include <tarnwick_app/workspace/panels/panel_filter.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/lang/pane_lines.hpp>

namespace tarnwick::command_cards {
namespace {

using platform::lang::tr;
using Kind = panel_data::Command::Kind;

// Kept free at the right of a text by `show` and filled by `copy_beside`; both must use the same
// value. With 300 available, the card gets 282 and the button spans 282 to 300.
constexpr float COPY_W = 18;
// Tallest output box; longer output scrolls inside it.
constexpr float OUTPUT_MAX = 240;

// Null unless the font belongs to the atlas ImGui is using now, since a font from another atlas
// cannot be drawn with the current texture. On null the callers keep the current font.
ImFont* mono() {
  ImFont* f = platform::window::fonts::current().mono;
  return f && f->ContainerAtlas == ImGui::GetIO().Fonts ? f : nullptr;
}

// One line cut to the width, its whole text as the tooltip when cut.
void cut_line(std::string_view text, const theme::Rgba& colour, float width) {
  // `header` passes the width left in its row, which can drop below zero once earlier labels have
  // used it up.
  const metrics_panel::Galley g = metrics_panel::truncated_galley(text, colour, std::max(width, 0.0f));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  metrics_panel::paint(ImGui::GetWindowDrawList(), at, g);
  // The dummy gives the painted text an item: the hover test below and a later `SameLine` both go
  // by it.
  ImGui::Dummy(ImVec2(std::max(g.size.x, 1.0f), ImGui::GetTextLineHeight()));
  // The view may lack a terminator, so it is copied first; "%s" keeps percent signs in the text
  // from being read as a format.
  if (g.cut && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(text).c_str());
}

// The header row: status, background mark, sub-agent.
void header(const panel_data::Command& c, float width) {
  const theme::ThemeColors& colours = theme::current();
  const Label status = status_label(c);
  // Each later label gets the width minus what the row has used so far. With a width of 200 and
  // the cursor 68 past the start, 132 is left.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  cut_line(status.text, status.colour, width);
  if (c.background) {
    ImGui::SameLine();
    cut_line(tr("background", "2º plano"), colours.text_faint, width - (ImGui::GetCursorScreenPos().x - start.x));
  }
  if (c.subagent) {
    ImGui::SameLine();
    cut_line(fmt::format("{}{}", tr("subagent: ", "subagente: "), first_line(*c.subagent)), colours.text_faint,
             width - (ImGui::GetCursorScreenPos().x - start.x));
  }
}

// The card: header, command line, description; true when clicked.
bool card(const panel_data::Command& c, float width) {
  const theme::ThemeColors& colours = theme::current();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The group turns all the lines into one item, so its rectangle gives the bottom of the card
  // however many lines were drawn.
  ImGui::BeginGroup();
  header(c, width);
  if (ImFont* f = mono()) ImGui::PushFont(f);
  cut_line(c.command, colours.text, width);
  // `mono()` is asked a second time, so it must answer as it did for the push, or the font stack
  // is left unbalanced.
  if (mono()) ImGui::PopFont();
  if (c.description) {
    const std::string line = first_line(*c.description);
    if (!line.empty()) cut_line(line, colours.text_muted, width);
  }
  ImGui::EndGroup();
  // The right edge comes from the width, not from the text, so a short command is still clickable
  // across the whole card.
  const ImVec2 end(at.x + width, ImGui::GetItemRectMax().y);
  // Back to the top, to lay one invisible button over the text already drawn. Its sides are at
  // least 1 because ImGui asserts on a zero size. It is also the last item that `show` measures
  // after this call.
  ImGui::SetCursorScreenPos(at);
  const bool clicked = ImGui::InvisibleButton("card", ImVec2(std::max(width, 1.0f), std::max(end.y - at.y, 1.0f)));
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::GetWindowDrawList()->AddRect(at, end, colours.border.u32(), 4);
    if (!c.command.empty()) ImGui::SetTooltip("%s", c.command.c_str());
  }
  return clicked;
}

// Sizes the box to its text: the height of the text wrapped at `width - 8`, plus padding, up to
// `OUTPUT_MAX`. With a vertical padding of 8, text 100 high gives a box of 118, and text 500 high
// gives 240.
void output(const panel_data::Command& c, float width) {
  // Hashed from the command's id, so the child named "output" is a different one per command and
  // keeps its own scroll position.
  const ImGuiID scroll_id = ImGui::GetID(("shell_command_output" + c.id).c_str());
  ImGui::PushID(int(scroll_id));
  const float wrapped = ImGui::CalcTextSize(c.output.c_str(), nullptr, false, std::max(width - 8, 1.0f)).y;
  const float height = std::min(OUTPUT_MAX, wrapped + ImGui::GetStyle().WindowPadding.y * 2 + 2);
  // The result can be ignored: ImGui wants `EndChild` whether or not the child is visible.
  ImGui::BeginChild("output", ImVec2(std::max(width, 1.0f), height), true, ImGuiWindowFlags_None);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text.vec4());
  // Zero wraps at the right edge of the child's content area.
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(c.output.c_str(), c.output.c_str() + c.output.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::EndChild();
  ImGui::PopID();
}

// The copy button in the 18-point column right of `rect`.
void copy_beside(const ImRect& rect, std::string_view text) {
  // The button is never taller than the text block it stands beside.
  const float h = std::min(ImGui::GetFrameHeight(), rect.GetHeight());
  const ImRect button(ImVec2(rect.Max.x, rect.Min.y), ImVec2(rect.Max.x + COPY_W, rect.Min.y + h));
  // The first rectangle covers the text and the button column together, the second the button
  // alone.
  panel_actions::copy_button(ImRect(rect.Min, button.Max), button, text);
}

}  // namespace

// Only `Exited` looks at the code: 0 gives "Exited 0" in the muted colour, 1 gives "Exited 1" in
// the danger colour. There is no default case; a value outside the listed kinds falls through to
// an empty label.
Label status_label(const panel_data::Command& c) {
  const theme::ThemeColors& colours = theme::current();
  switch (c.kind) {
    case Kind::Running: return {std::string(tr("Running", "Corriendo")), colours.success};
    case Kind::Exited:
      return {fmt::format("{}{}", tr("Exited ", "Salió "), c.code), c.code != 0 ? colours.danger : colours.text_muted};
    case Kind::Done: return {std::string(tr("Done", "Hecho")), colours.text_muted};
    case Kind::Interrupted: return {std::string(tr("Interrupted", "Interrumpido")), colours.text};
    case Kind::Failed: return {std::string(tr("Failed", "Falló")), colours.danger};
    case Kind::NoOutput: return {std::string(tr("No output", "Sin salida")), colours.text_faint};
  }
  return {};
}

// Returns an owned copy, because the split lines are views into the caller's text. A text of a
// blank line, then "  build ", then "run" gives "build".
std::string first_line(std::string_view text) {
  for (std::string_view line : tarnwick_core::pane_lines::split(text)) {
    line = tarnwick_core::agent_text::trim(line);
    if (!line.empty()) return std::string(line);
  }
  return {};
}

void show(const panel_data::Command& c) {
  // All IDs below are hashed under the command's id; two commands with the same id would share one
  // fold state.
  ImGui::PushID(c.id.c_str());
  ImGui::Dummy(ImVec2(0, 6));
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("shell_command_open");
  // Read before the card is drawn and used for the rest of the frame, so a click changes the
  // storage now and the output appears or goes in the next frame.
  const bool unfolded = memory->GetBool(key, false);
  const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // The copy column is given up when there is nothing to copy.
  const float width = c.command.empty() ? avail : std::max(avail - COPY_W, 0.0f);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const bool clicked = card(c, width);
  // Has to follow `card` directly: the bottom edge is read from the last item, the card's button.
  if (!c.command.empty()) copy_beside(ImRect(top, ImVec2(top.x + width, ImGui::GetItemRectMax().y)), c.command);
  if (clicked) memory->SetBool(key, !unfolded);
  if (unfolded) {
    if (c.truncated) session_view::muted_line(tr("Showing the last 64 KiB.", "Se muestran los últimos 64 KiB."));
    const float out_width = c.output.empty() ? avail : std::max(avail - COPY_W, 0.0f);
    // Taken after the truncation line, so the copy button lines up with the box and not with that
    // line.
    const ImVec2 out_top = ImGui::GetCursorScreenPos();
    output(c, out_width);
    // Here the last item is the output's child window, which gives the box's real bottom edge.
    if (!c.output.empty()) copy_beside(ImRect(out_top, ImVec2(out_top.x + out_width, ImGui::GetItemRectMax().y)), c.output);
  }
  ImGui::PopID();
}

namespace {

// A note of the card: the secondary colour, wrapped at the width.
void note(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
  ImGui::TextWrapped("%s", std::string(text).c_str());
  ImGui::PopStyleColor();
}

}  // namespace

void show_all(const panel_data::SummaryInput& in, std::string_view filter) {
  if (in.agent == tarnwick_core::model::Agent::Codex) {
    note(tr("Codex shows each command when it finishes.", "Codex muestra cada comando cuando termina."));
  }
  const auto& list = in.readings.commands;
  // Two levels: an unset optional means the commands were not read yet, an error inside it says
  // why they are missing, and otherwise it holds the list.
  if (!list) {
    metrics_panel::loading_line();
  } else if (!*list) {
    metrics_panel::absent_lines(list->error());
  } else {
    // Tests the list itself, so a filter that hides every card does not bring up this note.
    if ((*list)->empty()) note(tr("This session ran no commands.", "Esta sesión no ejecutó comandos."));
    for (const panel_data::Command& c : **list) {
      // Named locals, because the filter gets views into them and temporaries would be gone by the
      // time it reads them.
      const std::string description = c.description.value_or(""), subagent = c.subagent.value_or("");
      if (!panel_filter::matches(filter, std::vector<std::string_view>{c.command, description, subagent})) continue;
      show(c);
    }
    // Counts what the reading left out, whatever the filter hides.
    if (in.readings.commands_skipped > 0)
      session_view::muted_line(fmt::format("{}{}", in.readings.commands_skipped, tr(" skipped", " omitidos")));
  }
}

}  // namespace tarnwick::command_cards
