/*
 * Refuses every drag out with a fixed error, and keeps one drag state for all callers.
 */
#include "drag_out.hpp"

namespace tarnwick::drag_out {

raw_input::DragState& state() {
  static raw_input::DragState drag;
  return drag;
}

std::expected<void, std::string> begin(const std::vector<std::filesystem::path>&) {
  return std::unexpected(std::string("no drag event of this window"));
}

}  // namespace tarnwick::drag_out
