/*
 * Gives each cell its own slot while all fit, else stacks the overflow in the last.
 */
#include "BoardSlots.hpp"

namespace pemma {

std::vector<BoardSlot> boardSlots(const std::vector<BoardCell>& cells, std::size_t places) {
  std::vector<BoardSlot> out;
  if (places == 0) return out;
  const bool fits = cells.size() <= places;
  // Five cells in four places give three pills and a stack of two.
  const std::size_t own = fits ? cells.size() : places - 1;
  for (std::size_t i = 0; i < own; ++i) out.push_back({BoardSlot::Kind::pill, {cells[i].id}});
  if (fits) return out;
  BoardSlot stack{BoardSlot::Kind::waiting, {}};
  for (std::size_t i = own; i < cells.size(); ++i) stack.ids.push_back(cells[i].id);
  out.push_back(std::move(stack));
  return out;
}

}  // namespace pemma
