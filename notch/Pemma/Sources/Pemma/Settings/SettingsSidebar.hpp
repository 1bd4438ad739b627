#pragma once
// The settings window's sections: their stored ids, titles and sidebar
// rows (a white symbol on a small coloured square), the header above them,
// and the choice kept under "settingsSection".

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

namespace pemma {

class Defaults;

enum class SettingsSection { general, activepills, agents, chat, integrations, shortcuts, dictation };

/// The symbol drawn on a row's square.
enum class SectionSymbol { gear, grid, terminal, bubbles, puzzle, keyboard, microphone };

struct SettingsSidebarRow {
  SettingsSection section;
  std::string_view id;
  std::string_view title;
  SectionSymbol icon;
  std::string_view color;
};

/// The sidebar's seven rows, top to bottom.
inline constexpr SettingsSidebarRow SIDEBAR_ROWS[] = {
    {SettingsSection::general, "general", "General", SectionSymbol::gear, "#8E939C"},
    {SettingsSection::activepills, "activepills", "Active pills", SectionSymbol::grid, "#F5A524"},
    {SettingsSection::agents, "agents", "Agents", SectionSymbol::terminal, "#3B9EFF"},
    {SettingsSection::chat, "chat", "Chat", SectionSymbol::bubbles, "#E07950"},
    {SettingsSection::integrations, "integrations", "Integrations", SectionSymbol::puzzle, "#7C5CFF"},
    {SettingsSection::shortcuts, "shortcuts", "Shortcuts", SectionSymbol::keyboard, "#6366F1"},
    {SettingsSection::dictation, "dictation", "Dictation", SectionSymbol::microphone, "#10B981"},
};

inline constexpr float SIDEBAR_WIDTH = 200;
/// Where the sidebar's rows start (below the header and its divider) and
/// how tall each is, in window points.
inline constexpr float SIDEBAR_ROWS_TOP = 16 + 32 + 10 + 9;
inline constexpr float SIDEBAR_ROW_HEIGHT = 28;

/// The stored section id: "settingsSection", "general" when absent.
std::string storedSection(const Defaults& defaults);
/// The title shown for a stored id ("voice" has one, without a row); an
/// id outside the table is "General".
std::string_view sectionTitle(std::string_view id);
/// The pane a stored id shows: its row's, else the general pane.
SettingsSection sectionContent(std::string_view id);
/// The row highlighted for a stored id; none for an id without a row.
std::optional<SettingsSection> sectionRow(std::string_view id);

/// Draws `symbol` in white on a 20 × 20 square of `color` at `at`.
void drawSectionIcon(ImDrawList* dl, ImVec2 at, SectionSymbol symbol, ImU32 color);

/// Draws the sidebar (header, divider, rows) into the current window, one
/// `SIDEBAR_WIDTH` wide; a click on a row stores its id in `selected`
/// and gives true.
bool drawSettingsSidebar(std::string& selected, std::string_view version);

}  // namespace pemma
