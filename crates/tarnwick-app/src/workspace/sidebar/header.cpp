// The project header row, its actions menu, the rail and the separator.

#include <tarnwick_app/workspace/sidebar/header.hpp>

#include <tarnwick_app/workspace/panels/metrics_text.hpp>

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/keys.hpp>
#include <platform/window/motion.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/text.hpp>
#include <tarnwick_app/shell/menu.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>

namespace tarnwick::sidebar {
namespace {

using platform::lang::tr;

// Draws a project's header row, its menu and the folding parts around it in ImGui's immediate
// style, where one call lays out, senses and paints within the frame. project_header puts one
// invisible button over the row and smaller ones on top, then returns at most one action with the
// drag and fold state. What must outlive a frame, such as fold state, drag flags and revealed
// heights, is kept in the window's ImGui storage under ids hashed from the id stack, so callers
// need the same window and id scope each time. begin_reveal and end_reveal form a pair in which
// the second undoes the first's pushes.
constexpr float ROW_HEIGHT = 26;
// Shared by project_header and fold_header, so both kinds of fold move alike.
constexpr float FOLD_PERIOD = 0.26f;
constexpr float FOLD_SETTLE = 0.001f;

bool mono() { return theme::current_theme() == theme::UiTheme::Mono; }

// The right and bottom edges are outside: a button at x 100 with width 18 holds 100 but not 118,
// so two that touch cannot both claim a point.
bool inside(ImVec2 p, ImVec2 min, ImVec2 max) { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }

// The icon, or the initial badge while there is none, in the 14-point box.
void draw_icon(ImDrawList* draw, const tarnwick_core::model::Project& project, const std::optional<std::filesystem::path>& file,
               ImVec2 box, ProjectColor color) {
  // A missing file and a file that yields no texture both end in the initial badge below.
  const std::optional<IconTexture> icon = file ? icon_texture_at(*file, 28) : std::nullopt;
  if (icon) {
    const ImVec2 size = fitted(ImVec2(float(icon->width), float(icon->height)), ImVec2(14, 14));
    // Centres the icon in the box: one of 14 by 7 starts (14 - 7) / 2 = 3.5 points below the top.
    const ImVec2 min(box.x + (14 - size.x) / 2, box.y + (14 - size.y) / 2);
    draw->AddImage(icon->id, min, ImVec2(min.x + size.x, min.y + size.y));
    return;
  }
  const std::string& initial = upper_cache().initial(project.name);
  platform::window::shape::rect_filled(draw, box, ImVec2(box.x + 14, box.y + 14), display_color(color, mono()).u32(), 3);
  ImFont* font = ImGui::GetFont();
  // The huge maximum width and the wrap width 0 keep the measurement from being cut or wrapped.
  const ImVec2 extent = font->CalcTextSizeA(9, 1e9f, 0, initial.c_str());
  draw->AddText(font, 9, ImVec2(box.x + (14 - extent.x) / 2, box.y + (14 - extent.y) / 2), theme::current().field.u32(),
                initial.c_str());
}

// The name in capitals from `left` to `right`, cut with "…".
void draw_name(ImDrawList* draw, const std::string& name, float left, float right, float middle, ProjectColor color) {
  const std::string& upper = upper_cache().upper(name);
  // Pushed before measuring, so the size and the drawing come from the same font.
  push_font(platform::window::fonts::current().small);
  const ImVec2 text_size = platform::window::text::measured(upper, 0);
  // On a very narrow row the right limit can fall left of the text's start. With left 42 and right
  // 30 it becomes 42, an empty span instead of an inverted one.
  right = std::max(left, right);
  ImGui::PushStyleColor(ImGuiCol_Text, display_color(color, mono()).vec4());
  const ImVec2 at(left, middle - text_size.y / 2);
  platform::window::text::ellipsis(draw, at, ImVec2(right, at.y + text_size.y), right, right, upper, text_size);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// The "+" button, or the group count in its place while the row is not under the pointer.
bool new_session_button(ImDrawList* draw, ImVec2 min, bool row_hovered, std::size_t groups) {
  const theme::ThemeColors& c = theme::current();
  const ImVec2 max(min.x + 18, min.y + 18), centre((min.x + max.x) / 2, (min.y + max.y) / 2);
  // Off the row no button is submitted, so a click is impossible there, and a count of zero leaves
  // the place blank.
  if (!row_hovered) {
    if (groups == 0) return false;
    const std::string count = fmt::format("{}", groups);
    push_font(platform::window::fonts::current().small);
    const ImVec2 size = ImGui::CalcTextSize(count.c_str());
    draw->AddText(ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), c.text_faint.u32(), count.c_str());
    ImGui::PopFont();
    return false;
  }
  // Moves the layout cursor into the row; project_header puts it back at its end.
  ImGui::SetCursorScreenPos(min);
  const bool clicked = ImGui::InvisibleButton("new-session", ImVec2(18, 18));
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    // Passing the text through "%s" keeps a percent sign in a translation from being read as a
    // format.
    ImGui::SetTooltip("%s", tr("New session in this project", "Nueva sesión en este proyecto").data());
    platform::window::shape::rect_filled(draw, min, max, c.hover.u32(), 4);
  }
  ImFont* font = ImGui::GetFont();
  const ImVec2 size = font->CalcTextSizeA(14, 1e9f, 0, "+");
  draw->AddText(font, 14, ImVec2(centre.x - size.x / 2, centre.y - size.y / 2),
                (hovered ? c.text : c.text_muted).u32(), "+");
  return clicked;
}

}  // namespace

