/*
 * Draws how full the agent's context window is, what fills it when a breakdown was read, and a
 * button that asks for a new report. `show` first ends early for terminals, failed reads and
 * metrics not read yet; then it draws the token figures, the breakdown rows and the send state
 * with its button. The strip and the rows both take a colour from an entry's index in
 * `session_view::segments`, which is what makes a row's swatch match its segment. A click is
 * returned as an action for the caller to carry out; nothing is sent from here.
 */
#include <tarnwick_app/workspace/panels/context_card.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include <platform/lang.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/card_text.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/panels/panel_summary.hpp>

namespace tarnwick::context_card {
namespace {

using platform::lang::tr;
using tarnwick_core::metrics::context::ContextBreakdown;
using tarnwick_core::model::Agent;

// Makes an owned, terminated string, which "%s" and `+` need and a view does not promise.
std::string str(std::string_view text) { return std::string(text); }

void text_line(std::string_view text, theme::Rgba colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::TextWrapped("%s", str(text).c_str());
  ImGui::PopStyleColor();
}

// A faint label at the left, the value at the right edge, cut to fit.
void label_row(std::string_view label, std::string_view value, theme::Rgba colour) {
  const theme::ThemeColors& c = theme::current();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // The label may take up to half the row, and the value gets what the label really left. With a
  // width of 200, a label 50 wide and a gap of 8, the value has 142.
  const metrics_panel::Galley left = metrics_panel::truncated_galley(label, c.text_faint, width / 2);
  metrics_panel::paint(draw, at, left);
  const metrics_panel::Galley right =
      metrics_panel::truncated_galley(value, colour, std::max(width - left.size.x - gap, 0.0f));
  metrics_panel::paint(draw, ImVec2(at.x + width - right.size.x, at.y), right);
  // Claims the row's space for the layout and is the item the hover test asks about. Only the
  // value has a tooltip, and only when it was cut.
  ImGui::Dummy(ImVec2(width, ImGui::GetTextLineHeight()));
  if (right.cut && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", str(value).c_str());
}

// The swatch, the name, the tokens and, in a box at the right, the share.
void category_row(theme::Rgba swatch, const tarnwick_core::metrics::context::ContextCategory& category,
                  std::string_view share) {
  const theme::ThemeColors& c = theme::current();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float line = ImGui::GetTextLineHeight();
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // Centres the 8-high swatch on the text line: a line of 16 puts it 4 down.
  const float y = at.y + (line - 8) / 2;
  // Zero alpha means no swatch, as `breakdown_rows` asks for deferred categories. The name still
  // starts past the swatch's place, so the names stay aligned.
  if (swatch.a > 0) platform::window::shape::rect_filled(draw, ImVec2(at.x, y), ImVec2(at.x + 8, y + 8), swatch.u32(), 2);
  // The share has a fixed box of 44 and is right-aligned in it, so the token counts end at the
  // same x in each row however wide the share is.
  const metrics_panel::Galley right = metrics_panel::truncated_galley(share, c.text_muted, 44);
  metrics_panel::paint(draw, ImVec2(at.x + width - right.size.x, at.y), right);
  const std::string tokens = session_view::short_tokens(category.tokens);
  const metrics_panel::Galley count = metrics_panel::truncated_galley(tokens, c.text, width / 3);
  // The row is laid out from the right, and the name gets the rest. With `at.x` 0, a width of 300,
  // a gap of 8 and a count 40 wide, the count starts at 208, the name at 16, and the name has 184.
  const float count_x = at.x + width - 44 - gap - count.size.x;
  metrics_panel::paint(draw, ImVec2(count_x, at.y), count);
  const float name_x = at.x + 8 + gap;
  const metrics_panel::Galley name =
      metrics_panel::truncated_galley(category.name, c.text_faint, std::max(count_x - gap - name_x, 0.0f));
  metrics_panel::paint(draw, ImVec2(name_x, at.y), name);
  ImGui::Dummy(ImVec2(width, line));
  if (ImGui::IsItemHovered() && name.cut) ImGui::SetTooltip("%s", category.name.c_str());
}

// The window's strip, one coloured segment per category that fills it.
void segment_strip(const ContextBreakdown& breakdown) {
  const theme::ThemeColors& c = theme::current();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  ImGui::Dummy(ImVec2(width, 6));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The full-width track goes first; what the segments leave uncovered stays in the border colour.
  platform::window::shape::rect_filled(draw, at, ImVec2(at.x + width, at.y + 6), c.border.u32(), 3);
  float x = at.x;
  const auto parts = session_view::segments(breakdown);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const float w = parts[i].share * width;
    // A skipped segment still uses up its index, so the colours after it keep matching the rows.
    if (w <= 0) continue;
    platform::window::shape::rect_filled(draw, ImVec2(x, at.y), ImVec2(x + w, at.y + 6), session_view::segment_color(i).u32());
    // Segments lie end to end: at a width of 200, shares of 0.25 and 0.1 cover 0 to 50 and 50 to
    // 70.
    x += w;
  }
}

// The categories with their colours, the deferred ones last, then when the
// report was taken and how much the context grew since.
void breakdown_rows(const ContextBreakdown& breakdown, std::optional<std::uint64_t> tokens) {
  const theme::ThemeColors& c = theme::current();
  ImGui::Dummy(ImVec2(0, 6));
  // The same call as in `segment_strip`; the colours agree only while both use the same list in
  // the same order.
  const auto parts = session_view::segments(breakdown);
  for (std::size_t i = 0; i < breakdown.categories.size(); ++i) {
    const auto& category = breakdown.categories[i];
    if (category.deferred) continue;
    // `position` is an index into the categories, while the colour goes by the place in `parts`.
    // If category 3 is the second segment, its swatch gets colour 1. A category without a segment
    // gets the border colour.
    const auto part = std::find_if(parts.begin(), parts.end(), [&](const auto& s) { return s.position == i; });
    const theme::Rgba swatch =
        part != parts.end() ? session_view::segment_color(std::size_t(part - parts.begin())) : c.border;
    ImGui::PushID(int(i));
    category_row(swatch, category, metrics_panel::share_text(category.percent_tenths));
    ImGui::PopID();
  }
  for (std::size_t i = 0; i < breakdown.categories.size(); ++i) {
    if (!breakdown.categories[i].deferred) continue;
    // Both loops push the category's own index, so no ID is used twice across them.
    ImGui::PushID(int(i));
    category_row(theme::Rgba{0, 0, 0, 0}, breakdown.categories[i], "—");
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0, 4));
  std::string captured =
      str(tr("Captured ", "Capturado ")) +
      (breakdown.reported_at ? metrics_panel::short_timestamp(*breakdown.reported_at)
                             : str(tr("no value in the file", "sin dato en el archivo")));
  if (breakdown.stale) captured += " · " + str(tr("out of date", "desactualizado"));
  text_line(captured, c.text_faint);
  // The comparison also guards the subtraction, which is unsigned and would wrap to a huge number
  // if the context had shrunk. A report of 40000 and 52000 tokens now gives a growth of 12000.
  if (breakdown.stale && tokens && *tokens > breakdown.total) {
    label_row(tr("Since the last update", "Desde la última actualización"),
              "+" + session_view::short_tokens(*tokens - breakdown.total), c.text);
  }
}

}  // namespace

