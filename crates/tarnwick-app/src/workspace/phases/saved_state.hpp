#pragma once
// What the end-of-frame saves last wrote to the store, compared with the
// live values at the end of each frame; the window's size and position
// count only once they have stayed the same for half a second.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <tarnwick_core/store/ui_state.hpp>
#include <tarnwick_core/store/writer.hpp>

namespace tarnwick::app {

/// The changes of arrangement that the frame hands to the writer thread;
/// bits, so that one snapshot can stand for several.
enum class SaveKind : std::uint32_t { Selection = 1, WindowSize = 2, Interface = 4, PanelWidth = 8, PanelOrder = 16, Grid = 32 };

/// The end-of-frame saves' state.
struct SavedState {
  std::optional<std::string> selected;   ///< reference copy of the stored selection
  std::optional<std::array<std::uint16_t, 2>> window;  ///< reference copy of the stored window size
  tarnwick_core::ui_state::UiState ui;   ///< reference copy of the stored interface state
  std::array<std::uint16_t, 2> seen_size{};    ///< the size seen in the last frame
  std::optional<std::chrono::steady_clock::time_point> seen_size_since;
  std::array<std::int32_t, 2> seen_position{};  ///< the position seen in the last frame
  std::optional<std::chrono::steady_clock::time_point> seen_position_since;
  /// Writes the arrangement saves (selection, sizes, layout, grid, interface
  /// state) off the frame thread; none: they are written at once.
  std::unique_ptr<tarnwick_core::store::StateWriter> writer;
  tarnwick_core::store::SaveKinds unsaved_kinds = 0;  ///< arrangement saves asked for in this frame
};

}  // namespace tarnwick::app
