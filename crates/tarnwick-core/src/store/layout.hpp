#pragma once
// Panel widths, the window size, the selected session and the metrics
// panel's card order and folding, stored under "layout".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::layout {

/// The saved layout; nothing is clamped here.
struct PanelWidths {
  std::optional<std::uint16_t> sidebar;
  std::optional<std::uint16_t> metrics;
  std::optional<std::array<std::uint16_t, 2>> window;  ///< width, height
  std::optional<std::string> selected;                 ///< selected session id
  std::vector<std::string> panel_order;                ///< card keys in the user's order
  std::optional<std::vector<std::string>> panel_collapsed;  ///< null: nothing stored
  bool operator==(const PanelWidths&) const = default;
};

void write_panel_widths(json::Writer& w, const PanelWidths& p);
auto read_panel_widths(json::Reader& r) -> PanelWidths;

}  // namespace tarnwick_core::layout
