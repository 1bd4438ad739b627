/*
 * Draws the list of sessions waiting for the user afresh on each frame and returns a clicked row
 * as an action for the caller to carry out. show() lays out the header, then for each entry an
 * invisible button that senses the mouse, with card_row() painting the visible content in the same
 * rectangle, and last the count of unlisted sessions. It keeps nothing between frames, but the
 * desk and session pointers of the entries must be valid during the call.
 */
#include <tarnwick_app/office/office_card.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>

#include <platform/lang.hpp>
#include <tarnwick_app/office/office_view/screen.hpp>
#include <tarnwick_app/shell/sun_mark.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/project/project_color.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/supervision/attention.hpp>

namespace tarnwick::office_card {
namespace {

using platform::lang::tr;

void header(double time, std::size_t total) {
  const auto p = office_view::palette();
  const float h = ImGui::GetFrameHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  sun_mark::paint(ImGui::GetWindowDrawList(), 1, p.surface, ImVec2(at.x + 8, at.y + h / 2), time, 1.0f);
  // The mark is painted straight into the draw list, which does not move the cursor, so this empty
  // item reserves its 16 pixels and the label starts after them.
  ImGui::Dummy(ImVec2(16, h));
  ImGui::SameLine(0, 6);
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, p.text.vec4());
  ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("Pending · {}", "Pendientes · {}")), total).c_str());
  ImGui::PopStyleColor();
}

/// One row's content in its rectangle, left to right: square, mark, name;
/// from the right: the waited label and the kind.
void card_row(ImDrawList* draw, const ImRect& row, std::optional<theme::Rgba> colour, const Waiting& w, double time,
              const titles::Titles& titles) {
  const auto p = office_view::palette();
  const float mid = (row.Min.y + row.Max.y) / 2;
  float x = row.Min.x + 4;
  if (colour) draw->AddRectFilled(ImVec2(x, mid - 5), ImVec2(x + 10, mid + 5), colour->u32(), 2);
  // The square's place is skipped even when there is no colour, so the names of different rows
  // start at the same x.
  x += 10 + 6;
  sun_mark::paint(draw, kind_mark(w.kind), p.surface, ImVec2(x + 8, mid), time, 1.0f);
  x += 16 + 6;
  const std::string waited = tarnwick_core::attention::waited_label(w.waited);
  const std::string kind = kind_label(w.kind);
  const float line = ImGui::GetTextLineHeight();
  // Works inwards from the right edge, and the name gets what is left. In a row from 0 to 240 with
  // labels 30 and 60 wide, the waited label starts at 206 and the kind at 140, so the name,
  // starting at 42, may take 140 - 6 - 42 = 92.
  float right = row.Max.x - 4 - ImGui::CalcTextSize(waited.c_str()).x;
  draw->AddText(ImVec2(right, mid - line / 2), p.text2.u32(), waited.c_str());
  right -= 6 + ImGui::CalcTextSize(kind.c_str()).x;
  draw->AddText(ImVec2(right, mid - line / 2), p.text2.u32(), kind.c_str());
  const std::string name = office_view::truncated(titles::display_name(*w.desk->session, titles), ImGui::GetFont(),
                                                  std::max(0.0f, right - 6 - x));
  draw->AddText(ImVec2(x, mid - line / 2), p.text.u32(), name.c_str());
}

}  // namespace

std::string kind_label(std::uint8_t kind) {
  constexpr std::array<std::array<std::string_view, 2>, 4> LABELS = {
      {{"Permission", "Permiso"}, {"Question", "Pregunta"}, {"Error", "Error"}, {"Review", "Revisión"}}};
  // A kind above 3 reads as the last entry, Review. kind_mark() clamps in the same way, so label
  // and mark agree.
  const auto& l = LABELS[std::min<std::size_t>(kind, 3)];
  return std::string(tr(l[0], l[1]));
}

std::uint8_t kind_mark(std::uint8_t kind) {
  constexpr std::array<std::uint8_t, 4> MARKS = {1, 1, 3, 2};
  return MARKS[std::min<std::size_t>(kind, 3)];
}

std::optional<office_view::OfficeAction> show(const office_view::OfficeView& view, const std::vector<Waiting>& entries,
                                              std::size_t hidden) {
  const auto p = office_view::palette();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
  const double time = ImGui::GetTime();
  header(time, entries.size() + hidden);
  const auto colours = tarnwick_core::project_color::resolve_colors(view.store.state.projects);
  std::optional<office_view::OfficeAction> action;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const Waiting& w : entries) {
    std::optional<theme::Rgba> colour;
    if (auto c = colours.find(w.desk->session->project_id); c != colours.end())
      colour = sidebar::display_color(c->second, p.grey_projects);
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect row(at, ImVec2(at.x + width, at.y + 26));
    // Channel 1 takes the content and channel 0 the hover background, which is added later yet
    // lies underneath after the merge. Splits do not nest, so a row has to merge before the next
    // one splits.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    // Rows share one button label, so the session id is what keeps their ImGui ids apart, and a
    // press stays with its session if the list shifts.
    ImGui::PushID(w.desk->session->id.c_str());
    const bool clicked = ImGui::InvisibleButton("waiting-row", ImVec2(std::max(width, 1.0f), 26));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    card_row(draw, row, colour, w, time, view.titles);
    draw->ChannelsSetCurrent(0);
    if (hovered) {
      draw->AddRectFilled(row.Min, row.Max, p.surface2.u32(), 6);
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%s", office_view::tooltip(view, *w.desk).c_str());
    }
    draw->ChannelsMerge();
    if (clicked) action = office_view::Open{w.desk->session->id};
  }
  if (hidden > 0) {
    ImGui::PushStyleColor(ImGuiCol_Text, p.text2.vec4());
    ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("+{} more", "+{} más")), hidden).c_str());
    ImGui::PopStyleColor();
  }
  ImGui::PopStyleVar();
  return action;
}

}  // namespace tarnwick::office_card
