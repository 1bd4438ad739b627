/*
 * Draws the settings window's sidebar and maps stored section ids to titles, panes and rows. The
 * id lookups walk the same row table that the sidebar is drawn from, so a row added there gets its
 * title, pane and highlight together. Drawing goes straight to the window's draw list at fixed
 * offsets, with invisible buttons taking the clicks. The sidebar only changes the caller's
 * selected id and reports it; storing it is up to the caller.
 */
#include "SettingsSidebar.hpp"

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Settings/StoredSettings.hpp>

#include <cmath>

#include "../Screens/IslandControls.hpp"

namespace pemma {

std::string storedSection(const Defaults& defaults) {
  return readSetting(defaults, setting::selectedSection);
}

std::string_view sectionTitle(std::string_view id) {
  for (const SettingsSidebarRow& row : SIDEBAR_ROWS)
    if (row.id == id) return row.title;
  if (id == "voice") return "Voice";
  return "General";
}

// An id without a row, "voice" included, falls back to the general pane here, while sectionRow
// keeps the difference so that no row is highlighted for it.
SettingsSection sectionContent(std::string_view id) { return sectionRow(id).value_or(SettingsSection::general); }

std::optional<SettingsSection> sectionRow(std::string_view id) {
  for (const SettingsSidebarRow& row : SIDEBAR_ROWS)
    if (row.id == id) return row.section;
  return std::nullopt;
}

// Each symbol is laid out in offsets from the square's top left corner. Holes and cut-outs are
// painted in the square's own colour over the white, so the order of the draw calls matters and
// `color` has to be opaque for them to look cut out.
void drawSectionIcon(ImDrawList* dl, ImVec2 at, SectionSymbol symbol, ImU32 color) {
  dl->AddRectFilled(at, {at.x + 20, at.y + 20}, color, 5);
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  const float cx = at.x + 10, cy = at.y + 10;
  switch (symbol) {
    case SectionSymbol::gear: {
      // Eight teeth round a ring with a hole of the square's colour.
      for (int i = 0; i < 8; ++i) {
        // A full turn in eight steps, so tooth 1 stands at 45 degrees. The teeth start at radius
        // 3.5, inside the disc of 4.6 drawn next, which hides their inner ends.
        const float t = 6.2831853f * float(i) / 8;
        const float c = std::cos(t), s = std::sin(t);
        dl->AddLine({cx + 3.5f * c, cy + 3.5f * s}, {cx + 6.2f * c, cy + 6.2f * s}, white, 2.4f);
      }
      dl->AddCircleFilled({cx, cy}, 4.6f, white, 16);
      dl->AddCircleFilled({cx, cy}, 1.9f, color, 12);
      break;
    }
    case SectionSymbol::grid:
      for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col) {
          // Squares 5 wide at a step of 6 cover 4.5 to 9.5 and 10.5 to 15.5, which leaves a gap of
          // 1 and equal margins of 4.5.
          const ImVec2 a{at.x + 4.5f + 6.0f * float(col), at.y + 4.5f + 6.0f * float(row)};
          dl->AddRectFilled(a, {a.x + 5, a.y + 5}, white, 1.2f);
        }
      break;
    case SectionSymbol::terminal:
      // A filled window with a prompt cut out of it.
      dl->AddRectFilled({at.x + 3.5f, at.y + 5}, {at.x + 16.5f, at.y + 15}, white, 2);
      dl->AddLine({at.x + 6, at.y + 7.5f}, {at.x + 8.5f, cy}, color, 1.5f);
      dl->AddLine({at.x + 8.5f, cy}, {at.x + 6, at.y + 12.5f}, color, 1.5f);
      dl->AddLine({at.x + 10, at.y + 12.5f}, {at.x + 13.5f, at.y + 12.5f}, color, 1.5f);
      break;
    case SectionSymbol::bubbles:
      // Two speech bubbles, the right one over the left.
      dl->AddRectFilled({at.x + 3, at.y + 4}, {at.x + 12, at.y + 11}, white, 3);
      dl->AddTriangleFilled({at.x + 4.5f, at.y + 10}, {at.x + 7.5f, at.y + 10}, {at.x + 4, at.y + 13}, white);
      // A slightly larger bubble in the square's colour goes first, leaving a 0.8 wide outline
      // that parts the two white bubbles where they overlap.
      dl->AddRectFilled({at.x + 8, at.y + 8}, {at.x + 17, at.y + 15}, color, 3);
      dl->AddRectFilled({at.x + 8.8f, at.y + 8.8f}, {at.x + 16.2f, at.y + 14.2f}, white, 2.5f);
      dl->AddTriangleFilled({at.x + 13.5f, at.y + 14}, {at.x + 15.5f, at.y + 14}, {at.x + 16, at.y + 16.5f}, white);
      break;
    case SectionSymbol::puzzle:
      // A piece with a knob on its top and on its right.
      dl->AddRectFilled({at.x + 4, at.y + 7}, {at.x + 13, at.y + 16}, white, 1.5f);
      dl->AddCircleFilled({at.x + 8.5f, at.y + 6}, 2.4f, white, 12);
      dl->AddCircleFilled({at.x + 14, at.y + 11.5f}, 2.4f, white, 12);
      break;
    case SectionSymbol::keyboard:
      // A filled keyboard with two rows of keys and a space bar.
      dl->AddRectFilled({at.x + 2.5f, at.y + 5.5f}, {at.x + 17.5f, at.y + 14.5f}, white, 2);
      for (int row = 0; row < 2; ++row)
        for (int key = 0; key < 5; ++key) {
          // The last key starts at 14.2 and ends at 15.6, within the body's 17.5; the second row
          // ends at 10.6, above the space bar at 11.8.
          const ImVec2 a{at.x + 4.2f + 2.5f * float(key), at.y + 7 + 2.3f * float(row)};
          dl->AddRectFilled(a, {a.x + 1.4f, a.y + 1.3f}, color);
        }
      dl->AddRectFilled({at.x + 6.5f, at.y + 11.8f}, {at.x + 13.5f, at.y + 13}, color);
      break;
    case SectionSymbol::microphone:
      // A capsule on a stand.
      dl->AddRectFilled({cx - 2.6f, at.y + 3.5f}, {cx + 2.6f, at.y + 12}, white, 2.6f);
      // ImGui's y axis points down, so the angles 0 to pi give the lower half circle, a cradle
      // under the capsule. It reaches down to 14.1, where the stem begins.
      dl->PathArcTo({cx, at.y + 9.5f}, 4.6f, 0, 3.1415927f, 12);
      dl->PathStroke(white, 0, 1.4f);
      dl->AddLine({cx, at.y + 14}, {cx, at.y + 16.2f}, white, 1.4f);
      dl->AddLine({cx - 3, at.y + 16.4f}, {cx + 3, at.y + 16.4f}, white, 1.4f);
      break;
  }
}