std::optional<card_action::CardAction> show(const panel_data::SummaryInput& in) {
  const theme::ThemeColors& c = theme::current();
  const panel_data::Readings& r = in.readings;
  ImGui::PushID("context-card");
  std::optional<card_action::CardAction> action;
  // Each return below goes through this, because the ID pushed above must be popped on every path.
  const auto done = [&] {
    ImGui::PopID();
    return action;
  };
  if (in.agent == Agent::Shell || in.agent == Agent::Custom) {
    text_line(tr("a terminal has no agent metrics", "una terminal no tiene métricas de agente"), c.text_faint);
    return done();
  }
  // Checked before the missing metrics, so a failed read shows its reason instead of the loading
  // line.
  if (r.agent_failed) {
    metrics_panel::absent_lines(*r.agent_failed);
    return done();
  }
  if (!r.metrics) {
    metrics_panel::loading_line();
    return done();
  }
  {
    const panel_data::AgentReading& m = *r.metrics;
    auto window = panel_summary::context_window(in);
    // A window of zero counts as unknown. It would otherwise be the divisor of the bar's fill
    // below.
    if (window == 0u) window.reset();
    if (m.context_tokens && window) {
      // The percentage is dereferenced unchecked, so `context_percent` has to give a value for any
      // window that is not zero.
      text_line(fmt::format("{}{}{} / {}", *metrics_panel::context_percent(*m.context_tokens, window),
                            tr(" used · ", " usado · "), session_view::short_tokens(*m.context_tokens),
                            session_view::short_tokens(*window)),
                c.text);
      // The strip needs a breakdown; without one a plain bar shows the fill, capped at 1 for a
      // count above the window. 50000 of 200000 fills a quarter.
      if (in.agent == Agent::ClaudeCode && m.breakdown) segment_strip(*m.breakdown);
      else metrics_panel::bar(std::min(1.0f, float(double(*m.context_tokens) / double(*window))));
    } else if (m.context_tokens) {
      label_row("Tokens", session_view::short_tokens(*m.context_tokens), c.text);
      label_row(tr("Window", "Ventana"), tr("unknown window", "ventana desconocida"), c.text_faint);
    } else {
      label_row("Tokens", tr("no value in the file", "sin dato en el archivo"), c.text_faint);
    }
    if (in.agent == Agent::Codex) {
      text_line(tr("Breakdown not available for Codex", "Desglose no disponible para Codex"), c.text_muted);
      // Codex stops here, without rows, send state or button.
      return done();
    }
    if (m.breakdown) breakdown_rows(*m.breakdown, m.context_tokens);
  }
  ImGui::Dummy(ImVec2(0, 6));
  // The outer optional says whether there is a send to report. The inner one is empty while it is
  // under way and otherwise holds a text, shown in the danger colour.
  if (in.facts.context_send) {
    if (*in.facts.context_send) text_line(**in.facts.context_send, c.danger);
    else text_line(tr("Sending /context…", "Enviando /context…"), c.text_muted);
  }
  // The gate decides from the agent and its state whether the button can be used, and its text is
  // the tooltip either way.
  const progress_view::SendGate gate = progress_view::context_button(in.agent, in.facts.running, in.facts.working);
  ImGui::BeginDisabled(!gate.enabled);
  // ImGui takes the ID from "###" onwards, so the button stays the same one when the language
  // changes its label.
  const bool clicked = platform::window::widgets::button(fmt::format("{}###update-breakdown", tr("Update breakdown", "Actualizar desglose")).c_str());
  ImGui::EndDisabled();
  // Without this flag a disabled button does not count as hovered, and its tooltip would not show.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", gate.text.c_str());
  if (clicked && gate.enabled) action = card_action::SendContext{};
  return done();
}

}  // namespace tarnwick::context_card
