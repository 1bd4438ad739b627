/*
 * Checks the search for a term in documents, notes and agent memory, the text made from its hits,
 * and the lookup of map files named in a sentence. find receives the sources separately, and its
 * result goes on to render_find, so the expected texts pin order and wording together. Facts are
 * made by a helper here, maps by the shared builders.
 */
#include <tarnwick_kb/find.hpp>

#include <gtest/gtest.h>

#include "maps.hpp"

namespace {

using namespace kbtest;
namespace f = tarnwick_kb::find;
namespace d = tarnwick_kb::docs;
namespace mem = tarnwick_kb::memory;

// The facts share one id, so a test can tell them apart just by their text.
auto fact(std::string text, std::int64_t at, std::optional<std::string> session = std::nullopt,
          std::optional<std::string> project = std::nullopt) -> mem::Entry {
  return {"id", at, std::move(session), std::move(project), std::move(text)};
}

TEST(Find, SourcesOrderCapsAndRendering) {
  // A term of blanks gives no result at all. That differs from an empty result, which the end of
  // this test renders as a sentence.
  EXPECT_FALSE(f::find("  ", nullptr, "", {}, {}));
  std::string notes;
  for (int i = 0; i < 14; ++i) notes += "cache line " + std::to_string(i) + "\n";
  std::vector<mem::Entry> project = {fact("older cache", 10, "1f2e"), fact("newer CACHE", 20), fact("same second cache", 10)};
  auto r = f::find("Cache", nullptr, notes, project, {});
  ASSERT_TRUE(r);
  // Three facts and 14 note lines match, 17 in all. The facts stay, the notes are cut to ten, and
  // the remaining 4 are counted in more.
  EXPECT_EQ(r->hits.size(), 13u);
  EXPECT_EQ(r->more, 4u);
  // Newer facts come first, so 20 goes before 10; the two facts at 10 keep the order in which they
  // were given.
  EXPECT_EQ(r->hits[0].text, "newer CACHE");
  EXPECT_EQ(r->hits[1].text, "older cache");
  EXPECT_EQ(r->hits[2].text, "same second cache");
  auto text = f::render_find(*r);
  EXPECT_TRUE(text.starts_with("agent memory (project, 1970-01-01): newer CACHE\n"
                               "agent memory (project, 1970-01-01, session 1f2e): older cache\n")) << text;
  EXPECT_NE(text.find("notes line 1: cache line 0\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("... and 4 more matches; use a longer term to narrow the search.\n"));
  EXPECT_EQ(f::render_find({}), "No document, note or memory matches this term.\n");
}

TEST(Find, NotesConceptsAndGlobalFacts) {
  std::string long_line = "  api " + std::string(400, 'x');
  auto notes = f::note_hits("api", "The api key rotates\r\n" + long_line + "\n");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(std::get<f::NoteSource>(notes[0].source).line, 1u);
  // Without its two leading spaces the line has 4 + 400 = 404 characters, and the hit keeps the
  // first 300.
  EXPECT_EQ(notes[1].text.size(), 300u);
  EXPECT_TRUE(notes[1].text.starts_with("api "));
  d::Docs docs;
  d::Done done;
  // Api matches by its name and Key by its quote. Other has the term just in its second field,
  // which does not count, and neither does the reason of the failed record below.
  done.concepts = {{"Api", "term", "the public surface", "", true},
                   {"Other", "api", "unrelated", "", true},
                   {"Key", "k", "rotation", "the api key", false}};
  docs.records.push_back({"doc.md", "h", d::DocKind::Text, "claude", d::Failed{"api failed"}});
  docs.records.push_back({"doc.md", "h", d::DocKind::Text, "claude", done});
  // The time -1 is one second before the epoch, so the date must round down to 1969-12-31 and not
  // towards zero. The line feed in the text is rendered as a space.
  std::vector<mem::Entry> global = {fact("api\nrule", -1, "s", "proj-1")};
  auto r = f::find("API", &docs, "", {}, global);
  ASSERT_TRUE(r);
  EXPECT_EQ(f::render_find(*r),
            "doc doc.md Api (term): the public surface\n"
            "doc doc.md Key (k) (unverified): rotation Quote: \"the api key\"\n"
            "agent memory (global, 1969-12-31, session s, from project proj-1): api rule\n");
  EXPECT_EQ(f::one_line("a\tb\nc"), "a b c");
}

TEST(Find, MapFilesIn) {
  auto m = map_of({file("lib/src/main.rs", {def("parse_config"), def("dup")}), file("src/main.rs", {def("dup")}),
                   file("x/main.rs"), file("a.rs", {def("run")})});
  // The first file in map order whose path ends in /src/main.rs; parse_config adds the same file again.
  EXPECT_EQ(f::map_files_in(m, "see ./src/main.rs and parse_config", 5), (std::vector<std::string>{"lib/src/main.rs"}));
  EXPECT_EQ(f::map_files_in(m, "run a.rs, x/main.rs; parse_config", 5),
            (std::vector<std::string>{"a.rs", "x/main.rs", "lib/src/main.rs"}));
  // Both paths are in the map, but the limit of 1 ends the list after the first.
  EXPECT_EQ(f::map_files_in(m, "a.rs x/main.rs", 1), (std::vector<std::string>{"a.rs"}));
  // run is defined in a.rs, yet a.rs is not expected: this plain word does not bring in its file.
  EXPECT_EQ(f::map_files_in(m, "main.rs dup run parse_config", 5), (std::vector<std::string>{"lib/src/main.rs"}));
  EXPECT_TRUE(f::map_files_in(m, "src/main.rs", 0).empty());
  EXPECT_EQ(f::utc_date(-1), "1969-12-31");
  // 1741910400 is 20161 whole days of 86400 seconds, the first second of that day, so a result
  // rounded down too far would show the day before.
  EXPECT_EQ(f::utc_date(1741910400), "2025-03-14");
}

}  // namespace
