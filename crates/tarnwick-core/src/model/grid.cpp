/*
 * Stores the session grid as JSON, edits its member list and lays the members out on pages. The
 * record tables at the top name the stored fields and are what write_grid and read_grid work from,
 * so a new struct field has to be listed there to be kept. Layout is separate from the stored
 * grid: pages() takes bare member pointers, marks used cells in one Cells at a time and never
 * looks at Grid::project, so filtering has to happen before the call.
 */
#include <tarnwick_core/model/grid.hpp>

#include <algorithm>

#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

using grid::Grid;
using grid::GridMember;
using grid::GridSize;

template <>
struct record<GridMember> {
  static constexpr std::string_view name = "GridMember";
  static constexpr auto fields = std::tuple{
      field{"session_id", member<&GridMember::session_id>, Need::Required},
      field{"span", member<&GridMember::span>, Need::Defaulted,
            Enum<grid::CardSpan>{grid::CARD_SPAN_NAMES, "enum CardSpan"}},
  };
};

template <>
struct record<GridSize> {
  static constexpr std::string_view name = "GridSize";
  static constexpr auto fields = std::tuple{
      field{"cols", member<&GridSize::cols>, Need::Required},
      field{"rows", member<&GridSize::rows>, Need::Required},
  };
};

template <>
struct record<Grid> {
  static constexpr std::string_view name = "Grid";
  static constexpr auto fields = std::tuple{
      field{"members", member<&Grid::members>, Need::Defaulted},
      field{"size", member<&Grid::size>, Need::Defaulted},
      field{"project", member<&Grid::project>, Need::Defaulted},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::grid {

namespace {

// Occupancy of one page, row-major.
struct Cells {
  int cols, rows;
  std::vector<bool> used;
  Cells(int c, int r) : cols(c), rows(r), used(std::size_t(c * r), false) {}
  // The edge test must come before the scan, because the cells are one flat row-major list. With 3
  // columns, a card two wide at column 2 of row 0 would otherwise test index 3, which is column 0
  // of row 1.
  bool fits(int row, int col, int w, int h) const {
    if (row + h > rows || col + w > cols) return false;
    for (int y = row; y < row + h; ++y)
      for (int x = col; x < col + w; ++x)
        if (used[std::size_t(y * cols + x)]) return false;
    return true;
  }
  void take(int row, int col, int w, int h) {
    for (int y = row; y < row + h; ++y)
      for (int x = col; x < col + w; ++x) used[std::size_t(y * cols + x)] = true;
  }
};

}  // namespace

bool Grid::add(std::string_view session_id) {
  for (const auto& m : members)
    if (m.session_id == session_id) return false;
  members.push_back(GridMember{std::string(session_id), CardSpan::One});
  return true;
}

bool Grid::remove(std::string_view session_id) {
  auto before = members.size();
  std::erase_if(members, [&](const GridMember& m) { return m.session_id == session_id; });
  return members.size() != before;
}

void Grid::clear_filtered(const std::function<bool(const GridMember&)>& pred) { std::erase_if(members, pred); }

auto pages(const std::vector<const GridMember*>& members, std::uint8_t cols, std::uint8_t rows)
    -> std::vector<Page> {
  const int C = std::max<int>(cols, 1), R = std::max<int>(rows, 1);
  std::vector<Page> result;
  if (members.empty()) return result;
  Cells cells(C, R);
  Page page;
  for (const GridMember* m : members) {
    int w = 1, h = 1;
    // Spans are cut to the page size so that each card fits an empty page; the fallback to cell
    // 0,0 below takes its cells without checking and relies on this. On a page one column wide, a
    // Wide card becomes 1x1.
    if (m->span == CardSpan::Wide) w = std::min(2, C);
    if (m->span == CardSpan::Large) {
      w = std::min(2, C);
      h = std::min(2, R);
    }
    int at_row = -1, at_col = -1;
    for (int row = 0; row < R && at_row < 0; ++row)
      for (int col = 0; col < C; ++col)
        if (cells.fits(row, col, w, h)) {
          at_row = row;
          at_col = col;
          break;
        }
    // Nothing fits, so the page is closed and its gaps are never filled later. On a 3x2 page, two
    // Large cards cannot share a page, since the first leaves only column 2; a One card after them
    // lands at column 2 of the second page, not the first.
    if (at_row < 0) {
      result.push_back(std::move(page));
      page = {};
      cells = Cells(C, R);
      at_row = at_col = 0;
    }
    cells.take(at_row, at_col, w, h);
    page.push_back(Placement{m->session_id, std::uint8_t(at_col), std::uint8_t(at_row), std::uint8_t(w),
                             std::uint8_t(h)});
  }
  result.push_back(std::move(page));
  return result;
}

void write_grid(json::Writer& w, const Grid& g) { json::write_record(w, g); }
auto read_grid(json::Reader& r) -> Grid { return json::read_record<Grid>(r); }

}  // namespace tarnwick_core::grid