bool drawSettingsSidebar(std::string& selected, std::string_view version) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  // The header: the program's icon, its name and version.
  const ImVec2 icon{origin.x + 16, origin.y + 16};
  dl->AddCircleFilled({icon.x + 16, icon.y + 16}, 15, hexColor("#E07950"), 32);
  const float textX = icon.x + 32 + 10;
  const float nameH = ImGui::GetFontSize();
  const bool withVersion = !version.empty();
  // The version's line height is the name's scaled by 11/13. With a 13 point font the block is 13
  // + 1 + 11 = 25 high and starts 3.5 below the icon's top; without a version it is 13 high and
  // starts 9.5 below.
  const float blockH = nameH + (withVersion ? 1 + nameH * 11 / 13 : 0);
  const float textY = icon.y + (32 - blockH) / 2;
  drawText(dl, {textX, textY}, 13, hexColor("#F5F6F8"), "tarnwick", Weight::semibold);
  if (withVersion) drawText(dl, {textX, textY + nameH + 1}, 11, ImGui::GetColorU32(ImGuiCol_TextDisabled), version);
  const float dividerY = origin.y + 16 + 32 + 10 + 4;
  dl->AddLine({origin.x, dividerY}, {origin.x + SIDEBAR_WIDTH, dividerY}, ImGui::GetColorU32(ImGuiCol_Separator));
  // The rows.
  const std::optional<SettingsSection> highlighted = sectionRow(selected);
  bool changed = false;
  for (std::size_t i = 0; i < std::size(SIDEBAR_ROWS); ++i) {
    const SettingsSidebarRow& row = SIDEBAR_ROWS[i];
    // Row 0 starts 67 below the window's top and row 6 at 67 + 6 × 28 = 235. Each box is 2 shorter
    // than the step, which leaves a gap between rows.
    const ImVec2 a{origin.x + 8, origin.y + SIDEBAR_ROWS_TOP + SIDEBAR_ROW_HEIGHT * float(i)};
    const ImVec2 b{origin.x + SIDEBAR_WIDTH - 8, a.y + SIDEBAR_ROW_HEIGHT - 2};
    ImGui::SetCursorScreenPos(a);
    // The id is a string view, so both its ends are passed; it also keeps the equal "##row"
    // buttons apart.
    ImGui::PushID(row.id.data(), row.id.data() + row.id.size());
    const bool clicked = ImGui::InvisibleButton("##row", {b.x - a.x, b.y - a.y});
    ImGui::PopID();
    // An empty optional equals no section, so an id without a row lights none.
    const bool on = highlighted == row.section;
    if (on) dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 28), 6);
    else if (ImGui::IsItemHovered()) dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 14), 6);
    const float midY = (a.y + b.y) / 2;
    drawSectionIcon(dl, {a.x + 6, midY - 10}, row.icon, hexColor(row.color));
    drawText(dl, {a.x + 6 + 20 + 8, midY - ImGui::GetFontSize() / 2}, ImGui::GetFontSize(), hexColor("#F1F2F4"),
             row.title);
    // A click on the row already selected reports no change, so the caller does not treat it as a
    // new choice.
    if (clicked && selected != row.id) {
      selected = std::string(row.id);
      changed = true;
    }
  }
  // Leaves the cursor under the last row, 67 + 7 × 28 = 263 below the top, for what the caller
  // draws next.
  ImGui::SetCursorScreenPos({origin.x, origin.y + SIDEBAR_ROWS_TOP + SIDEBAR_ROW_HEIGHT * float(std::size(SIDEBAR_ROWS))});
  return changed;
}

}  // namespace pemma
