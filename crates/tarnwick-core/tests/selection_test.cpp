/*
 * Checks how clicks change a set of selected paths and its anchor, and how such a set is ordered
 * and reduced. A plain or command click sets the anchor. A shift click selects the shown rows
 * between anchor and target, or acts as a plain click when either end is not among them.
 */
#include <tarnwick_core/explorer/selection.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace fs = std::filesystem;
using namespace tarnwick_core::selection;

namespace {

const std::vector<fs::path> ROWS = {"/p/r0", "/p/r1", "/p/r2", "/p/r3", "/p/r4", "/p/r5"};

PathSet rows(std::initializer_list<int> indices) {
  PathSet s;
  for (int i : indices) s.insert(ROWS[i]);
  return s;
}

}  // namespace

TEST(Selection, ShiftClickWithoutAnchorIsAPlainClick) {
  Selection s;
  s.shift_click(ROWS[3], ROWS);
  EXPECT_EQ(s.selected, rows({3}));
  EXPECT_EQ(s.anchor, ROWS[3]);
}

TEST(Selection, ShiftClickRangesFromTheAnchorWhichStays) {
  Selection s;
  s.click(ROWS[2]);
  s.shift_click(ROWS[5], ROWS);
  EXPECT_EQ(s.selected, rows({2, 3, 4, 5}));
  // The new range replaces the old one: from anchor 2 up to row 1 gives rows 1 and 2, and rows 3
  // to 5 drop out.
  s.shift_click(ROWS[1], ROWS);
  EXPECT_EQ(s.selected, rows({1, 2}));
  EXPECT_EQ(s.anchor, ROWS[2]);
}

TEST(Selection, CmdClickTogglesAndMovesTheAnchor) {
  Selection s;
  s.click(ROWS[1]);
  s.cmd_click(ROWS[3]);
  EXPECT_EQ(s.selected, rows({1, 3}));
  s.cmd_click(ROWS[1]);
  EXPECT_EQ(s.selected, rows({3}));
  // The anchor sits on row 1 although that row was just deselected, so the next shift click brings
  // it back and drops row 3.
  EXPECT_EQ(s.anchor, ROWS[1]);
  s.shift_click(ROWS[2], ROWS);
  EXPECT_EQ(s.selected, rows({1, 2}));
}

TEST(Selection, ShiftClickAfterTheAnchorVanishedIsAPlainClick) {
  Selection s;
  s.click("/p/folder/inner");  // its folder was collapsed since
  s.shift_click(ROWS[4], ROWS);
  EXPECT_EQ(s.selected, rows({4}));
  EXPECT_EQ(s.anchor, ROWS[4]);
}

TEST(Selection, ShiftClickOnARowNotShownIsAPlainClick) {
  Selection s;
  s.click(ROWS[0]);
  s.shift_click("/elsewhere", ROWS);
  EXPECT_EQ(s.selected, PathSet{"/elsewhere"});
}

TEST(Selection, SetOrderPutsAFolderRightBeforeItsContents) {
  PathSet s{"ab", "a/b/c", "a", "a/b"};
  std::vector<fs::path> order(s.begin(), s.end());
  EXPECT_EQ(order, (std::vector<fs::path>{"a", "a/b", "a/b/c", "ab"}));
}

TEST(Selection, TopLevelSkipsNestedPathsButNotTextPrefixes) {
  // "ab" starts with the text "a" but does not lie in that folder, so it stays.
  EXPECT_EQ(top_level({"a", "a/b", "a/b/c", "ab"}), (std::vector<fs::path>{"a", "ab"}));
  EXPECT_EQ(top_level({"/x/a/b", "/x/c"}), (std::vector<fs::path>{"/x/a/b", "/x/c"}));
  EXPECT_TRUE(top_level({}).empty());
}
