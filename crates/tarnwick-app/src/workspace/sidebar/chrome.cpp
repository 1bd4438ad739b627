// The sidebar's brand row, navigation buttons and foot.

#include <tarnwick_app/workspace/sidebar/chrome.hpp>

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/keys.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/menu.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/sidebar/header.hpp>
#include <tarnwick_core/store/version.hpp>

namespace tarnwick::sidebar {
namespace {

using platform::lang::tr;
using tarnwick_core::settings::AppMode;

// Draws the fixed parts around the sidebar's list with ImGui and hands clicks back as values:
// nav_buttons and foot return at most one SidebarAction and leave applying it to the caller. The
// navigation entries go through entry_button, which lays a drawn icon, label and hint over an
// empty button. foot_height works out the room foot will take before it is drawn, so a change to
// the rows, fonts or spacing of one has to be made in the other; this height is used by both.
constexpr float BUTTON_HEIGHT = 28;

// The navigation buttons' icons, drawn with lines so that no font needs
// the symbols: a circled plus, a star, a sum sign, a two-way arrow and the
// office's small desk with a screen.
enum class Icon { AddProject, Guided, Dashboard, Office, Mode };

// Every shape is given as offsets from the centre `c` and reaches at most 6.5 from it, so it fits
// the 16-point box entry_button leaves for it.
void draw_icon(ImDrawList* draw, Icon icon, ImVec2 c, ImU32 colour) {
  constexpr float W = 1.2f;
  switch (icon) {
    case Icon::AddProject:
      draw->AddCircle(c, 6, colour, 20, W);
      draw->AddLine(ImVec2(c.x - 3.5f, c.y), ImVec2(c.x + 3.5f, c.y), colour, W);
      draw->AddLine(ImVec2(c.x, c.y - 3.5f), ImVec2(c.x, c.y + 3.5f), colour, W);
      break;
    case Icon::Guided: {
      ImVec2 points[10];
      for (int i = 0; i < 10; ++i) {
        // Ten points 36 degrees apart, starting straight up because y grows downwards. Even ones
        // are the tips at 6.5, odd ones the notches at 2.7: point 0 lies at (c.x, c.y - 6.5).
        const float angle = -IM_PI / 2 + float(i) * IM_PI / 5, radius = i % 2 == 0 ? 6.5f : 2.7f;
        points[i] = ImVec2(c.x + radius * std::cos(angle), c.y + radius * std::sin(angle));
      }
      // The inner pentagon, then the five spikes around it.
      const ImVec2 inner[] = {points[1], points[3], points[5], points[7], points[9]};
      // A star is not convex, which this fill requires, so it is filled in convex pieces.
      draw->AddConvexPolyFilled(inner, 5, colour);
      // Each tip is joined to the notches on either side; adding 9 steps back by one without going
      // negative, so tip 0 uses points 1 and 9.
      for (int i = 0; i < 10; i += 2) draw->AddTriangleFilled(points[i], points[(i + 1) % 10], points[(i + 9) % 10], colour);
      break;
    }
    case Icon::Dashboard: {
      const ImVec2 points[] = {{c.x + 4, c.y - 5}, {c.x - 4, c.y - 5}, {c.x + 1, c.y}, {c.x - 4, c.y + 5}, {c.x + 4, c.y + 5}};
      // The flags of 0 leave the line open, so the right side of the sign is not closed.
      draw->AddPolyline(points, 5, colour, 0, W);
      break;
    }
    case Icon::Office:
      platform::window::shape::rect(draw, ImVec2(c.x - 4.5f, c.y - 4.5f), ImVec2(c.x + 1.5f, c.y + 0.5f), colour, 1, 0, W);
      draw->AddLine(ImVec2(c.x - 1.5f, c.y + 0.5f), ImVec2(c.x - 1.5f, c.y + 3.5f), colour, W);
      draw->AddLine(ImVec2(c.x - 6, c.y + 3.5f), ImVec2(c.x + 6, c.y + 3.5f), colour, W);
      draw->AddLine(ImVec2(c.x - 4.5f, c.y + 3.5f), ImVec2(c.x - 4.5f, c.y + 6), colour, W);
      draw->AddLine(ImVec2(c.x + 4.5f, c.y + 3.5f), ImVec2(c.x + 4.5f, c.y + 6), colour, W);
      break;
    case Icon::Mode:
      draw->AddLine(ImVec2(c.x - 6, c.y), ImVec2(c.x + 6, c.y), colour, W);
      // `side` mirrors the arrowhead: at 1 the tip is at c.x + 6 and its strokes run back to c.x +
      // 3, at -1 they run from c.x - 6 to c.x - 3.
      for (float side : {-1.0f, 1.0f}) {
        const ImVec2 tip(c.x + 6 * side, c.y);
        draw->AddLine(tip, ImVec2(tip.x - 3 * side, c.y - 3), colour, W);
        draw->AddLine(tip, ImVec2(tip.x - 3 * side, c.y + 3), colour, W);
      }
      break;
  }
}

// A full-width button: the icon centred in a 16-point box, the label, and
// a key hint at the right end. True when clicked.
bool entry_button(const char* id, Icon icon, std::string_view label, std::string_view hint = {}) {
  const theme::ThemeColors& c = theme::current();
  // Kept at 1 or more, since ImGui gives zero and negative sizes a meaning of their own.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  // The button carries only an id and no visible text, so its identity does not change with the
  // language or the label.
  const bool clicked = platform::window::widgets::button(fmt::format("###{}", id).c_str(), ImVec2(width, BUTTON_HEIGHT));
  ImGui::PopStyleVar();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float middle = at.y + BUTTON_HEIGHT / 2, left = at.x + ImGui::GetStyle().FramePadding.x;
  draw_icon(draw, icon, ImVec2(left + 8, middle), c.text.u32());
  const float text_height = ImGui::GetFontSize();
  // The end pointer is passed because a string_view need not end in a null. The 16 is the icon's
  // box and the 6 the gap after it.
  draw->AddText(ImVec2(left + 16 + 6, middle - text_height / 2), c.text.u32(), label.data(), label.data() + label.size());
  if (!hint.empty()) {
    const ImVec2 size = ImGui::CalcTextSize(hint.data(), hint.data() + hint.size());
    draw->AddText(ImVec2(at.x + width - ImGui::GetStyle().FramePadding.x - size.x, middle - size.y / 2),
                  c.text_faint.u32(), hint.data(), hint.data() + hint.size());
  }
  return clicked;
}

}  // namespace

// `logo` is the side of the square mark and also the height of the whole row.
void brand(float logo) {
  const theme::ThemeColors& c = theme::current();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(4, logo));
  ImGui::SameLine(0, 0);
  theme::logo(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), logo);
  ImGui::Dummy(ImVec2(logo, logo));
  ImGui::SameLine(0, 8);
  push_font(platform::window::fonts::current().heading);
  // Read after the heading font is pushed, as the font size decides the offset: a logo of 28 with
  // a font of 18 moves the text down 5.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y + (logo - ImGui::GetFontSize()) / 2));
  ImGui::TextColored(c.accent.vec4(), "Tarn");
  ImGui::SameLine(0, 0);
  ImGui::TextColored(c.text.vec4(), "wick");
  ImGui::PopFont();
  // Puts the cursor exactly `logo` below the start, whatever the heading's own height and the item
  // spacing added.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + logo));
}

