#pragma once
// What the window looked like when last used: visible panels, what the
// central area shows, the chosen tabs, the window position and the divider.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::ui_state {

/// What the central area shows.
enum class MainMode : std::uint8_t { Grid, Office, Chat, Single };
inline constexpr std::array<std::string_view, 4> MAIN_MODE_NAMES = {"Grid", "Office", "Chat", "Single"};
/// The sidebar's tab.
enum class LeftTab : std::uint8_t { Files, Sessions };
inline constexpr std::array<std::string_view, 2> LEFT_TAB_NAMES = {"Files", "Sessions"};
/// The right-hand panel's tab.
enum class RightTab : std::uint8_t { Files, Trajectory, Panel };
inline constexpr std::array<std::string_view, 3> RIGHT_TAB_NAMES = {"Files", "Trajectory", "Panel"};

/// Interface state stored under "ui".
struct UiState {
  bool sidebar_visible = true;
  bool metrics_visible = true;
  MainMode main_mode = MainMode::Single;
  std::optional<std::array<std::int32_t, 2>> window_position;  ///< x, y
  LeftTab left_tab = LeftTab::Sessions;
  RightTab right_tab = RightTab::Panel;
  std::optional<float> doc_ratio;  ///< split divider, fraction of the width
  /// The divider in force: 0.5 for none or NaN, else clamped to 0.2..0.8.
  auto effective_doc_ratio() const -> float;
  bool operator==(const UiState&) const = default;
};

void write_ui_state(json::Writer& w, const UiState& u);
/// Tolerant enums (unknown names fall back to the default), strict otherwise.
auto read_ui_state(json::Reader& r) -> UiState;

}  // namespace tarnwick_core::ui_state