std::string kb_truncated() {
  // The count is a literal, not taken from the status, so a change of the limit has to be made
  // here too.
  return fmt::format(fmt::runtime(tr("only the first {} files", "solo los primeros {} archivos")),
                     metrics_panel::format_tokens(200000));
}

std::optional<KbBadge> kb_badge(const kb_worker::KbStatus& status) {
  if (std::holds_alternative<kb_worker::Building>(status))
    return KbBadge{std::string(tr("Building the map…", "Construyendo el mapa…")), KbBadge::Kind::Building};
  if (const auto* f = std::get_if<kb_worker::BuildFailed>(&status)) return KbBadge{f->text, KbBadge::Kind::Failed};
  // Relies on the two tests above ruling out the other states: std::get throws if the variant
  // holds anything but Ready here.
  const auto& r = std::get<kb_worker::Ready>(status);
  // One symbol takes the singular, while 0 and 2 take the plural.
  std::string text = fmt::format(fmt::runtime(r.symbols == 1 ? tr("Map ready · {} symbol", "Mapa listo · {} símbolo")
                                                              : tr("Map ready · {} symbols", "Mapa listo · {} símbolos")),
                                 metrics_panel::format_tokens(r.symbols));
  if (r.truncated) text += " · " + kb_truncated();
  return KbBadge{std::move(text), KbBadge::Kind::Ready};
}

bool popup_open(const char* id) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // The begin stack counts the pop-ups being laid out around this call, so its size is the index
  // of the next one in the open stack. Outside any pop-up the level is 0, and one open pop-up sits
  // at index 0. The size test below also keeps that index in range.
  const int level = g.BeginPopupStack.Size;
  if (g.OpenPopupStack.Size <= level) return false;
  // A pop-up opened in another scope (a dialog, another block's menu) is
  // not this one: told apart without hashing the name.
  if (g.OpenPopupStack[level].OpenParentId != g.CurrentWindow->IDStack.back()) return false;
  // The name still has to be compared, since pop-ups of one scope, such as "project-menu" and
  // "project-actions", have the same parent id.
  return ImGui::IsPopupOpen(id);
}

// Something is pushed in either case, so the caller's PopFont is matched. The null test must come
// before the atlas is read.
void push_font(ImFont* font) { ImGui::PushFont(font && font->ContainerAtlas == ImGui::GetIO().Fonts ? font : nullptr); }

// Reads the same key that set_fold_open writes, provided both run under the same id stack and
// window.
bool fold_open() { return ImGui::GetStateStorage()->GetBool(ImGui::GetID("fold"), true); }

void set_fold_open(bool open) { ImGui::GetStateStorage()->SetBool(ImGui::GetID("fold"), open); }

// Compares with the flag stored last time: the inputs false, true, true, false give false, true,
// false, false. It must also be called while nothing is dragged, because a stored true that is not
// cleared would hide the start of the next drag.
bool drag_began(ImGuiID key, bool dragging) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const bool began = dragging && !storage->GetBool(key, false);
  storage->SetBool(key, dragging);
  return began;
}


