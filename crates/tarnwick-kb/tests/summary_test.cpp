/*
 * Builds small repository maps in memory with the helpers from maps.hpp and checks four results
 * computed from them: reference statistics, the Markdown summary, the short overview and the
 * ranked text map. The tests share no state; each makes its own map and compares the result with
 * exact values or strings. One rule runs through them: a use counts for a definition in another
 * file, and a name defined more than once counts for none. The expected strings pin wording, order
 * and limits, so a change to the output format has to be made here as well.
 */
#include <tarnwick_kb/summary.hpp>

#include <gtest/gtest.h>

#include <tarnwick_kb/overview.hpp>
#include <tarnwick_kb/repo_map.hpp>

#include "maps.hpp"

namespace {

using namespace kbtest;
namespace s = tarnwick_kb::summary;
namespace o = tarnwick_kb::overview;
namespace rm = tarnwick_kb::repo_map;

TEST(RefStats, CountsOtherFilesAndUniqueNames) {
  auto m = map_of({
      file("a.rs", {def("own")}, {use("own"), use("b1"), use("b2"), use("b3"), use("c1"), use("dup"), use("fun", true),
                                  use("meth", true)}),
      file("b.rs", {def("b1"), def("b2"), def("b3"), def("dup"), def("meth", SymbolKind::Method)}),
      file("c.rs", {def("c1"), def("dup"), def("fun")}, {use("b1")}),
  });
  auto st = s::RefStats::make(m.files);
  // a.rs uses three names of b.rs but counts once, and c.rs adds the second user. c.rs gets its
  // one user through c1 alone, since dup is ambiguous and the flagged use of fun does not count.
  // a.rs is used by itself only, which gives 0.
  EXPECT_EQ(st.file_users, (std::vector<std::size_t>{0, 2, 1}));
  EXPECT_EQ(st.name_users.at("b1"), 2u);
  EXPECT_EQ(st.name_users.at("b2"), 1u);
  EXPECT_EQ(st.name_users.at("c1"), 1u);
  EXPECT_EQ(st.name_users.at("meth"), 1u);
  // The uses of fun and meth both carry the flag true. Only meth is counted, because its
  // definition is a Method while fun has the default kind.
  EXPECT_FALSE(st.name_users.contains("fun"));
  EXPECT_FALSE(st.name_users.contains("own"));
  EXPECT_FALSE(st.unique_defs.contains("dup"));
  EXPECT_TRUE(s::RefStats::make({}).file_users.empty());
}

TEST(Summary, EmptyMap) {
  auto m = map_of({});
  // With nothing in the map the headings and the table header stay, both lists say "None." and the
  // skip counters show zero.
  EXPECT_EQ(s::summary(m, "proj"),
            "# Knowledge base: proj\n\nMap built at 2026-01-01T00:00:00Z.\n\n## Files and symbols\n\n"
            "| Language | Files | Symbols |\n|---|---|---|\n\nTotal: 0 files, 0 symbols.\n\n"
            "## Most referenced files\n\nCounted by the other files that use a symbol with a single definition.\n\n"
            "None.\n\n## Most referenced symbols\n\nOnly names with a single definition; other names are ambiguous.\n\n"
            "None.\n\n## Skipped\n\n- too_large: 0 (files over 1 MiB)\n- unsupported: 0\n- parse_error: 0\n"
            "- truncated: no\n");
}

TEST(Summary, RowsListsAndTruncation) {
  auto m = map_of({file("p.py", {def("P")}, {use("R")}, Lang::Python), file("r.rs", {def("R"), def("Q")}, {use("P")}),
                   file("r2.rs", {}, {use("P")})});
  m.truncated = true;
  m.skipped = {1, 2, 3};
  // The line break in the project name has to disappear, or the heading would spill onto a second
  // line.
  auto text = s::summary(m, "a\nb");
  EXPECT_TRUE(text.starts_with("# Knowledge base: ab\n"));
  // r2.rs defines nothing but still counts as a file, so rust has two files with the two symbols R
  // and Q.
  EXPECT_NE(text.find("| rust | 2 | 2 |\n| python | 1 | 1 |\n\nTotal: 3 files, 3 symbols."), std::string::npos);
  EXPECT_NE(text.find("1. `p.py` - used by 2 files\n2. `r.rs` - used by 1 file\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1. `P` (function, p.py:1) - used by 2 files\n2. `R` (function, r.rs:1) - used by 1 file\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("- parse_error: 3\n- truncated: yes (the file limit was reached; the map is incomplete)\n"));
  std::vector<FileRecord> twelve;
  // Starting at 10 keeps the names at two digits, so text order and number order agree: d10.rs to
  // d21.rs.
  for (int i = 0; i < 12; ++i) twelve.push_back(file("d" + std::to_string(i + 10) + ".rs", {def("s" + std::to_string(i))}));
  std::vector<Ref> refs;
  for (int i = 0; i < 12; ++i) refs.push_back(use("s" + std::to_string(i)));
  twelve.push_back(file("user.rs", {}, refs));
  auto top = s::summary(map_of(twelve), "t");
  // All twelve files have one user, so the tie leaves them in name order and the tenth is d19.rs.
  // The missing "11. " shows that both the file list and the symbol list stop at ten.
  EXPECT_NE(top.find("10. `d19.rs`"), std::string::npos);
  EXPECT_EQ(top.find("11. "), std::string::npos);
}

TEST(Overview, LanguagesAndTopSymbols) {
  EXPECT_EQ(o::overview(map_of({})), o::Overview{});
  std::vector<FileRecord> files;
  for (int i = 0; i < 4; ++i) files.push_back(file("p" + std::to_string(i) + ".py", {}, {}, Lang::Python));
  for (int i = 0; i < 4; ++i) files.push_back(file("r" + std::to_string(i) + ".rs"));
  auto ov = o::overview(map_of(files));
  ASSERT_EQ(ov.langs.size(), 2u);
  // Four files each is a tie, and Rust comes first although the Python files were added first. The
  // fifth Python file below then shows that the count decides before the language does.
  EXPECT_EQ(ov.langs[0].first, Lang::Rust);
  files.push_back(file("p9.py", {}, {}, Lang::Python));
  EXPECT_EQ(o::overview(map_of(files)).langs[0], (std::pair{Lang::Python, std::uint32_t(5)}));
  std::vector<FileRecord> used;
  std::vector<Ref> refs;
  for (int i = 0; i < 20; ++i) {
    used.push_back(file("f" + std::to_string(i) + ".rs", {def(i == 0 ? "Zed" : "n" + std::to_string(i))}));
    refs.push_back(use(i == 0 ? "Zed" : "n" + std::to_string(i)));
  }
  used.push_back(file("u.rs", {}, refs));
  auto top = o::overview(map_of(used)).top_symbols;
  // Twenty symbols have one user each, and the list keeps 15 of them.
  ASSERT_EQ(top.size(), 15u);
  EXPECT_EQ(top[0].name, "Zed");  // capital letters first among equal counts
  EXPECT_EQ(top[0].used_by, 1u);
}

TEST(RepoMap, RanksAndCuts) {
  EXPECT_EQ(rm::repo_map(map_of({}), 100), "");
  auto m = map_of({file("lonely.rs", {def("z")}), file("b.rs", {def("low", SymbolKind::Struct, 9), def("hot", SymbolKind::Function, 5),
                                                              def("dup"), def("hot2", SymbolKind::Function, 3)}),
                   file("user.rs", {def("dup")}, {use("hot"), use("dup"), use("hot2")}), file("a.rs")});
  auto lines = rm::ranked_lines(m);
  std::vector<std::string> want = {"b.rs (used by 1)\n",         "  hot (function) :5 used by 1\n",
                                   "  hot2 (function) :3 used by 1\n", "  dup (function) :1 used by 0\n",
                                   "  low (struct) :9 used by 0\n", "a.rs (used by 0)\n",
                                   "lonely.rs (used by 0)\n",       "  z (function) :1 used by 0\n",
                                   "user.rs (used by 0)\n",         "  dup (function) :1 used by 0\n"};
  EXPECT_EQ(lines, want);
  // Every budget cuts the same ranking at the last whole line that fits.
  std::size_t all = 0;
  for (const auto& l : want) all += l.size();
  // One unit of budget covers four bytes, rounded up. The loop ends one above the budget that
  // holds the whole text, so it covers both cut and complete output.
  for (std::uint64_t budget = 1; budget <= (all + 3) / 4 + 1; ++budget) {
    std::string fits;
    for (const auto& l : want) {
      if ((fits.size() + l.size() + 3) / 4 > budget) break;
      fits += l;
    }
    EXPECT_EQ(rm::repo_map(m, budget), fits) << budget;
  }
  // A name defined three times is as ambiguous as one defined twice.
  auto thrice = map_of({file("a.rs", {def("dup")}), file("b.rs", {def("dup")}), file("c.rs", {def("dup"), def("one")}),
                        file("u.rs", {}, {use("dup"), use("one")})});
  // Code that dropped a name at its second definition and took it back at the third would count
  // dup here.
  EXPECT_EQ(rm::ranked_lines(thrice)[0], "c.rs (used by 1)\n");
  EXPECT_EQ(rm::ranked_lines(thrice)[1], "  one (function) :1 used by 1\n");
  EXPECT_EQ(rm::ranked_lines(thrice)[2], "  dup (function) :1 used by 0\n");
  auto first = map_of({file("abcdefghij")});  // "abcdefghij (used by 0)\n" is 23 bytes
  // (23 + 3) / 4 is 6, so a budget of 5 has no room for even the first line.
  EXPECT_EQ(rm::repo_map(first, 5), "");
  EXPECT_EQ(rm::repo_map(first, 6), "abcdefghij (used by 0)\n");
  std::string p40(27, 'p');  // 27 + 13 = 40 bytes
  auto forty = map_of({file(p40), file("q")});
  // (40 + 3) / 4 is exactly 10. With 9 the result is empty even though the 14-byte line of q would
  // fit alone, because the cut ends at the first line that is too long.
  EXPECT_EQ(rm::repo_map(forty, 10), p40 + " (used by 0)\n");
  EXPECT_EQ(rm::repo_map(forty, 9), "");
}

}  // namespace
