// Stable automatic colours for projects without a chosen one.

#include <tarnwick_core/project/project_color.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include <tarnwick_core/model/model.hpp>

using namespace tarnwick_core;
using project_color::ProjectColor;

namespace {

// Leaving out color gives a project without a chosen colour, which the resolver then has to place.
model::Project project(std::string id, std::optional<ProjectColor> color = std::nullopt) {
  model::Project p;
  p.id = std::move(id);
  p.color = color;
  return p;
}

// Start index the tests expect: the byte sum of the id modulo 8, so both "h" (104) and "x" (120)
// give 0. Reading bytes as unsigned char keeps those above 127 from counting as negative where
// char is signed.
unsigned start_index(std::string_view id) {
  unsigned sum = 0;
  for (unsigned char c : id) sum += c;
  return sum % 8;
}

}  // namespace

TEST(ProjectColor, SameStartIndexTakesTheNextFreeColour) {
  // "a" (97) and "i" (105) both start at index 1.
  ASSERT_EQ(start_index("a"), start_index("i"));
  // "i" is listed first, yet "a" keeps index 1 and "i" moves on to 2, so list order does not
  // decide who goes first.
  auto colors = project_color::resolve_colors(std::vector{project("i"), project("a")});
  EXPECT_EQ(colors["a"], ProjectColor::Emerald);
  EXPECT_EQ(colors["i"], ProjectColor::Amber);
}

TEST(ProjectColor, ChosenColoursAreKeptAndSkipped) {
  // "h" (104) starts at index 0.
  ASSERT_EQ(start_index("h"), 0u);
  auto colors = project_color::resolve_colors(std::vector{project("x", ProjectColor::Blue), project("h")});
  EXPECT_EQ(colors["x"], ProjectColor::Blue);
  EXPECT_EQ(colors["h"], ProjectColor::Emerald);
}

TEST(ProjectColor, NinthProjectRepeatsItsStartColour) {
  std::vector<model::Project> ps;
  // "a" to "h" sum to 97 to 104 and start at 1 to 7, then 0, filling all eight colours. "i" finds
  // none free.
  for (char c = 'a'; c <= 'i'; ++c) ps.push_back(project(std::string(1, c)));
  auto colors = project_color::resolve_colors(ps);
  std::vector<ProjectColor> first8;
  for (char c = 'a'; c <= 'h'; ++c) first8.push_back(colors[std::string(1, c)]);
  // std::unique compares neighbours only, so equal colours must be sorted together first.
  std::sort(first8.begin(), first8.end());
  EXPECT_EQ(std::unique(first8.begin(), first8.end()), first8.end());
  EXPECT_EQ(colors["i"], ProjectColor(start_index("i")));
  std::reverse(ps.begin(), ps.end());
  EXPECT_EQ(project_color::resolve_colors(ps), colors);
}
