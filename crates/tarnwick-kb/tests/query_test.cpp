/*
 * Runs name lookups over small in-memory maps and checks both stages: `query` selects and orders
 * the definitions and works out their users, and `render_query` turns that result into text. Many
 * checks compare the whole text, so a change of wording or spacing fails them.
 */
#include <tarnwick_kb/query.hpp>

#include <gtest/gtest.h>

#include "maps.hpp"

namespace {

using namespace kbtest;
namespace q = tarnwick_kb::query;

TEST(Query, EmptyNamesMatchNothing) {
  // The map holds a definition, so a blank name taken as a substring of everything would show up
  // as a match.
  auto m = map_of({file("a.rs", {def("parse")})});
  for (const char* n : {"", "   ", "\t\n"}) EXPECT_EQ(q::render_query(q::query(m, n)), "No symbol matches this name in the map.\n");
}

TEST(Query, RankThenNameThenPathThenLine) {
  // Definitions are given out of order, so the expected order cannot come from the input.
  auto m = map_of({file("z.rs", {def("reparse"), def("parse_args"), def("parse")}),
                   file("b.rs", {def("load", SymbolKind::Function, 40), def("load", SymbolKind::Function, 7)}),
                   file("a.rs", {def("Load")})});
  auto r = q::query(m, " Parse ");
  std::vector<std::string> names;
  for (const auto& d : r.definitions) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"parse", "parse_args", "reparse"}));
  auto l = q::query(m, "load");
  ASSERT_EQ(l.definitions.size(), 3u);
  // Case is ignored when matching. Byte order of names and the path both put `Load` first; the two
  // in b.rs are left to their lines, 7 before 40.
  EXPECT_EQ(l.definitions[0].name, "Load");
  EXPECT_EQ(l.definitions[1].line, 7u);
  EXPECT_EQ(l.definitions[2].line, 40u);
  // Two definitions share the exact name `load`, so a use cannot be tied to one of them; `Load`
  // adds nothing to the count.
  EXPECT_EQ(std::get<q::Ambiguous>(l.definitions[1].users).count, 2u);
  EXPECT_EQ(q::render_query(q::query(m, "Config::new")), "No symbol matches this name in the map.\n");
}

TEST(Query, UsersAndRendering) {
  std::vector<FileRecord> files = {
      file("src/config.rs", {def("load_config", SymbolKind::Function, 12, 20, "Settings")}, {use("load_config")}),
      file("src/app.rs", {}, {use("load_config"), use("load_config")}),
      file("tests/config.rs", {}, {use("load_config")}),
      file("src/cli.rs", {}, {use("load_config")}),
      file("src/member.rs", {}, {use("load_config", true)}),
  };
  auto m = map_of(files);
  // The defining file's own use is left out, app.rs appears once for two uses, and the member use
  // does not count for a plain function.
  EXPECT_EQ(q::render_query(q::query(m, "load_config")),
            "load_config (function) src/config.rs:12 in Settings\n"
            "  used by: src/app.rs, src/cli.rs, tests/config.rs\n");
  auto own = map_of({file("a.rs", {def("solo")}, {use("solo")})});
  EXPECT_EQ(q::render_query(q::query(own, "solo")), "solo (function) a.rs:1\n  used by: no other file\n");
  // For a method, a member use does count.
  auto method = map_of({file("a.rs", {def("go", SymbolKind::Method, 1, 1, "T")}), file("b.rs", {}, {use("go", true)})});
  EXPECT_EQ(q::render_query(q::query(method, "go")), "go (method) a.rs:1 in T\n  used by: b.rs\n");
}

TEST(Query, CapsAndCleaning) {
  std::vector<FileRecord> files = {file("def.rs", {def("hot")})};
  // Starting at 10 keeps the numbers at two digits, so text order is number order: u10 to u19 are
  // shown, u20 to u24 are the 5 more.
  for (int i = 0; i < 15; ++i) files.push_back(file("u" + std::to_string(i + 10) + ".rs", {}, {use("hot")}));
  auto r = q::render_query(q::query(map_of(files), "hot"));
  EXPECT_NE(r.find("u19.rs (+5 more)\n"), std::string::npos) << r;
  std::vector<Symbol> many;
  for (int i = 0; i < 12; ++i) many.push_back(def("item" + std::to_string(i + 10)));
  auto text = q::render_query(q::query(map_of({file("a.rs", many)}), "item"));
  EXPECT_TRUE(text.ends_with("... and 2 more symbols; use a longer name to narrow the match.\n")) << text;
  // The literal is split after \x7f because the hex escape would otherwise take in the `d`.
  EXPECT_EQ(q::clean("a\tb\nc\x7f" "d\u0085e\u00e9"), "abcde\u00e9");
  auto dirty = map_of({file("a\tb.rs", {def("x\ny")})});
  EXPECT_EQ(q::render_query(q::query(dirty, "x")), "xy (function) ab.rs:1\n  used by: no other file\n");
}

}  // namespace