// Shape: the row, "+" or the count, the actions button and its menu, the
// cursor, the fold on a plain click, the chevron, the icon and the name.
HeaderResult project_header(const HeaderInput& in, bool& open) {
  HeaderResult result;
  const theme::ThemeColors& c = theme::current();
  // At least 1, because ImGui does not accept an invisible button of zero width.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  result.min = at;
  result.max = ImVec2(at.x + width, at.y + ROW_HEIGHT);
  const bool clicked = ImGui::InvisibleButton("header", ImVec2(width, ROW_HEIGHT));
  // This call, the pop-up call and IsItemActive all refer to the last item, so they must stay
  // ahead of the next button. Allowing overlap lets the small buttons laid over the row take the
  // pointer.
  ImGui::SetItemAllowOverlap();
  ImGui::OpenPopupOnItemClick("project-menu", ImGuiPopupFlags_MouseButtonRight);
  const bool row_active = ImGui::IsItemActive();
  // Where the layout goes on below the row; the buttons that follow move the cursor away from it.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Tests the rectangle rather than the item, since the row's item is not the hovered one while
  // the pointer is on a button above it. The flag keeps this true while an item is held down.
  const bool row_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                           ImGui::IsMouseHoveringRect(result.min, result.max);
  const float right = result.max.x, middle = at.y + ROW_HEIGHT / 2;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // With right at 300, "+" spans 278 to 296 and the actions button 258 to 276. The badge spans 236
  // to 250, its centre 15 points left of the actions button.
  const ImVec2 plus_min(right - 22, middle - 9), actions_min(right - 42, middle - 9);
  if (new_session_button(draw, plus_min, row_hovered, in.groups)) result.action = NewSession{in.project->id};
  bool actions_clicked = false;
  if (!in.chat_mode) {
    // The button lies inside the row: off the row it can be neither hovered
    // nor pressed, so it is laid out only there, or while it is held.
    const ImGuiID held = ImGui::GetActiveID();
    bool button_hovered = false;
    if (row_hovered || (held != 0 && held == ImGui::GetID("actions"))) {
      ImGui::SetCursorScreenPos(actions_min);
      actions_clicked = ImGui::InvisibleButton("actions", ImVec2(18, 18));
      button_hovered = ImGui::IsItemHovered();
    }
    if (button_hovered) ImGui::SetTooltip("%s", tr("Project actions", "Acciones del proyecto").data());
    if (actions_clicked) ImGui::OpenPopup("project-actions");
    // Asked after OpenPopup, so a click shows the menu in the same frame. It does not depend on
    // the pointer, since the menu must stay laid out once the pointer has left the row.
    const bool menu_open = popup_open("project-actions");
    if (menu_open || row_hovered) {
      paint_menu_button(draw, actions_min, ImVec2(actions_min.x + 18, actions_min.y + 18), menu_open || button_hovered);
    }
    if (menu_open && ImGui::BeginPopup("project-actions")) {
      const std::optional<std::string> kb = in.knowledge_base ? std::optional(in.project->id) : std::nullopt;
      auto chosen = project_actions(in.terminal_target, kb, in.chat_mode);
      // The first action of the frame wins, so an entry does not replace a "+" click.
      if (chosen && !result.action) result.action = std::move(chosen);
      ImGui::EndPopup();
    }
  }
  // The knowledge-base badge, 15 points left of the actions button.
  const ImVec2 badge_min(right - 64, middle - 7), badge_max(right - 50, middle + 7);
  bool badge_clicked = false;
  if (in.kb) {
    ImGui::SetCursorScreenPos(badge_min);
    badge_clicked = ImGui::InvisibleButton("kb-badge", ImVec2(14, 14));
    if (ImGui::IsItemHovered()) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%s", in.kb->text.c_str());
    }
    const ImVec2 dot((badge_min.x + badge_max.x) / 2, middle);
    if (in.kb->kind == KbBadge::Kind::Ready) {
      draw->AddCircleFilled(dot, 4.2f, c.success.u32());
    } else if (in.kb->kind == KbBadge::Kind::Failed) {
      draw->AddLine(ImVec2(dot.x - 4.2f, dot.y - 4.2f), ImVec2(dot.x + 4.2f, dot.y + 4.2f), c.danger.u32(), 1.4f);
      draw->AddLine(ImVec2(dot.x - 4.2f, dot.y + 4.2f), ImVec2(dot.x + 4.2f, dot.y - 4.2f), c.danger.u32(), 1.4f);
    } else {
      draw->AddCircle(dot, 4.2f, c.text_muted.u32(), 0, 1.2f);
    }
    if (badge_clicked && !result.action) result.action = ToggleKnowledgeBase{in.project->id};
  }
  const bool on_plus = row_hovered && inside(mouse, plus_min, ImVec2(plus_min.x + 18, plus_min.y + 18));
  const bool on_actions = inside(mouse, actions_min, ImVec2(actions_min.x + 18, actions_min.y + 18));
  if (row_hovered && !on_plus && !on_actions) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // A press that turned into a drag is no click; one that began on a button starts no drag.
  const float threshold = ImGui::GetIO().MouseDragThreshold;
  // ImGui keeps the greatest distance squared, so the threshold is squared too. At a threshold of
  // 6, a press that strayed 6 points counts as a drag (36 >= 36) even if it came back to its
  // start.
  const bool was_drag = ImGui::GetIO().MouseDragMaxDistanceSqr[0] >= threshold * threshold;
  // Comes after every button has had its say and before the spring, so the animation heads for the
  // new state in this same frame.
  if (clicked && !was_drag && !result.action && !actions_clicked && !badge_clicked) open = !open;
  // The place where the press began, not where the pointer is now: a press begun on a button and
  // pulled off it must not drag the row.
  const ImVec2 pressed_at = ImGui::GetIO().MouseClickedPos[0];
  const bool press_on_button = inside(pressed_at, plus_min, ImVec2(plus_min.x + 18, plus_min.y + 18)) ||
                               (!in.chat_mode && inside(pressed_at, actions_min, ImVec2(actions_min.x + 18, actions_min.y + 18))) ||
                               (in.kb && inside(pressed_at, badge_min, badge_max));
  result.drag_started =
      drag_began(ImGui::GetID("header-drag"), row_active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !press_on_button);
  // Runs outside the visibility test below, so the fold value in the result stays current while
  // the row is scrolled out of view.
  result.fold = platform::window::motion::spring_with(ImGui::GetID("fold-spring"), open ? 1.0f : 0.0f, FOLD_PERIOD,
                                                     FOLD_SETTLE);
  if (ImGui::IsRectVisible(result.min, result.max)) {
    platform::window::motion::chevron(draw, c.text_faint.u32(), ImVec2(at.x + 12, middle), 8, result.fold);
    draw_icon(draw, *in.project, in.icon, ImVec2(at.x + 22, middle - 7), in.color);
    // The name stops 4 points before the leftmost control: with right at 300 that is 232 beside a
    // badge, 274 in chat mode and 254 otherwise.
    draw_name(draw, in.project->name, at.x + 42, in.kb ? right - 64 - 4 : in.chat_mode ? right - 22 - 4 : right - 42 - 4,
              middle, in.color);
  }
  ImGui::SetCursorScreenPos(after);
  return result;
}

