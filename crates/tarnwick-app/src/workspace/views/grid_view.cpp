/*
 * Turns the stored session grid into the cards of one frame and reports what the user asks for as
 * values, leaving the stored state untouched. The layout comes first: it picks the members and
 * their placements, and may correct the caller's page and maximized id, so both should be read
 * after it. The toolbar and the cards then draw into the current ImGui window and return actions.
 * A toolbar action becomes a changed copy of the grid to save, a new page index or a flag.
 * Sessions are looked up by id each time, since a grid member can outlive its session.
 */
#include <tarnwick_app/workspace/views/grid_view.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/text.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/sun_mark.hpp>
#include <tarnwick_app/workspace/sidebar/session_row.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::grid_view {
namespace {

using platform::lang::tr;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::grid::GridMember;
using tarnwick_core::grid::Placement;

constexpr float GAP = 8;
constexpr float HEADER = 28;

// Linear search by id. The pointer leads into state.sessions, so it holds only while that vector
// is unchanged; null means the session is gone.
const tarnwick_core::model::Session* find_session(const tarnwick_core::store::State& state, const std::string& id) {
  auto it = std::find_if(state.sessions.begin(), state.sessions.end(), [&](const auto& s) { return s.id == id; });
  return it == state.sessions.end() ? nullptr : &*it;
}

// The filter's rows: all projects (every member counts), then each project
// with members on the grid, or that is the filter itself.
std::vector<FilterEntry> filter_rows(const tarnwick_core::store::State& state) {
  const tarnwick_core::grid::Grid& grid = state.grid;
  std::vector<FilterEntry> rows;
  // Counts members whose session is gone as well, so this number can exceed the sum of the project
  // rows, which skip them.
  rows.push_back({fmt::format("{} ({})", tr("All projects", "Todos los proyectos"), grid.members.size()), std::nullopt});
  for (const auto& project : state.projects) {
    const auto count = std::count_if(grid.members.begin(), grid.members.end(), [&](const GridMember& m) {
      const auto* s = find_session(state, m.session_id);
      return s && s->project_id == project.id;
    });
    // The filter's own project keeps its row even at a count of 0, otherwise the filter box would
    // have no row to match and would read as all projects.
    if (count > 0 || grid.project == project.id) rows.push_back({fmt::format("{} ({})", project.name, count), project.id});
  }
  return rows;
}

// ImGui wants null-terminated text, which a string_view does not promise; the copy does.
std::string owned(std::string_view text) { return std::string(text); }

// A button in the toolbar's look; disabled ones take no clicks.
bool tool_button(const std::string& label, bool enabled, std::string_view tip) {
  const theme::ThemeColors& c = theme::current();
  if (!enabled) ImGui::BeginDisabled();
  ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
  const bool pressed = platform::window::widgets::button(label.c_str());
  ImGui::PopStyleColor();
  // A disabled item normally reports no hover, so the flag is needed for the tooltip to explain a
  // button that cannot be used. The test has to follow the button directly, as it asks about the
  // last item.
  if (!tip.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", owned(tip).c_str());
  if (!enabled) ImGui::EndDisabled();
  return pressed && enabled;
}

// A button filled with the text colour and lettered in the panel's (the
// glass theme's panel is clear, so there the field's dark blue).
bool filled_button(const std::string& label) {
  const theme::ThemeColors& c = theme::current();
  const theme::Rgba letters = c.panel.a == 0 ? c.field : c.panel;
  // All three button states get the same fill, so hovering or pressing does not change the colour.
  // The pop below must match the four pushes.
  ImGui::PushStyleColor(ImGuiCol_Button, c.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, letters.vec4());
  const bool pressed = platform::window::widgets::button(label.c_str());
  ImGui::PopStyleColor(4);
  return pressed;
}

// The true argument leaves out everything from "##" on, so "›##grid-next" is measured as "›"
// alone, plus the padding on both sides.
float button_width(const std::string& label) {
  return ImGui::CalcTextSize(label.c_str(), nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// Text cut to `width` with an ellipsis, the whole text as its tooltip when cut.
void cut_text(ImDrawList* draw, ImVec2 at, float width, const std::string& text, theme::Rgba colour) {
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  // The ellipsis call takes no colour, so it is handed over through the style.
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  platform::window::text::ellipsis(draw, at, ImVec2(at.x + width, at.y + size.y), at.x + width, at.x + width, text,
                                   size);
  ImGui::PopStyleColor();
  if (size.x > width && ImGui::IsMouseHoveringRect(at, ImVec2(at.x + width, at.y + size.y))) {
    ImGui::SetTooltip("%s", text.c_str());
  }
}

}  // namespace

GridLayout layout(const tarnwick_core::store::State& state, std::size_t& page, std::optional<std::string>& maximized,
                  const tarnwick_core::grid::Grid* debate) {
  GridLayout out;
  if (debate) {
    out.grid = *debate;
    out.debate = true;
    // These pointers lead into the copy held by the result, which must not change before the pages
    // are built.
    std::vector<const GridMember*> all;
    for (const GridMember& m : out.grid.members) all.push_back(&m);
    const auto pages = tarnwick_core::grid::pages(all, out.grid.size.cols, out.grid.size.rows);
    out.page_count = pages.size();
    out.shown = all.size();
    if (!pages.empty()) out.placements = pages.front();
    return out;
  }
  out.grid = state.grid;
  const tarnwick_core::grid::Grid& grid = out.grid;
  std::vector<const GridMember*> members;
  for (const GridMember& m : grid.members) {
    const auto* s = find_session(state, m.session_id);
    // Drops members without a session as well as those outside the filter, so the shown count can
    // be lower than the grid's member count.
    if (s && (!grid.project || s->project_id == *grid.project)) members.push_back(&m);
  }
  const std::vector<tarnwick_core::grid::Page> pages = tarnwick_core::grid::pages(members, grid.size.cols, grid.size.rows);
  out.page_count = pages.size();
  out.shown = members.size();
  out.filters = filter_rows(state);
  // Has to run before the page is used as an index below. With 3 pages an index of 5 becomes 2;
  // the empty case is handled apart because size() - 1 would wrap around.
  page = pages.empty() ? 0 : std::min(page, pages.size() - 1);
  if (maximized) {
    // Searches the whole grid rather than the filtered members, so changing the filter does not
    // end the maximized view.
    const bool member = std::any_of(grid.members.begin(), grid.members.end(),
                                    [&](const GridMember& m) { return m.session_id == *maximized; });
    if (member) {
      const auto cols = std::uint8_t(std::max<int>(grid.size.cols, 1));
      const auto rows = std::uint8_t(std::max<int>(grid.size.rows, 1));
      // One placement spanning every column and row: on a 3×2 grid it starts at 0, 0 and spans 3
      // by 2. The page count and shown count still describe the ordinary grid.
      out.placements = {Placement{*maximized, 0, 0, cols, rows}};
      return out;
    }
    maximized.reset();
  }
  if (!pages.empty()) out.placements = pages[page];
  return out;
}

ToolbarEffect effect_of(const ToolbarAction& action, const tarnwick_core::store::State& state) {
  ToolbarEffect effect;
  // Edits go to a copy, which is moved into the effect only by the branches that change the grid.
  // A page change or a return to the grid therefore saves nothing.
  tarnwick_core::grid::Grid grid = state.grid;
  if (const auto* page = std::get_if<Page>(&action)) {
    effect.page = page->index;
  } else if (std::holds_alternative<BackToGrid>(action)) {
    effect.back_to_grid = true;
  } else if (const auto* size = std::get_if<SetSize>(&action)) {
    // The page index is left alone here; if larger pages make it too high, the next layout clamps
    // it.
    grid.size = {size->cols, size->rows};
    effect.save = std::move(grid);
  } else if (std::holds_alternative<Clear>(action)) {
    // Copied out so that the predicate does not read from the grid while that grid is being
    // changed.
    const std::optional<std::string> filter = grid.project;
    grid.clear_filtered([&](const GridMember& m) {
      if (!filter) return true;
      const auto* s = find_session(state, m.session_id);
      return s && s->project_id == *filter;
    });
    effect.save = std::move(grid);
  } else if (const auto* filter = std::get_if<Filter>(&action)) {
    grid.project = filter->project;
    effect.save = std::move(grid);
    // The old index counted pages of a differently filtered list, so the view starts again at the
    // first page.
    effect.page = 0;
  }
  return effect;
}

std::string filter_label(const std::vector<FilterEntry>& filters, const std::optional<std::string>& filter) {
  for (const FilterEntry& row : filters) {
    // Two empty optionals compare equal, so without a filter the all-projects row matches. The
    // fallback below serves a filter whose project has no row.
    if (row.project == filter) return row.label;
  }
  return owned(tr("All projects", "Todos los proyectos"));
}

std::optional<ToolbarAction> toolbar(const ToolbarInputs& in, const std::function<void()>& title_bar) {
  const theme::ThemeColors& c = theme::current();
  std::optional<ToolbarAction> action;
  const float pad_x = 14, pad_y = 8;
  const float width = ImGui::GetContentRegionAvail().x;
  const float row = ImGui::GetFrameHeight();
  // Two forms of the same position are kept: window coordinates for placing items, screen
  // coordinates for the line drawn straight to the draw list.
  const ImVec2 top = ImGui::GetCursorPos();
  const ImVec2 screen = ImGui::GetCursorScreenPos();
  // The strip behind the items moves the window.
  ImGui::InvisibleButton("grid-toolbar-strip", ImVec2(std::max(width, 1.0f), row + 2 * pad_y));
  // Without this the strip, submitted first, would take the mouse from the controls laid over it.
  ImGui::SetItemAllowOverlap();
  // Called while the strip is still the last item; any widget submitted before it would become the
  // item it acts on.
  if (title_bar) title_bar();
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::SetCursorPos(ImVec2(top.x + pad_x, top.y + pad_y));
  if (!in.debate) {
    ImGui::SetNextItemWidth(200);
    if (platform::window::widgets::begin_combo("##grid-filter", filter_label(in.filters, in.filter).c_str())) {
      for (const FilterEntry& entry : in.filters) {
        const bool current = entry.project == in.filter;
        // Choosing the row already in force yields no action, so nothing is saved needlessly.
        if (ImGui::Selectable(entry.label.c_str(), current) && !current) action = Filter{entry.project};
      }
      ImGui::EndCombo();
    }
    ImGui::SameLine();
  }
  ImGui::SetNextItemWidth(80);
  const std::string size_text = fmt::format("{}×{}", in.size.cols, in.size.rows);
  if (platform::window::widgets::begin_combo("##grid-size", size_text.c_str())) {
    for (const tarnwick_core::grid::GridSize& size : SIZES) {
      const bool current = size == in.size;
      if (ImGui::Selectable(fmt::format("{}×{}", size.cols, size.rows).c_str(), current) && !current) {
        action = SetSize{size.cols, size.rows};
      }
    }
    ImGui::EndCombo();
  }
  // From the right edge towards the left.
  float right = top.x + width - pad_x;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Moves the right edge in by the item's width, places the item there, then leaves the spacing.
  // With the edge at 786, a 60-wide button starts at 726 and, with a spacing of 8, the next item
  // ends at 718. Calls must therefore run from the rightmost item to the leftmost.
  auto place = [&](float w) {
    right -= w;
    ImGui::SetCursorPos(ImVec2(right, top.y + pad_y));
    right -= spacing;
  };
  if (!in.debate) {
    const std::string clear = owned(tr("Clear", "Vaciar"));
    place(button_width(clear));
    if (tool_button(clear, in.shown > 0,
                    tr("Remove the filtered sessions from the grid", "Quita de la cuadrícula las sesiones del filtro"))) {
      action = Clear{};
    }
  }
  // A single page needs no pager, and the items to its left move over to fill the room.
  if (in.page_count > 1) {
    const std::string next = "›##grid-next", previous = "‹##grid-previous";
    place(button_width(next));
    // The index counts from 0 while the label counts from 1: on index 1 of 3 the label reads 2/3
    // and this asks for index 2.
    if (tool_button(next, in.page + 1 < in.page_count, tr("Next page", "Página siguiente"))) action = Page{in.page + 1};
    const std::string label = fmt::format("{}/{}", in.page + 1, in.page_count);
    place(ImGui::CalcTextSize(label.c_str()).x);
    // Plain text has no frame padding of its own, so it is lowered by that much to line up with
    // the button labels.
    ImGui::SetCursorPosY(top.y + pad_y + ImGui::GetStyle().FramePadding.y);
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextUnformatted(label.c_str());
    ImGui::PopStyleColor();
    place(button_width(previous));
    if (tool_button(previous, in.page > 0, tr("Previous page", "Página anterior"))) {
      // The index is unsigned, so subtracting from 0 would wrap to a huge page number.
      action = Page{in.page > 0 ? in.page - 1 : 0};
    }
  }
  if (in.maximized && !in.debate) {
    const std::string back = owned(tr("Back to grid", "Volver a la cuadrícula"));
    place(button_width(back));
    if (filled_button(back)) action = BackToGrid{};
  }
  ImGui::PopStyleVar();
  const float line_y = screen.y + row + 2 * pad_y;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(screen.x, line_y), ImVec2(screen.x + width, line_y), c.border.u32());
  // Leaves the cursor one point below the dividing line, where the caller's content starts.
  ImGui::SetCursorPos(ImVec2(top.x, top.y + row + 2 * pad_y + 1));
  return action;
}

// Uses the sidebar's own choice of mark, so a card and the sidebar follow one rule.
std::uint8_t status_row(std::optional<app::Status> liveness, std::optional<AgentState> agent) {
  return sidebar::mark_kind(liveness, agent);
}

ImRect card_rect(const ImRect& area, tarnwick_core::grid::GridSize size, const Placement& at) {
  // A size of 0 is raised to 1 so that the divisions below stay defined.
  const float cols = std::max<float>(size.cols, 1), rows = std::max<float>(size.rows, 1);
  const float cell_w = (area.GetWidth() - (cols - 1) * GAP) / cols;
  const float cell_h = (area.GetHeight() - (rows - 1) * GAP) / rows;
  const ImVec2 min(area.Min.x + float(at.col) * (cell_w + GAP), area.Min.y + float(at.row) * (cell_h + GAP));
  // A span also covers the gaps between its cells. In an 808×408 area at 2×2 a cell is 400×200:
  // column 1 starts at 408, and a card two columns wide measures 2 × 400 + 8 = 808. Spans must be
  // at least 1, or a gap would be subtracted.
  return ImRect(min, ImVec2(min.x + float(at.col_span) * cell_w + float(at.col_span - 1) * GAP,
                            min.y + float(at.row_span) * cell_h + float(at.row_span - 1) * GAP));
}

CellShown cell(const ImRect& rect, const CellInputs& in) {
  const theme::ThemeColors& c = theme::current();
  CellShown shown;
  // The shadow, panel and outline go to the caller's window; the contents go to a child window
  // with its own draw list.
  ImDrawList* outer = ImGui::GetWindowDrawList();
  const float radius = c.radius;
  if (c.glass) {
    platform::window::shape::rect_filled(outer, ImVec2(rect.Min.x, rect.Min.y + 10), ImVec2(rect.Max.x, rect.Max.y + 10), IM_COL32(0, 0, 0, 70),
                         radius);
  }
  platform::window::shape::rect_filled(outer, rect.Min, rect.Max, c.panel.u32(), radius);
  // Every card reuses the same item names, so the session id has to set them apart. The same
  // session drawn twice in a window would clash.
  ImGui::PushID(in.session_id.c_str());
  ImGui::SetCursorScreenPos(rect.Min);
  // The child's background is clear so that the rounded panel already painted behind it shows.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("card", rect.GetSize(), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float width = rect.GetWidth();
  // Header: status mark and title on the left, the branch on the right.
  ImGui::SetCursorPos(ImVec2(0, 0));
  ImGui::InvisibleButton("card-header", ImVec2(std::max(width, 1.0f), HEADER));
  ImGui::SetItemAllowOverlap();
  // Runs straight after the header button, so a context menu attaches to the header and not to a
  // later item.
  if (in.menu) in.menu();
  const float text_y = rect.Min.y + (HEADER - ImGui::GetTextLineHeight()) / 2;
  // The branch takes its own width but at most 35% of the card less its side margins: 105 points
  // on a card 320 wide. It is measured first because the title gets what remains.
  const float branch_w = std::min(ImGui::CalcTextSize(in.branch.c_str()).x, 0.35f * (width - 20));
  const float branch_x = rect.Max.x - 10 - branch_w;
  cut_text(draw, ImVec2(branch_x, text_y), branch_w, in.branch, c.text_faint);
  const std::uint8_t row = status_row(in.liveness, in.agent);
  sun_mark::paint(draw, row, c.panel, ImVec2(rect.Min.x + 10 + 8, rect.Min.y + HEADER / 2), ImGui::GetTime(), 1.0f);
  shown.animated = sun_mark::row_style(row).rays == sun_mark::Rays::Turning;
  const float title_x = rect.Min.x + 10 + 16 + 6;
  // On that 320-wide card the branch starts at 205, so the title runs from 32 to 197. The floor of
  // 0 covers cards too narrow for both.
  cut_text(draw, ImVec2(title_x, text_y), std::max(branch_x - 8 - title_x, 0.0f), in.title, c.text);
  draw->AddLine(ImVec2(rect.Min.x, rect.Min.y + HEADER), ImVec2(rect.Max.x, rect.Min.y + HEADER), c.border.u32());
  // Body.
  const ImVec2 body(width, std::max(rect.GetHeight() - HEADER - 1, 1.0f));
  // The body begins below the header's line. Its height is kept at 1 or more because ImGui reads a
  // child size of 0 as all the remaining room.
  ImGui::SetCursorPos(ImVec2(0, HEADER + 1));
  using central_view::Pane;
  if (in.body == Pane::Attached) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
    ImGui::BeginChild("pane", body, false, ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
    if (in.draw_pane) in.draw_pane();
    ImGui::EndChild();
    ImGui::PopStyleVar();
  } else if (in.body == Pane::Closed || in.body == Pane::NoProject) {
    // Anything but Resumable, an unknown liveness included, is labelled Open.
    const std::string label =
        in.liveness == app::Status::Resumable ? owned(tr("Resume", "Reanudar")) : owned(tr("Open", "Abrir"));
    // Rounds the centred offset down to a multiple of 1/32 of a point, so 76.85 becomes 76.84375.
    const float left = std::floor((body.y - ImGui::GetFrameHeight()) / 2 * 32) / 32;
    ImGui::SetCursorPos(ImVec2((body.x - button_width(label)) / 2, HEADER + 1 + left));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
    if (filled_button(label)) shown.action = Select{in.session_id};
    ImGui::PopStyleVar();
  } else {
    ImGui::SetCursorPos(ImVec2(0, HEADER + 1));
    // Takes no input, so the mouse reaches the card beneath and a press on the status text can
    // still focus the session.
    ImGui::BeginChild("status", body, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoInputs);
    central_view::centered_text(central_view::pane_text(in.body, in.failure), central_view::pane_colour(in.body));
    ImGui::EndChild();
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  ImGui::PopID();
  const bool selected = in.selected;
  platform::window::shape::rect(outer, rect.Min, rect.Max, selected ? c.accent.u32() : c.border.u32(), radius, 0, selected ? 1.5f : 1.0f);
  // A press anywhere on the card focuses its session; not one meant for a
  // popup or dialog lying over it.
  if (!shown.action && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
    // The hover test covers the whole window, so the rectangle decides which card was pressed.
    // Clipping it keeps the scrolled-out part of a card from reacting.
    ImRect clipped = rect;
    clipped.ClipWith(ImGui::GetCurrentWindow()->ClipRect);
    if (clipped.Contains(ImGui::GetIO().MousePos)) shown.action = Focus{in.session_id};
  }
  return shown;
}

void empty() {
  const theme::ThemeColors& c = theme::current();
  const std::string before = owned(tr("The grid is empty. Use", "La cuadrícula está vacía. Usa"));
  const std::string after = owned(tr("→ «Add to grid».", "→ «Añadir a la cuadrícula»."));
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float a = ImGui::CalcTextSize(before.c_str()).x, b = ImGui::CalcTextSize(after.c_str()).x;
  // The dots' centre lies 5 points plus the spacing from either text. With texts of 150 and 110
  // and a spacing of 8 the total is 286.
  const float total = a + b + 2 * (5 + spacing);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 start(origin.x + (avail.x - total) / 2, origin.y + (avail.y - line) / 2);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddText(start, c.text_muted.u32(), before.c_str());
  const ImVec2 dots(start.x + a + 5 + spacing, start.y + line / 2);
  for (float dy : {-4.0f, 0.0f, 4.0f}) draw->AddCircleFilled(ImVec2(dots.x, dots.y + dy), 1.3f, c.text_muted.u32());
  draw->AddText(ImVec2(dots.x + 5 + spacing, start.y), c.text_muted.u32(), after.c_str());
  // Draw list calls do not move the cursor, so this claims the area for the layout.
  ImGui::Dummy(avail);
}

void forget_changed(std::set<std::string>& asked, const std::map<std::string, app::Status>& liveness) {
  std::erase_if(asked, [&](const std::string& id) {
    auto it = liveness.find(id);
    // An id missing from the map counts as no longer active, so only sessions known to be Active
    // stay in the set.
    return it == liveness.end() || it->second != app::Status::Active;
  });
}

}  // namespace tarnwick::grid_view
