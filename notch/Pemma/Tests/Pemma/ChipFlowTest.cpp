// The flow of chips in rows, and the context chip's arrival glow.

#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/PromptScreen.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

// Pairs can be compared with == and printed by gtest, so a whole list of places is checked in one
// expectation. The comparison is exact, which holds here because the sizes and gaps are whole
// numbers.
std::vector<std::pair<float, float>> points(const ChipFlow& flow) {
  std::vector<std::pair<float, float>> out;
  for (const ImVec2& p : flow.places) out.emplace_back(p.x, p.y);
  return out;
}

TEST(ChipFlow, ChildrenWrapLikeWords) {
  using Points = std::vector<std::pair<float, float>>;
  struct Case {
    const char* what;
    float maxW;
    std::vector<ImVec2> sizes;
    Points places;
    float width, height;
  };
  // With a gap of 6, two chips of 50 end at 106 and a third would end at 162, past 160, so it
  // starts a row at 20 + 6 = 26. In the second case 50 + 6 + 50 + 6 + 44 is exactly 156 and still
  // fits.
  const Case cases[] = {
      {"two share a row, the third wraps", 160, {{50, 20}, {50, 20}, {50, 20}}, {{0, 0}, {56, 0}, {0, 26}}, 106, 46},
      {"a child ending exactly at the edge stays", 156, {{50, 20}, {50, 20}, {44, 20}}, {{0, 0}, {56, 0}, {112, 0}},
       156, 20},
      {"a child wider than the row has a row of its own", 100, {{30, 10}, {240, 18}, {20, 10}},
       {{0, 0}, {0, 16}, {0, 40}}, 240, 50},
      {"rows share their tops and end below the tallest", 200, {{40, 30}, {40, 10}, {150, 12}},
       {{0, 0}, {46, 0}, {0, 36}}, 150, 48},
      {"nothing to place", 100, {}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    const ChipFlow flow = chipFlowRows(c.maxW, c.sizes, 6);
    EXPECT_EQ(points(flow), c.places) << c.what;
    EXPECT_FLOAT_EQ(flow.width, c.width) << c.what;
    EXPECT_FLOAT_EQ(flow.height, c.height) << c.what;
  }
  // Without a proposed width every child takes a row of its own.
  const ImVec2 column = chipFlowSize(std::nullopt, {{50, 20}, {30, 20}, {40, 20}}, 6);
  EXPECT_FLOAT_EQ(column.x, 50);
  // The widest child gives the width, and the gap counts only between rows: 60 + 12 = 72.
  EXPECT_FLOAT_EQ(column.y, 20 * 3 + 6 * 2);
}

TEST(ChipFlow, TheContextChipGlowsOnceOnArrival) {
  struct Case {
    double at;
    float glow;
  };
  // The glow rises from 0, is full from 0.25 to 0.45 s and is gone by 0.75 s; the checks at 0.1
  // and 0.6 demand real ramps, not jumps.
  const Case cases[] = {{0, 0}, {0.25, 1}, {0.3, 1}, {0.45, 1}, {0.75, 0}, {2, 0}};
  for (const Case& c : cases) EXPECT_NEAR(chipGlowAt(c.at), c.glow, 1e-6) << c.at;
  EXPECT_GT(chipGlowAt(0.1), 0);
  EXPECT_LT(chipGlowAt(0.1), 1);
  EXPECT_GT(chipGlowAt(0.6), 0);
  EXPECT_LT(chipGlowAt(0.6), 1);

  const PromptContext window{.kind = PromptContext::Kind::window, .appName = "Firefox", .title = "Docs"};
  const PromptContext file{.kind = PromptContext::Kind::file, .name = "notes.txt"};
  // One object is carried through the whole sequence, since it remembers the last context, its
  // arrival time and the last frame. Frame 7 to frame 20 restarts the glow for an unchanged file.
  ChipGlow glow;
  EXPECT_FLOAT_EQ(glow.at(window, 1, 10.0), 0) << "it starts off";
  EXPECT_FLOAT_EQ(glow.at(window, 2, 10.3), 1);
  EXPECT_FLOAT_EQ(glow.at(window, 3, 11.0), 0) << "and stays off";
  EXPECT_FLOAT_EQ(glow.at(window, 4, 11.3), 0);
  EXPECT_FLOAT_EQ(glow.at(file, 5, 12.0), 0);
  EXPECT_FLOAT_EQ(glow.at(file, 6, 12.3), 1) << "a new context glows anew";
  EXPECT_FLOAT_EQ(glow.at(file, 7, 13.0), 0);
  EXPECT_FLOAT_EQ(glow.at(file, 20, 14.0), 0);
  EXPECT_FLOAT_EQ(glow.at(file, 21, 14.3), 1) << "shown again after frames without it";
}

}  // namespace
}  // namespace pemma
