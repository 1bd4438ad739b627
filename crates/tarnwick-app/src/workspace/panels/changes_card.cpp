/*
 * Draws the list of changed files and reports a clicked one as an action. `show` settles on the
 * first state that applies, in the order failure, loading, nothing changed, list. For the list it
 * passes the files that match the filter to `file_row`, which draws one row and tells whether it
 * was clicked. A file's path, figures and rename source sit in three separate lists of the
 * readings, tied together by index alone.
 */
#include <tarnwick_app/workspace/panels/changes_card.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/panels/panel_filter.hpp>
#include <tarnwick_app/workspace/sidebar/header.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick::changes_card {
namespace {

using platform::lang::tr;

constexpr std::size_t MAX_ROWS = 300;
constexpr float MARGIN = 4;

}  // namespace

// "src/ui/a.cpp" gives "a.cpp" and "src/ui"; "src/ui/" gives "ui" and "src". For "/a.cpp" the
// slash is at 0, so there is no folder, and a path of slashes alone gives an empty name.
std::pair<std::string, std::optional<std::string>> split_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string(path), std::nullopt};
  std::optional<std::string> folder;
  if (slash > 0) folder = std::string(path.substr(0, slash));
  return {std::string(path.substr(slash + 1)), folder};
}

std::optional<std::string> header_line(std::size_t files, std::string_view base) {
  if (files == 0) return std::nullopt;
  if (files == 1) return fmt::format("{}{}", tr("1 file compared to ", "1 archivo frente a "), base);
  return fmt::format("{}{}{}", files, tr(" files compared to ", " archivos frente a "), base);
}

std::string row_tooltip(std::string_view path, std::string_view from) {
  if (from.empty()) return std::string(path);
  return fmt::format("{} → {}", from, path);
}

bool file_row(std::string_view path, std::string_view figures, std::string_view from, bool selected) {
  const theme::ThemeColors& c = theme::current();
  const auto [name, folder] = split_path(path);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float height = folder ? 40 : 24;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // All rows share the button label "file", so the path is pushed as an ID to tell them apart. Two
  // rows with the same path would clash.
  ImGui::PushID(path.data(), path.data() + path.size());
  // The button comes before the painting: it reserves the row's space in the layout and yields the
  // hover state that the background needs. Everything after it is painted over that area through
  // the draw list and moves no cursor.
  const bool clicked = ImGui::InvisibleButton("file", ImVec2(width, height));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + width, at.y + height);
  if (selected) draw->AddRectFilled(at, end, ImGui::GetColorU32(ImGuiCol_Header));
  else if (hovered) draw->AddRectFilled(at, end, c.hover.u32());
  const float inner = std::max(width - 2 * MARGIN, 0.0f);
  const float top = at.y + MARGIN;
  // The figures and the folder in the small style, the name in the body's.
  sidebar::push_font(platform::window::fonts::current().small);
  const metrics_panel::Galley fig = metrics_panel::truncated_galley(figures, selected ? c.text : c.text_muted, inner);
  if (!fig.text.empty()) metrics_panel::paint(draw, ImVec2(at.x + MARGIN + inner - fig.size.x, top), fig);
  if (folder) {
    const metrics_panel::Galley dir = metrics_panel::truncated_galley(*folder, selected ? c.text : c.text_faint, inner);
    if (!dir.text.empty()) metrics_panel::paint(draw, ImVec2(at.x + MARGIN, top + 16), dir);
  }
  ImGui::PopFont();
  // The name gets what the figures leave, less a gap of 8. In a row 200 wide, `inner` is 192;
  // figures 40 wide start at 156, and the name may run from 4 to 148.
  const metrics_panel::Galley file = metrics_panel::truncated_galley(name, c.text, std::max(inner - fig.size.x - 8, 0.0f));
  if (!file.text.empty()) metrics_panel::paint(draw, ImVec2(at.x + MARGIN, top), file);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The path goes through "%s" because a file name may contain a percent sign, which would
    // otherwise be read as a format.
    ImGui::SetTooltip("%s", row_tooltip(path, from).c_str());
  }
  return clicked;
}

std::optional<card_action::CardAction> show(const panel_data::SummaryInput& in, std::string_view filter) {
  const theme::ThemeColors& c = theme::current();
  const panel_data::Readings& r = in.readings;
  std::optional<card_action::CardAction> action;
  const auto done = [&] {
    return action;
  };
  if (r.changes_failed) {
    metrics_panel::absent_lines(*r.changes_failed);
    return done();
  }
  // Files already listed are shown even while the git reading is still absent; the loading line
  // needs all three to be missing.
  if (!r.git && !r.git_failed && r.changed_files.empty()) {
    metrics_panel::loading_line();
    return done();
  }
  if (r.changed_files.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextWrapped("%s", fmt::format("{}{}", tr("No changes compared to ", "Sin cambios frente a "), in.changes_base).c_str());
    ImGui::PopStyleColor();
    return done();
  }
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
  // `header_line` gives none only for 0 files, which the return above has ruled out, so the
  // dereference holds. The count is of all changed files, not of those the filter leaves.
  ImGui::TextUnformatted(header_line(r.changed_files.size(), in.changes_base)->c_str());
  ImGui::PopStyleColor();
  // A filter of blanks alone counts as no filter.
  const bool filtering = !tarnwick_core::agent_text::trim(filter).empty();
  std::size_t drawn = 0, left_out = 0;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // Rows are to touch each other, so the shared style is changed in place. The loop must not
  // return early, or the zero spacing would stay in force for whatever is drawn next.
  ImGui::GetStyle().ItemSpacing.y = 0;
  for (std::size_t i = 0; i < r.changed_files.size(); ++i) {
    const std::string& path = r.changed_files[i];
    if (filtering && !panel_filter::matches(filter, std::vector<std::string_view>{path})) continue;
    // Goes on instead of breaking so that the remaining matches are counted: with 305 matches, 300
    // are drawn and 5 reported as left out.
    if (drawn == MAX_ROWS) {
      ++left_out;
      continue;
    }
    ++drawn;
    // Either side list may be shorter than the list of paths; a file beyond its end gets an empty
    // text, which means no figures or no rename.
    const std::string_view figures = i < r.changed_stats.size() ? std::string_view(r.changed_stats[i]) : std::string_view();
    const std::string_view from = i < r.changed_from.size() ? std::string_view(r.changed_from[i]) : std::string_view();
    // A click is only noted here, so the remaining rows are still drawn in this frame.
    if (file_row(path, figures, from, in.selected_change == path)) action = card_action::OpenDiff{path};
  }
  ImGui::GetStyle().ItemSpacing.y = spacing;
  if (left_out > 0) {
    session_view::muted_line(platform::lang::spanish()
                                 ? fmt::format("Faltan {} en esta lista. El visor central los muestra.", left_out)
                                 : fmt::format("{} are missing from this list. The central viewer shows them.", left_out));
  }
  return done();
}

}  // namespace tarnwick::changes_card
