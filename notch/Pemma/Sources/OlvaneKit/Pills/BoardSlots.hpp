#pragma once
// The places of a pill grid (the compact island's mini grid): one place per
// pill while they fit, the rest gathered in one waiting stack in the last place.

#include <cstddef>
#include <string>
#include <vector>

#include <OlvaneKit/Shared/BotState.hpp>

namespace pemma {

/// One pill of the board as the grid sees it.
struct BoardCell {
  std::string id;
  BotState state = BotState::idle;
  bool poppedOut = false;  ///< a session in a pill of its own ("<pill>#<n>")
  bool operator==(const BoardCell&) const = default;
};

/// One place of the grid: a pill, or the stack of those without a place.
struct BoardSlot {
  enum class Kind { pill, waiting };
  Kind kind = Kind::pill;
  std::vector<std::string> ids;  ///< one id for a pill
  /// The pill's id, or "waiting-stack".
  std::string id() const { return kind == Kind::pill ? ids.front() : "waiting-stack"; }
  bool operator==(const BoardSlot&) const = default;
};

/// The grid of `places` places for `cells` in order: every cell its own
/// place while all fit; otherwise the first places-1 cells, and the rest in
/// one waiting slot. Never more slots than places.
std::vector<BoardSlot> boardSlots(const std::vector<BoardCell>& cells, std::size_t places);

}  // namespace pemma