// With no mode, both the guided project and the mode button are left out, as an empty optional
// equals no AppMode.
std::optional<SidebarAction> nav_buttons(std::optional<AppMode> mode) {
  std::optional<SidebarAction> chosen;
  if (entry_button("add-project", Icon::AddProject, tr("Add project", "Añadir proyecto"))) chosen = AddProject{};
  if (mode == AppMode::Vibecoding &&
      entry_button("guided-project", Icon::Guided, tr("New guided project", "Nuevo proyecto guiado"))) {
    chosen = GuidedNewProject{};
  }
  // The hint is the menu's own key for Token Usage, so the two never disagree.
  static const std::string usage_hint = [] {
    // Runs once, on the first call, and the result is kept for the rest of the run. A command
    // without a key gives an empty hint, which entry_button does not draw.
    auto chord = menu::chord(menu::AppCommand::ShowUsage);
    return chord ? platform::window::keys::hint(*chord) : std::string();
  }();
  if (entry_button("dashboard", Icon::Dashboard, tr("Dashboard", "Dashboard"), usage_hint)) chosen = OpenUsage{};
  if (entry_button("office", Icon::Office, tr("Office", "Oficina"))) chosen = ToggleOffice{};
  if (mode) {
    const bool vibe = *mode == AppMode::Vibecoding;
    // The label names the mode in force, while the tooltip names the one a click switches to.
    const std::string_view label = vibe ? tr("Vibecoding mode", "Modo vibecoding") : tr("Development mode", "Modo desarrollo");
    if (entry_button("app-mode", Icon::Mode, label)) chosen = ToggleAppMode{};
    // Still refers to the button, because entry_button paints its icon and text through the draw
    // list, which adds no items.
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s", (vibe ? tr("Switch to development mode", "Cambiar a modo desarrollo")
                                    : tr("Switch to vibecoding mode", "Cambiar a modo vibecoding"))
                                  .data());
    }
  }
  return chosen;
}

