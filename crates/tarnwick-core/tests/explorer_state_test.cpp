// The explorer's stored state.

#include <tarnwick_core/explorer/explorer_state.hpp>

#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace tarnwick_core;
using explorer_state::SortMode;
using test::compact;
using test::read_one;
using test::write_one;

// Every field may be missing when read, yet all are written, in a fixed order.
TEST(ExplorerState, DefaultsAndWrittenForm) {
  auto s = read_one("{}", explorer_state::read_explorer_state);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, explorer_state::ExplorerState{});
  EXPECT_EQ(compact(write_one(explorer_state::write_explorer_state, *s)),
            R"({"show_hidden": false, "sort": "Name", "roots": {}})");
}

// The match is case-sensitive, and an unknown name falls back to Name instead of failing the read.
// The enum may also be a map with a null value, and the whole state may be an array in field
// order, where roots can be left off.
TEST(ExplorerState, SortIsExactlyExtensionOrName) {
  struct Case {
    std::string_view text;
    SortMode sort;
  } cases[] = {
      {R"({"sort": "Extension"})", SortMode::Extension},
      {R"({"sort": "extension"})", SortMode::Name},
      {R"({"sort": "Size"})", SortMode::Name},
      {R"({"sort": {"Extension": null}})", SortMode::Extension},
      {R"([true, "Extension"])", SortMode::Extension},
  };
  for (const auto& c : cases) EXPECT_EQ(read_one(c.text, explorer_state::read_explorer_state)->sort, c.sort) << c.text;
}

// Plain text order would put "/a-b" first, because "-" sorts before "/". Compared by component,
// "a" comes before "a-b". The paths inside a root are sorted as well.
TEST(ExplorerState, RootsSortedByComponents) {
  auto s = read_one(R"({"roots": {"/a-b": ["/a-b/z"], "/a/b": ["/a/b/y", "/a/b/x"]}, "show_hidden": true})",
                    explorer_state::read_explorer_state);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(compact(write_one(explorer_state::write_explorer_state, *s)),
            R"({"show_hidden": true, "sort": "Name", "roots": {"/a/b": ["/a/b/x", "/a/b/y"], "/a-b": ["/a-b/z"]}})");
}

// A value of the wrong type fails the read, unlike an unknown sort name, and a repeated field
// fails even when both values agree.
TEST(ExplorerState, ReaderFailures) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"show_hidden": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"sort": 1})", "invalid type: integer `1`, expected enum SortMode"},
      {R"({"roots": {"/a": "/a/b"}})", "invalid type: string \"/a/b\", expected a sequence"},
      {R"({"sort": "Name", "sort": "Name"})", "duplicate field `sort`"},
  };
  for (const auto& c : cases) {
    auto r = read_one(c.text, explorer_state::read_explorer_state);
    // A read that succeeds yields an empty string here, which matches none of the expected errors.
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.text;
  }
}

TEST(ExplorerState, PathsThatAreNotTextAreLeftOutOfTheFile) {
  // A folder named with bytes that are not UTF-8 can be expanded; the saved
  // form leaves it (or its whole root) out instead of failing the save.
  explorer_state::ExplorerState s;
  // The bytes 0xff and 0xfe never occur in UTF-8. "/p" loses one entry, while "/q" goes entirely,
  // though its child is valid text.
  s.roots["/p"] = {"/p/ok", std::string("/p/bad\xff")};
  s.roots[std::string("/q\xfe")] = {"/q/x"};
  EXPECT_EQ(compact(write_one(explorer_state::write_explorer_state, s)),
            R"({"show_hidden": false, "sort": "Name", "roots": {"/p": ["/p/ok"]}})");
  // Writing leaves the state in memory as it was.
  EXPECT_EQ(s.roots.size(), 2u);
}
