#pragma once
// The session grid of the central area: which sessions are cards, how large
// each card is, the page size and the project filter; the page layout; and
// the grid's stored form under "grid".

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::grid {

/// Card extent before clamping: One 1x1, Wide 2x1, Large 2x2.
enum class CardSpan : std::uint8_t { One, Wide, Large };
inline constexpr std::array<std::string_view, 3> CARD_SPAN_NAMES = {"One", "Wide", "Large"};

/// One card.
struct GridMember {
  std::string session_id;
  CardSpan span = CardSpan::One;
  bool operator==(const GridMember&) const = default;
};

/// Columns and rows of one page (0 is laid out as 1).
struct GridSize {
  std::uint8_t cols = 3;
  std::uint8_t rows = 2;
  bool operator==(const GridSize&) const = default;
};

/// One card laid out on a page.
struct Placement {
  std::string session_id;
  std::uint8_t col = 0;
  std::uint8_t row = 0;
  std::uint8_t col_span = 1;
  std::uint8_t row_span = 1;
  bool operator==(const Placement&) const = default;
};
using Page = std::vector<Placement>;

/// The grid: members in layout order, page size and optional project filter.
struct Grid {
  std::vector<GridMember> members;
  GridSize size;
  std::optional<std::string> project;  ///< none: all projects

  /// Appends a member with span One unless the id is present (then false).
  bool add(std::string_view session_id);
  /// Removes every member with this id; true when any was removed.
  bool remove(std::string_view session_id);
  /// Removes every member for which `pred` holds, keeping the others' order.
  void clear_filtered(const std::function<bool(const GridMember&)>& pred);
  bool operator==(const Grid&) const = default;
};

/// Lays members out on pages of cols x rows, first fit on the current page;
/// a card that does not fit opens a new page. No members: no pages.
auto pages(const std::vector<const GridMember*>& members, std::uint8_t cols, std::uint8_t rows)
    -> std::vector<Page>;

void write_grid(json::Writer& w, const Grid& g);
auto read_grid(json::Reader& r) -> Grid;

}  // namespace tarnwick_core::grid
