// A streaming recogniser's results merged into one running text: restarts
// after a pause, timed pieces kept or dropped, hypotheses already heard.

#include <gtest/gtest.h>

#include <OlvaneKit/Agents/ChatRecords.hpp>

namespace pemma {
namespace {

using Piece = DictationTranscript::Piece;

// Normalizing lowers case, beyond ASCII too ("Ça" gives "ça"), drops punctuation and folds runs of
// spaces into one. Text made only of marks comes out empty.
TEST(DictationTranscriptTest, Normalized) {
  EXPECT_EQ(DictationTranscript::normalized("Hello, World!"), "hello world");
  EXPECT_EQ(DictationTranscript::normalized("  Ça   VA... "), "ça va");
  EXPECT_EQ(DictationTranscript::normalized("— !"), "");
}

TEST(DictationTranscriptTest, Restarts) {
  struct Case {
    const char* previous;
    const char* next;
    bool restart;
  };
  // A restart takes a long enough previous text, a much shorter next one and a different
  // beginning. One word after six is a restart, four after six are not; "We" and "we could" begin
  // like the previous text, and two previous words are too few.
  const Case cases[] = {
      {"we should ship the build today", "then", true},
      {"we should ship the build today", "We", false},
      {"we should ship the build today", "we could", false},
      {"two words", "x", false},
      {"one two three four five six", "a b c d", false},
      {"one two three", "", false},
      {"", "anything", false},
      {"Élan two three", "élan", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DictationTranscript::isRestart(c.previous, c.next), c.restart) << c.previous << " / " << c.next;
}

TEST(DictationTranscriptTest, RestartCommitsTheEarlierText) {
  DictationTranscript t;
  t.absorb("earlier words here", {});
  t.absorb("we should ship the build today", {});
  EXPECT_TRUE(t.committed.empty()) << "a longer result is no restart";
  // One word that does not continue the six before it is a restart, so the old text moves to
  // committed before current is replaced. Without that move the pause would erase it, as the
  // longer result above replaced "earlier words here".
  t.absorb("then", {{3.0, 3.2, "then"}});
  EXPECT_EQ(t.committed, "we should ship the build today");
  EXPECT_EQ(t.current, "then");
  EXPECT_EQ(t.text(), "we should ship the build today then");
  t.absorb("then we go on and on and on", {});
  t.absorb("stop", {});
  EXPECT_EQ(t.committed, "we should ship the build today then we go on and on and on");
}

TEST(DictationTranscriptTest, TimedMerges) {
  struct Case {
    const char* name;
    std::vector<Piece> old;
    const char* text;
    std::vector<Piece> fresh;
    const char* current;
    std::size_t pieces;
  };
  // A small gap still collides: an old end at 1.0 meets a new start at 1.2, while 0.9 and 1.5 stay
  // apart. In the last case c (2.0 to 2.3) gives way to d (2.2 to 2.5), leaving a, b and d. A
  // piece whose start equals its end is untimed.
  const std::vector<Case> cases = {
      {"old pieces clear of the new ones survive",
       {{0.0, 0.4, "hello"}, {0.5, 0.9, "world"}}, "again", {{1.5, 1.9, "again"}}, "hello world again", 3},
      {"an overlapping old piece is dropped", {{1.0, 1.4, "old"}}, "new", {{1.2, 1.6, "new"}}, "new", 1},
      {"a piece within the tolerance counts as overlapping", {{0.0, 1.0, "old"}}, "new", {{1.2, 1.6, "new"}}, "new", 1},
      {"what is already heard is not repeated",
       {{0.0, 0.4, "Hello"}}, "hello there", {{2.0, 2.4, "hello"}, {2.5, 2.9, "there"}}, "hello there", 2},
      {"an old piece past the horizon is dropped", {{3.0, 3.5, "late"}}, "early", {{1.0, 1.2, "early"}}, "early", 1},
      {"untimed new pieces replace", {{0.0, 0.4, "hello"}}, "x y", {{1.0, 1.0, "x"}, {2.0, 2.0, "y"}}, "x y", 2},
      {"untimed old pieces are not kept", {{0.5, 0.5, "zero"}}, "next", {{2.0, 2.3, "next"}}, "next", 1},
      {"merged pieces sort by start",
       {{0.0, 0.3, "a"}, {2.0, 2.3, "c"}}, "b d", {{1.0, 1.3, "b"}, {2.2, 2.5, "d"}}, "a b d", 3},
  };
  for (const Case& c : cases) {
    DictationTranscript t;
    // Only old pieces are seeded. An empty current cannot be restarted from, so committed stays
    // empty and each case exercises the merge alone.
    t.pieces = c.old;
    t.current = "";
    t.absorb(c.text, c.fresh);
    EXPECT_EQ(t.current, c.current) << c.name;
    EXPECT_EQ(t.pieces.size(), c.pieces) << c.name;
    EXPECT_TRUE(t.committed.empty()) << c.name;
  }
}

TEST(DictationTranscriptTest, FirstResult) {
  DictationTranscript t;
  t.absorb("hello", {{0, 0.3, "hello"}});
  EXPECT_EQ(t, (DictationTranscript{"", {{0, 0.3, "hello"}}, "hello"}));
}

}  // namespace
}  // namespace pemma