std::optional<SidebarAction> project_actions(const std::optional<std::string>& terminal_target,
                                             const std::optional<std::string>& knowledge_base_target, bool chat_mode) {
  std::optional<SidebarAction> chosen;
  if (chat_mode) return chosen;
  // The entry is disabled without a target, so it cannot be chosen then and the dereference below
  // holds. The shortcut text is for display; ImGui does not act on it.
  if (ImGui::MenuItem(tr("New terminal", "Nueva terminal").data(), "Ctrl+Shift+T", false, terminal_target.has_value())) {
    chosen = OpenTerminal{*terminal_target};
  }
  if (ImGui::MenuItem(tr("Metrics", "Métricas").data(), "Ctrl+I")) chosen = ToggleMetrics{};
  // An entry whose feature this build lacks shows disabled and says what is missing.
  const bool spanish = platform::lang::spanish();
  // Must be called straight after its menu entry, as it asks about the last item. The copy to
  // std::string supplies the ending null that a string_view need not have.
  auto say_missing = [](std::optional<std::string_view> missing) {
    if (missing && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", std::string(*missing).c_str());
  };
  if (knowledge_base_target) {
    const auto missing = menu::unbuilt(menu::AppCommand::ShowKnowledgeBase, spanish);
    if (ImGui::MenuItem(tr("Knowledge Base", "Base de conocimiento").data(), nullptr, false, !missing)) {
      chosen = ToggleKnowledgeBase{*knowledge_base_target};
    }
    say_missing(missing);
  }
  const auto review_missing = menu::unbuilt(menu::AppCommand::ShowReview, spanish);
  // The chord is dereferenced without a test, so ShowReview must keep a chord assigned.
  const std::string review_keys = platform::window::keys::hint(*menu::chord(menu::AppCommand::ShowReview));
  if (ImGui::MenuItem(tr("Review", "Revisión").data(), review_keys.c_str(), false, !review_missing)) chosen = OpenReview{};
  say_missing(review_missing);
  return chosen;
}

void paint_menu_button(ImDrawList* draw, ImVec2 min, ImVec2 max, bool highlighted) {
  const theme::ThemeColors& c = theme::current();
  if (highlighted) platform::window::shape::rect_filled(draw, min, max, c.hover.u32(), 4);
  const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
  const ImU32 dots = (highlighted ? c.text : c.text_faint).u32();
  // For a button from y 104 to 122 the centre is 113, and the dots sit at 109, 113 and 117.
  for (float dy : {-4.0f, 0.0f, 4.0f}) draw->AddCircleFilled(ImVec2(centre.x, centre.y + dy), 1.3f, dots, 8);
}

Fold fold_header(const char* id, std::string_view label, bool open_at_first) {
  const theme::ThemeColors& c = theme::current();
  // Scopes the names "open", "row" and "spring" to this header, so two headers with different ids
  // keep separate states.
  ImGui::PushID(id);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("open");
  bool open = storage->GetBool(key, open_at_first);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos(), end(at.x + width, at.y + ROW_HEIGHT);
  if (ImGui::InvisibleButton("row", ImVec2(width, ROW_HEIGHT))) open = !open;
  // Stored on each call, so open_at_first counts just until the first one has written a value.
  storage->SetBool(key, open);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (ImGui::IsItemHovered()) platform::window::shape::rect_filled(draw, at, end, c.hover.u32(), 6);
  const float turn = platform::window::motion::spring_with(ImGui::GetID("spring"), open ? 1.0f : 0.0f, FOLD_PERIOD,
                                                           FOLD_SETTLE);
  const float middle = at.y + ROW_HEIGHT / 2;
  platform::window::motion::chevron(draw, c.text_faint.u32(), ImVec2(at.x + 12, middle), 8, turn);
  push_font(platform::window::fonts::current().small);
  const ImVec2 size = platform::window::text::measured(label, 0.0f);
  const ImVec2 text_at(at.x + 22, middle - size.y / 2);
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_faint.vec4());
  platform::window::text::ellipsis(draw, text_at, ImVec2(end.x, text_at.y + size.y), end.x, end.x, label, size);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::PopID();
  return Fold{open, turn};
}

