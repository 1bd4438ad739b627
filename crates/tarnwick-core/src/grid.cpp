#include <tarnwick_core/grid.hpp>

#include <algorithm>

#include <tarnwick_core/json.hpp>

namespace tarnwick_core::grid {

namespace {

constexpr std::array<std::string_view, 3> GRID_FIELDS = {"members", "size", "project"};
constexpr json::StructSpec GRID_SPEC{"Grid", GRID_FIELDS, 0, 0};
constexpr std::array<std::string_view, 2> MEMBER_FIELDS = {"session_id", "span"};
constexpr json::StructSpec MEMBER_SPEC{"GridMember", MEMBER_FIELDS, 0b01, 1};
constexpr std::array<std::string_view, 2> SIZE_FIELDS = {"cols", "rows"};
constexpr json::StructSpec SIZE_SPEC{"GridSize", SIZE_FIELDS, 0b11, 2};

GridMember read_member(json::Reader& r) {
  GridMember m;
  json::read_struct(r, MEMBER_SPEC, [&](std::size_t i) {
    if (i == 0) m.session_id = r.read_string();
    else m.span = json::read_enum<CardSpan>(r, CARD_SPAN_NAMES, "enum CardSpan");
  });
  return m;
}

GridSize read_size(json::Reader& r) {
  GridSize s;
  json::read_struct(r, SIZE_SPEC, [&](std::size_t i) { (i == 0 ? s.cols : s.rows) = r.read_u8(); });
  return s;
}

// Occupancy of one page, row-major.
struct Cells {
  int cols, rows;
  std::vector<bool> used;
  Cells(int c, int r) : cols(c), rows(r), used(std::size_t(c * r), false) {}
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

void write_grid(json::Writer& w, const Grid& g) {
  w.begin_object();
  w.key("members");
  w.begin_array();
  for (const auto& m : g.members) {
    w.begin_object();
    w.key("session_id");
    w.string(m.session_id);
    w.key("span");
    json::write_enum(w, CARD_SPAN_NAMES, m.span);
    w.end_object();
  }
  w.end_array();
  w.key("size");
  w.begin_object();
  w.key("cols");
  w.u64(g.size.cols);
  w.key("rows");
  w.u64(g.size.rows);
  w.end_object();
  w.key("project");
  if (g.project) w.string(*g.project); else w.null();
  w.end_object();
}

auto read_grid(json::Reader& r) -> Grid {
  Grid g;
  json::read_struct(r, GRID_SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: g.members = json::read_list(r, read_member); break;
      case 1: g.size = read_size(r); break;
      default:
        if (r.take_null()) g.project.reset();
        else g.project = r.read_string();
        break;
    }
  });
  return g;
}

}  // namespace tarnwick_core::grid
