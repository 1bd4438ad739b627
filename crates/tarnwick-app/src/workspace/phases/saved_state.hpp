#pragma once
// What the end-of-frame saves last wrote to the store, compared with the
// live values at the end of each frame; the window's size and position
// count only once they have stayed the same for half a second.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <tarnwick_core/store/ui_state.hpp>

namespace tarnwick::app {

/// The end-of-frame saves' state.
struct SavedState {
  std::optional<std::string> selected;   ///< reference copy of the stored selection
  std::optional<std::array<std::uint16_t, 2>> window;  ///< reference copy of the stored window size
  tarnwick_core::ui_state::UiState ui;   ///< reference copy of the stored interface state
  std::array<std::uint16_t, 2> seen_size{};    ///< the size seen in the last frame
  std::optional<std::chrono::steady_clock::time_point> seen_size_since;
  std::array<std::int32_t, 2> seen_position{};  ///< the position seen in the last frame
  std::optional<std::chrono::steady_clock::time_point> seen_position_since;
};

}  // namespace tarnwick::app
