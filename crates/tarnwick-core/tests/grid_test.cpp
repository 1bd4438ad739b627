// The session grid: page layout, membership and its stored form.

#include <tarnwick_core/model/grid.hpp>

#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace tarnwick_core;
using grid::CardSpan;
using grid::GridMember;
using grid::Placement;
using test::compact;
using test::read_one;
using test::write_one;

namespace {

// grid::pages takes pointers, so refs points into members. The vector must not grow or move until
// the call returns; a temporary list passed by a test lives long enough for that.
std::vector<grid::Page> lay_out(const std::vector<GridMember>& members, std::uint8_t cols, std::uint8_t rows) {
  std::vector<const GridMember*> refs;
  for (const auto& m : members) refs.push_back(&m);
  return grid::pages(refs, cols, rows);
}

}  // namespace

TEST(GridPages, WorkedExamples) {
  // Members are placed in order on a page of 3 columns and 2 rows. After the Wide card takes two
  // cells of the top row, no 2 by 2 block is left for b, so b opens a new page. The cards c and d
  // would still fit on the first page, but they follow b and do not overtake it.
  auto a = lay_out({{"a", CardSpan::Wide}, {"b", CardSpan::Large}, {"c", CardSpan::One}, {"d", CardSpan::One}}, 3, 2);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], (grid::Page{{"a", 0, 0, 2, 1}}));
  EXPECT_EQ(a[1], (grid::Page{{"b", 0, 0, 2, 2}, {"c", 2, 0, 1, 1}, {"d", 2, 1, 1, 1}}));

  // Here a and b leave one gap, column 0 of row 1, and c fills it although b already reaches
  // further right. That makes 1 + 4 + 1 = 6 cells, a full page, so d starts the next one.
  auto b = lay_out({{"a", CardSpan::One}, {"b", CardSpan::Large}, {"c", CardSpan::One}, {"d", CardSpan::One},
                   {"e", CardSpan::One}},
                  3, 2);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0], (grid::Page{{"a", 0, 0, 1, 1}, {"b", 1, 0, 2, 2}, {"c", 0, 1, 1, 1}}));
  EXPECT_EQ(b[1], (grid::Page{{"d", 0, 0, 1, 1}, {"e", 1, 0, 1, 1}}));
}

TEST(GridPages, EdgeCases) {
  EXPECT_TRUE(lay_out({}, 3, 2).empty());
  // Zero columns count as one, and a span larger than the page is cut down to it: Large becomes 1
  // by 1 here, 2 by 1 with a single row and 1 by 2 with a single column.
  EXPECT_EQ(lay_out({{"x", CardSpan::Large}}, 0, 1)[0], (grid::Page{{"x", 0, 0, 1, 1}}));
  EXPECT_EQ(lay_out({{"x", CardSpan::Large}}, 3, 1)[0], (grid::Page{{"x", 0, 0, 2, 1}}));
  EXPECT_EQ(lay_out({{"x", CardSpan::Large}}, 1, 3)[0], (grid::Page{{"x", 0, 0, 1, 2}}));
  std::vector<GridMember> seven(7, GridMember{"s", CardSpan::One});
  auto p = lay_out(seven, 3, 2);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].size(), 6u);
  // Index 4 in rows of three is row 1, column 1. Equal ids are laid out as separate cards.
  EXPECT_EQ(p[0][4], (Placement{"s", 1, 1, 1, 1}));
  EXPECT_EQ(p[1], (grid::Page{{"s", 0, 0, 1, 1}}));
  auto two = lay_out({{"a", CardSpan::Large}, {"b", CardSpan::Large}}, 4, 3);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0][1], (Placement{"b", 2, 0, 2, 2}));
}

TEST(Grid, AddRemoveAndClear) {
  grid::Grid g;
  EXPECT_TRUE(g.add("a"));
  g.members[0].span = CardSpan::Wide;
  EXPECT_FALSE(g.add("a"));
  EXPECT_EQ(g.members[0].span, CardSpan::Wide);
  // Pushing straight into members goes round the duplicate check in add, which leaves "a" in the
  // list twice. One remove must then take out both.
  g.members.push_back({"b", CardSpan::One});
  g.members.push_back({"a", CardSpan::One});
  EXPECT_TRUE(g.remove("a"));
  EXPECT_EQ(g.members, (std::vector<GridMember>{{"b", CardSpan::One}}));
  EXPECT_FALSE(g.remove("zz"));
  g.clear_filtered([](const GridMember& m) { return m.session_id == "b"; });
  EXPECT_TRUE(g.members.empty());
}

TEST(Grid, StoredForm) {
  grid::Grid g;
  // The repeated id must survive writing and reading back. The size is left unset, so the text
  // shows the default of 3 by 2.
  g.members = {{"s1", CardSpan::Large}, {"s1", CardSpan::One}};
  g.project = "p";
  EXPECT_EQ(compact(write_one(grid::write_grid, g)),
            R"({"members": [{"session_id": "s1", "span": "Large"}, {"session_id": "s1", "span": "One"}], )"
            R"("size": {"cols": 3, "rows": 2}, "project": "p"})");
  EXPECT_EQ(*read_one(write_one(grid::write_grid, g), grid::read_grid), g);

  // An empty error means the text must be read without one. Structs may come as objects or as
  // arrays in field order; a member may leave out its span, but a size needs both numbers.
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"members": [{"session_id": "a"}]})", ""},
      {R"({"members": [["a"], ["b", "Wide"]], "size": [4, 1]})", ""},
      {R"([[], {"cols": 1, "rows": 1}])", ""},
      {R"({"members": [[]]})", "invalid length 0, expected struct GridMember with 2 elements"},
      {R"({"members": ["a"]})", "invalid type: string \"a\", expected struct GridMember"},
      {R"({"members": [{"span": "One"}]})", "missing field `session_id`"},
      {R"({"members": [{"session_id": "a", "span": "Huge"}]})", "unknown variant `Huge`, expected one of `One`, `Wide`, `Large`"},
      {R"({"size": {"cols": 3}})", "missing field `rows`"},
      {R"({"size": [3]})", "invalid length 1, expected struct GridSize with 2 elements"},
      {R"({"size": {"cols": 256, "rows": 1}})", "invalid value: integer `256`, expected u8"},
      {R"({"size": 3})", "invalid type: integer `3`, expected struct GridSize"},
      {R"({"project": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"members": [], "members": []})", "duplicate field `members`"},
      {"null", "invalid type: null, expected struct Grid"},
  };
  for (const auto& c : cases) {
    auto r = read_one(c.text, grid::read_grid);
    // The text is streamed into the message because the rows have no name of their own.
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.text;
  }
  auto defaults = read_one(R"({"members": [{"session_id": "a"}]})", grid::read_grid);
  EXPECT_EQ(defaults->size, grid::GridSize{});
  EXPECT_EQ(defaults->members[0].span, CardSpan::One);
}
