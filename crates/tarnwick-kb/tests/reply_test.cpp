// A reader's reply: the one object found in its text, its shape, and the
// quote check against the document.

#include <tarnwick_kb/reply.hpp>

#include <gtest/gtest.h>

namespace {

namespace d = tarnwick_kb::docs;

// Parses as it stands; the first three cases below put it in prose, put it in a code fence, and
// double it.
const char* OBJECT = R"({"concepts":[{"name":"Alpha","kind":"k","summary":"s","quote":"beta gamma"}],"relations":[]})";

TEST(Reply, FindsTheOneObject) {
  struct Case {
    std::string text;
    std::optional<std::string> error;  // none: parses
  };
  const std::string one = OBJECT;
  // An outer object that is cut off does not count, but complete objects inside it do. With two
  // whole concepts inside, the reply therefore holds more than one object; with a single one, that
  // concept is taken for the reply itself and fails on its field `name`.
  const Case cases[] = {
      {"Here it is:\n" + one + "\nDone.", std::nullopt},
      {"```json\n" + one + "\n```", std::nullopt},
      {one + one, "the reply holds more than one JSON object"},
      {"no braces at all", "the reply holds no JSON object"},
      {"{ broken { also", "the reply holds no JSON object"},
      {R"({"concepts":[{"name":"A","kind":"k","summary":"s","quote":""},{"name":"B","kind":"k","summary":"s","quote":""})",
       "the reply holds more than one JSON object"},
      {R"({"concepts":[{"name":"A","kind":"k","summary":"s","quote":""})",
       "the reply JSON has the wrong shape: unknown field `name`, expected `concepts` or `relations`"},
      {"{}", "the reply JSON has the wrong shape: missing field `concepts`"},
      {R"({"concepts":[{"name":"  ","kind":"k","summary":"s","quote":""}],"relations":[]})",
       "the reply JSON has the wrong shape: `name` is empty"},
      {R"({"concepts":[{"name":"A","kind":"k","summary":"s","quote":"","x":1}],"relations":[]})",
       "the reply JSON has the wrong shape: unknown field `x`, expected one of `name`, `kind`, `summary`, `quote`"},
      {R"({"concepts":[{"name":"A","kind":"k","summary":"s","quote":""}],"relations":[{"from":"A","to":"","kind":"k"}]})",
       "the reply JSON has the wrong shape: `to` is empty"},
  };
  for (const auto& c : cases) {
    auto r = d::parse_reply(c.text);
    if (!c.error) EXPECT_TRUE(r) << c.text << (r ? "" : r.error().text());
    else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), *c.error);
    }
  }
  // Pins the schema's length in bytes, so an edit that changes the length has to change this
  // number too.
  EXPECT_EQ(d::REPLY_SCHEMA.size(), 941u);
}

TEST(Reply, QuotesAreCheckedWithoutWhiteSpace) {
  const std::string text = "Alpha, beta\n  gamma and more";
  auto concept_with = [](std::string name, std::string quote) { return d::RawConcept{std::move(name), "k", "s", std::move(quote)}; };
  d::RawReply reply;
  // With white space removed the document reads `Alpha,betagammaandmore`. A's `betagamma` and C's
  // `betagam` are found in it, the latter ending inside a word. B fails on its capital letter. D
  // and E have nothing left to look for and are dropped, although an empty string occurs in any
  // text.
  reply.concepts = {concept_with("A", "beta gamma"), concept_with("B", "Beta gamma"), concept_with("C", "beta  gam"),
                    concept_with("D", ""), concept_with("E", " \n ")};
  // The second relation goes because B was dropped, and the one from ` A` with its leading space
  // adds no second entry.
  reply.relations = {{"A", "C", "r"}, {"A", "B", "r"}, {" A", "C", "r"}};
  auto state = d::verify(reply, text);
  auto* done = std::get_if<d::Done>(&state);
  ASSERT_TRUE(done);
  ASSERT_EQ(done->concepts.size(), 2u);
  EXPECT_EQ(done->concepts[0].name, "A");
  EXPECT_EQ(done->concepts[1].name, "C");
  EXPECT_TRUE(done->concepts[0].verified);
  // Counts the concepts B, D and E; the lost relations are not included.
  EXPECT_EQ(done->dropped, 3u);
  EXPECT_EQ(done->relations, (std::vector<d::Relation>{{"A", "C", "r"}}));

  // With no document there is nothing to check against: all five concepts stay, even those with
  // empty quotes, but are not marked verified.
  auto unverified = d::verify(reply, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<d::Done>(unverified));
  EXPECT_EQ(std::get<d::Done>(unverified).concepts.size(), 5u);
  EXPECT_FALSE(std::get<d::Done>(unverified).concepts[0].verified);
  EXPECT_EQ(std::get<d::Done>(unverified).dropped, 0u);

  d::RawReply none;
  none.concepts = {concept_with("Z", "not there")};
  // Losing every concept gives a failure, not a finished state with empty lists.
  EXPECT_EQ(d::verify(none, text), d::DocState(d::Failed{"no concepts"}));
  // White space here includes the no-break space and the ideographic space, not just the ASCII
  // kinds.
  EXPECT_EQ(d::without_whitespace("a\u00a0b\u3000c\td"), "abcd");
}

}  // namespace