Reveal begin_reveal(const char* id, float t) {
  Reveal reveal{.key = ImGui::GetID(id), .top = ImGui::GetCursorScreenPos(), .t = t};
  // Zero when the content has not been drawn before: a fold that starts opening shows nothing in
  // its first frame, and end_reveal records the height for the next.
  reveal.measured = ImGui::GetStateStorage()->GetFloat(reveal.key, 0);
  if (t < 1) {
    const float left = ImGui::GetWindowPos().x, right = left + ImGui::GetWindowWidth();
    // Spans the whole window's width, so just the height is cut. The lower bound on t guards
    // against a spring that swings below 0. With 200 measured and t at 0.25, 50 points show at
    // 0.0625 of the current alpha.
    ImGui::PushClipRect(ImVec2(left, reveal.top.y), ImVec2(right, reveal.top.y + reveal.measured * std::max(t, 0.0f)), true);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * std::min(1.0f, t * t));
  }
  return reveal;
}

void end_reveal(const Reveal& reveal) {
  // Taken before the cursor is moved back, so it is the full height of the content and not the
  // clipped part.
  const float used = ImGui::GetCursorScreenPos().y - reveal.top.y;
  ImGui::GetStateStorage()->SetFloat(reveal.key, used);
  // Mirrors the t < 1 test in begin_reveal. Reveal carries the same t, so the two pops match what
  // was pushed.
  if (reveal.t >= 1) return;
  ImGui::PopStyleVar();
  ImGui::PopClipRect();
  // Capped by the height used now, in case the content shrank: 200 measured at t 0.25 gives 50,
  // but 30 if just 30 were used. Rounding to 1/32 point turns 33.337 into 33.34375.
  const float shown = std::round(std::max(std::min(reveal.measured * reveal.t, used), 0.0f) * 32) / 32;
  ImGui::SetCursorScreenPos(ImVec2(reveal.top.x, reveal.top.y + shown));
}

// 8 points, the line, 6 points: laid out as three spaces (nothing to hover or click).
void project_separator() {
  // ItemSize alone would not stop the line from being drawn, so a window that skips its items is
  // left here.
  if (ImGui::GetCurrentWindow()->SkipItems) return;
  ImGui::ItemSize(ImVec2(1, 8));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::ItemSize(ImVec2(width, 1));
  // Half a point down is the middle of the 1-point space just laid out.
  platform::window::shape::level_line(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + 0.5f), width,
                                     theme::current().border.u32(), 1);
  ImGui::ItemSize(ImVec2(1, 6));
}

void rail(float left, float top, float bottom, ProjectColor color) {
  // A block with no height beside it, such as a closed one, gets no rail.
  if (bottom <= top) return;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(left + 12, top), ImVec2(left + 12, bottom),
                                      display_color(color, mono()).u32(), 2);
}

}  // namespace tarnwick::sidebar
