// The sidebar's session rows: the agent's logo, the name over its branch
// (and the session it depends on), the pinned, cloud and "stuck?" glyphs,
// the menu button and the state mark at the right edge; the hover text says
// the rest. A click selects the session; a secondary click or the menu
// button opens its menu.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <set>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/popups.hpp>
#include <platform/window/text.hpp>
#include <tarnwick_app/shell/agent_logo.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/sun_mark.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/cloud.hpp>
#include <tarnwick_app/workspace/sidebar/header.hpp>
#include <tarnwick_app/workspace/sidebar/session_row.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;

constexpr float ROW = 44, ROW_WITH_DEPENDENCY = 58;
constexpr float MENU = 18;

// `font` when it belongs to the current atlas, else the current font
// (headless frames have only that).
ImFont* usable(ImFont* font) { return font && font->ContainerAtlas == ImGui::GetIO().Fonts ? font : ImGui::GetFont(); }

float width_in_current_font(std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

// One line of the text column, cut to `width` in `font`, at `at`. A text
// that fits is drawn as it lies, without a copy; only one that is cut is made
// anew.
void column_line(ImDrawList* draw, ImFont* font, ImVec2 at, float width, std::string_view text, theme::Rgba colour) {
  ImGui::PushFont(font);
  std::string cut;
  const bool fits = width_in_current_font(text) <= width;
  if (!fits) cut = sidebar::truncated(text, width, width_in_current_font);
  ImGui::PopFont();
  const std::string_view shown = fits ? text : std::string_view(cut);
  if (!shown.empty()) platform::window::text::draw(draw, font, font->FontSize, at, colour.u32(), shown);
}

// A line of small text under the row (opening, failures, a cloud move).
void small_line(const std::string& text, theme::Rgba colour) {
  ImGui::SetCursorPosX(32);
  sidebar::push_font(platform::window::fonts::current().small);
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - 12);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void pin_glyph(ImDrawList* draw, float x, float y, ImU32 colour) {
  draw->AddLine(ImVec2(x + 1.75f, y - 1.75f), ImVec2(x - 5, y + 5), colour, 1.2f);
  draw->AddCircleFilled(ImVec2(x + 1.75f, y - 1.75f), 2.75f, colour);
}

void cloud_glyph(ImDrawList* draw, float c, float y, ImU32 colour) {
  const float base = y + 1.56f;
  draw->AddRectFilled(ImVec2(c - 6.5f, base - 2.6f), ImVec2(c + 6.5f, base + 2.6f), colour, 2);
  draw->AddCircleFilled(ImVec2(c - 2.86f, y), 2.6f, colour);
  draw->AddCircleFilled(ImVec2(c + 1.04f, y - 1.3f), 3.51f, colour);
  draw->AddCircleFilled(ImVec2(c + 3.9f, y + 0.26f), 2.21f, colour);
}

bool inside(ImVec2 p, ImVec2 min, ImVec2 max) { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }

template <typename Map>
auto* found(const Map& map, const std::string& id) {
  const auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

const std::set<std::string>& Workspace::stuck_sessions() const {
  static const std::set<std::string> none;
  return stuck ? stuck->flagged() : none;
}

std::optional<std::string> Workspace::dependency_line(const Session& session) const {
  if (!session.depends_on) return std::nullopt;
  const Session* target = store.session(*session.depends_on);
  if (!target) return std::nullopt;
  return fmt::format(fmt::runtime(tr("depends on {}", "depende de {}")), titles::display_name(*target, titles));
}

// Shape: the out-of-sight shortcut, the row and its menu button, the
// painting (background, logo, mark, button, glyphs right to left, the text
// column), then cursor, hover text, click, menus and drag; the lines of
// work in progress or failed under it.
std::optional<sidebar::SidebarAction> Workspace::draw_session_row(const Session& session, bool draggable) {
  std::optional<sidebar::SidebarAction> chosen;
  const theme::ThemeColors& c = theme::current();
  // A row out of sight whose height is known from a frame that drew it only
  // keeps its place, so a long list costs the frame only the rows it shows.
  // The height is kept under the row's own id (one hash of the session id).
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID(session.id.c_str());
  const float known_height = storage->GetFloat(height_key, 0);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const bool dragging = session_drag_ && session_drag_->second == session.id;
  if (known_height > 0 && !dragging && !ImGui::IsRectVisible(top, ImVec2(top.x + 1, top.y + known_height))) {
    ImGui::Dummy(ImVec2(1, known_height - ImGui::GetStyle().ItemSpacing.y));
    return chosen;
  }
  ImGui::PushOverrideID(height_key);  // the row's scope: its id, hashed once above
  const std::optional<std::string> depends = dependency_line(session);
  ImGui::SetCursorPosX(session.agent == Agent::Shell && session.worktree ? 30 : 14);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x - 4, 1.0f);
  const float height = depends ? ROW_WITH_DEPENDENCY : ROW;
  const ImVec2 max(min.x + width, min.y + height);
  const float middle = min.y + height / 2;
  const bool row_clicked = ImGui::InvisibleButton("row", ImVec2(width, height));
  ImGui::SetItemAllowOverlap();
  const bool row_active = ImGui::IsItemActive();
  if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("session-menu");
  const ImVec2 after = ImGui::GetCursorScreenPos();
  const bool row_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                           ImGui::IsMouseHoveringRect(min, max);
  // The menu button: 18 × 18, centred 37 points left of the right edge. A
  // press on it while its menu is open (the press itself closes the menu)
  // leaves it closed.
  const ImVec2 menu_min(max.x - 37 - MENU / 2, middle - MENU / 2), menu_max(menu_min.x + MENU, menu_min.y + MENU);
  ImGui::SetCursorScreenPos(menu_min);
  const bool menu_clicked = ImGui::InvisibleButton("menu", ImVec2(MENU, MENU));
  const bool menu_hovered = ImGui::IsItemHovered();
  const ImGuiID was_open_key = ImGui::GetID("menu-was-open"), open_key = ImGui::GetID("menu-open");
  if (ImGui::IsItemActivated()) storage->SetBool(was_open_key, storage->GetBool(open_key, false));
  if (menu_hovered) ImGui::SetTooltip("%s", tr("More actions", "Más acciones").data());
  if (menu_clicked && !storage->GetBool(was_open_key, false)) ImGui::OpenPopup("session-drop");
  const bool drop_open = sidebar::popup_open("session-drop");
  // Painting: only a row in sight.
  const sidebar::RowMark mark = sidebar::row_mark(statuses, agent_states, session.id, ImGui::GetTime());
  const bool stuck_now = stuck_sessions().contains(session.id);
  if (ImGui::IsRectVisible(min, max)) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const bool selected = selected_id == session.id;
    std::optional<theme::Rgba> fill;
    if (selected) fill = dragging ? c.hover : c.pressed;
    else if (dragging || row_hovered || menu_hovered || drop_open) fill = c.hover;
    if (fill) draw->AddRectFilled(min, max, fill->u32(), 6);
    agent_logo::show_session(draw, session.agent, session.custom_agent, store.state.settings.custom_agents, nullptr,
                             ImVec2(min.x + 16, middle), 16);
    sun_mark::paint(draw, mark.kind, fill.value_or(c.panel), ImVec2(max.x - 16, middle), ImGui::GetTime(), mark.alpha);
    if (const int ms = sidebar::mark_repaint_ms(mark)) request_repaint_after(std::chrono::milliseconds(ms));
    sidebar::paint_menu_button(draw, menu_min, menu_max, menu_hovered || drop_open);
    float limit = menu_min.x - 4;
    const ImU32 secondary = c.text_muted.u32();
    if (session.pinned) {
      pin_glyph(draw, limit - 5, middle, secondary);
      limit -= 5 + 9;
    }
    if (session.remote) {
      cloud_glyph(draw, limit - 6.5f, middle, secondary);
      limit -= 17;
    }
    ImFont* small = usable(platform::window::fonts::current().small);
    if (stuck_now) {
      const std::string badge = fmt::format("\u26A0 {}", tr("stuck?", "¿atascado?"));
      ImGui::PushFont(small);
      const float badge_w = width_in_current_font(badge);
      ImGui::PopFont();
      platform::window::text::draw(draw, small, small->FontSize, ImVec2(limit - badge_w, middle - small->FontSize / 2),
                                   c.text.u32(), badge);
      limit -= badge_w + 4;
    }
    ImFont* body = ImGui::GetFont();
    const float column_x = min.x + 32;
    const float column_w = std::max(limit - 4 - column_x, 0.0f);
    const float block = body->FontSize + 2 + small->FontSize + (depends ? 2 + small->FontSize : 0);
    float y = middle - block / 2;
    column_line(draw, body, ImVec2(column_x, y), column_w, titles::display_name_view(session, titles), c.text);
    y += body->FontSize + 2;
    const std::string_view branch = session.worktree ? std::string_view(session.worktree->branch) : tr("root", "raíz");
    column_line(draw, small, ImVec2(column_x, y), column_w, branch, c.text_faint);
    if (depends) column_line(draw, small, ImVec2(column_x, y + small->FontSize + 2), column_w, *depends, c.text_faint);
  }
  if (draggable && row_hovered && !menu_hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (row_hovered && !menu_hovered && !drop_open && !ImGui::IsPopupOpen("session-menu")) {
    sidebar::TooltipFacts facts;
    if (const Status* s = found(statuses, session.id)) facts.status = *s;
    if (const auto* s = found(agent_states, session.id)) facts.state = *s;
    if (const bool* changes = found(branch_changes, session.id)) facts.review = *changes ? 1 : 0;
    facts.lookup_error = found(lookup_failures, session.id);
    if (session.remote) {
      facts.cloud_label = sidebar::cloud_label(store.state.settings.cloud_hosts, session.remote->host_id);
      facts.cloud_note = found(cloud_errors, session.id);
    }
    const std::string tip = sidebar::session_tooltip(session, facts, store.state.settings.custom_agents);
    ImGui::SetTooltip("%s", tip.c_str());
  }
  // A press that turned into a drag is no click; neither is one on the button.
  const float threshold = ImGui::GetIO().MouseDragThreshold;
  const bool was_drag = ImGui::GetIO().MouseDragMaxDistanceSqr[0] >= threshold * threshold;
  const bool pressed_on_menu = inside(ImGui::GetIO().MouseClickedPos[0], menu_min, menu_max);
  if (row_clicked && !menu_clicked && !was_drag && !pressed_on_menu) chosen = sidebar::SelectSession{session.id};
  if (draggable && sidebar::drag_began(ImGui::GetID("row-drag"), row_active && !pressed_on_menu &&
                                                                   ImGui::IsMouseDragging(ImGuiMouseButton_Left))) {
    session_drag_ = std::pair{session.project_id, session.id};
  }
  // Both menus stay inside the window: taller than it, they scroll.
  platform::window::popups::fit_height();
  if (ImGui::BeginPopup("session-menu")) {
    if (auto picked = session_menu(session)) chosen = std::move(picked);
    ImGui::EndPopup();
  }
  if (drop_open) {
    platform::window::popups::place_beside("session-drop", menu_min, menu_max);
    if (ImGui::BeginPopup("session-drop")) {
      if (auto picked = session_menu(session)) chosen = std::move(picked);
      ImGui::EndPopup();
    }
  }
  storage->SetBool(open_key, sidebar::popup_open("session-drop"));
  ImGui::SetCursorScreenPos(after);
  if (opening(session.id)) small_line(std::string(tr("opening…", "abriendo…")), c.text_muted);
  if (const std::string* failed = found(open_errors, session.id)) small_line(*failed, c.danger);
  if (auto moving = cloud::row_line(cloud_job, session.id)) small_line(*moving, c.text_muted);
  ImGui::PopID();
  storage->SetFloat(height_key, ImGui::GetCursorScreenPos().y - top.y);
  return chosen;
}

}  // namespace tarnwick::app