// One has its own wording for languages where the adjective changes: "1 activa", but "0 activas"
// and "3 activas". The translated suffix brings its own leading space.
std::string active_text(std::size_t active) {
  if (active == 1) return std::string(tr("1 active", "1 activa"));
  return fmt::format("{}{}", active, tr(" active", " activas"));
}

// `width` is the width the error will wrap at. With spacing 4, a frame height of 22 and no error,
// the result is 12 + 1 + 22 = 35, or 67 with the update button.
float foot_height(const std::optional<std::string>& status_error, bool update, float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  float height = style.ItemSpacing.y * 3 + 1 + ImGui::GetFrameHeight();  // gap, separator, footer
  if (update) height += BUTTON_HEIGHT + style.ItemSpacing.y;
  if (status_error) {
    push_font(platform::window::fonts::current().small);
    // Measured in the small font that foot draws it with. The floor of 1 matters because ImGui
    // does not wrap at zero or less and would report too few lines.
    height += ImGui::CalcTextSize(status_error->c_str(), nullptr, false, std::max(width, 1.0f)).y + style.ItemSpacing.y;
    ImGui::PopFont();
  }
  return height;
}

std::optional<SidebarAction> foot(const std::optional<std::string>& status_error,
                                  const std::optional<std::string>& update_version, std::size_t active) {
  std::optional<SidebarAction> chosen;
  const theme::ThemeColors& c = theme::current();
  ImGui::Separator();
  if (status_error) {
    push_font(platform::window::fonts::current().small);
    ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
    // The message is passed as an argument, so a percent sign in it is not read as a format.
    ImGui::TextWrapped("%s", status_error->c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  if (update_version) {
    // The pattern is picked by language at run time, so fmt cannot check it while compiling; each
    // translation must keep a single placeholder.
    const std::string label =
        fmt::format(fmt::runtime(tr("v{} available · See changes", "v{} disponible · Ver cambios")), *update_version);
    // Swaps the usual colours, text colour as the fill and field colour as the label, to make the
    // button stand out. The four pushes match the PopStyleColor(4) below.
    ImGui::PushStyleColor(ImGuiCol_Button, c.text.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.text.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.text_muted.vec4());
    ImGui::PushStyleColor(ImGuiCol_Text, c.field.vec4());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
    if (platform::window::widgets::button(fmt::format("{}###update", label).c_str(), ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), BUTTON_HEIGHT))) {
      chosen = ShowUpdate{};
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
  }
  push_font(platform::window::fonts::current().small);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(c.text_faint.vec4(), "%s", active_text(active).c_str());
  const std::string version = fmt::format("v{}", tarnwick_core::version::VERSION);
  // Right-aligns the version using its width in the small font. If the panel is too narrow the
  // offset becomes 0, which SameLine takes as "just after the previous item".
  ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - ImGui::CalcTextSize(version.c_str()).x, 0.0f));
  ImGui::TextColored(c.text_faint.vec4(), "%s", version.c_str());
  ImGui::PopFont();
  return chosen;
}

}  // namespace tarnwick::sidebar
