/*
 * Checks which definitions a set of changed line ranges touches, in what order they are returned,
 * and which files use them. A change is a path with its ranges, matched against a map built by
 * hand.
 */
#include <tarnwick_kb/impact.hpp>

#include <gtest/gtest.h>

#include "maps.hpp"

namespace {

using namespace kbtest;
namespace im = tarnwick_kb::impact;

auto names(const std::vector<im::Touched>& t) -> std::vector<std::string> {
  std::vector<std::string> out;
  for (const auto& x : t) out.push_back(x.symbol.name);
  return out;
}

TEST(Impact, Ranges) {
  auto m = map_of({file("a.rs", {def("span", SymbolKind::Function, 10, 20)})});
  struct Case {
    std::uint32_t first, last;
    bool touched;
  } cases[] = {{20, 25, true}, {21, 30, false}, {1, 10, true}, {15, 14, true}, {21, 20, false}, {1, 9, false}};
  for (auto c : cases)
    EXPECT_EQ(im::impact(m, {{"a.rs", {{c.first, c.last}}}}).size(), c.touched ? 1u : 0u) << c.first << "-" << c.last;
  EXPECT_TRUE(im::impact(m, {{"a.rs", {}}}).empty());
  EXPECT_TRUE(im::impact(m, {}).empty());
  EXPECT_TRUE(im::impact(m, {{"other.rs", {{1, 100}}}}).empty());
  // A leading ./ keeps a path from matching, while the trailing slash in the next check does not.
  EXPECT_EQ(im::impact(m, {{"./a.rs", {{10, 10}}}}).size(), 0u);
  EXPECT_EQ(im::impact(m, {{"a.rs/", {{10, 10}}}}).size(), 1u);
}

TEST(Impact, OrderAndUsers) {
  auto m = map_of({
      file("b.rs", {def("Class", SymbolKind::Struct, 1, 30), def("run", SymbolKind::Function, 5, 8),
                    def("new", SymbolKind::Method, 10, 12, "Class")},
           {use("run")}),
      file("a.rs", {def("first", SymbolKind::Function, 1, 3), def("new", SymbolKind::Method, 5, 6, "Other")},
           {use("run")}),
      file("c.rs", {}, {use("run"), use("first", true)}),
  });
  // b.rs is named twice and Class is hit by three ranges, yet each definition comes back once. The
  // result goes by path and then by line, although map and changes both begin with b.rs.
  auto t = im::impact(m, {{"b.rs", {{6, 6}, {11, 11}}}, {"a.rs", {{2, 2}}}, {"b.rs", {{7, 7}}}});
  EXPECT_EQ(names(t), (std::vector<std::string>{"first", "Class", "run", "new"}));
  EXPECT_EQ(t[0].user_paths, std::vector<std::string>{});  // a member reference does not use a function
  // b.rs uses run too but is not listed, because it is the file that defines it.
  EXPECT_EQ(t[2].user_paths, (std::vector<std::string>{"a.rs", "c.rs"}));
  // Two files define a method new, so its users cannot be told: there is no list, which differs
  // from the empty list of first.
  EXPECT_FALSE(t[3].user_paths);
}

}  // namespace
