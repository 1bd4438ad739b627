// Dictation text rules: snippet placeholders, replacements, vocabulary
// spellings, word counts, day keys and the compact counts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <OlvaneKit/Flow/FlowText.hpp>

namespace pemma {
namespace {

// Each call makes a new random id, so two entries with the same trigger stay separate and the
// tests compare texts, not ids.
FlowSnippet snippet(const char* trigger, const char* text) { return {Uuid::random(), trigger, text}; }
FlowReplacement replacement(const char* from, const char* to) { return {Uuid::random(), from, to}; }

TEST(FlowTextTest, Tokens) {
  // Punctuation and spaces both end a token, while a digit and a letter side by side stay
  // together: "2x" is one token. Case is kept here and matters to no later match.
  EXPECT_EQ(FlowText::tokens("Open-AI, 2x!"), (std::vector<std::string>{"Open", "AI", "2x"}));
  // The typographic apostrophe separates too, and accented letters count as letters, so "l’été"
  // gives "l" and "été".
  EXPECT_EQ(FlowText::tokens("l’été à 3h"), (std::vector<std::string>{"l", "été", "à", "3h"}));
  EXPECT_TRUE(FlowText::tokens(" — ... ").empty());
}

TEST(FlowTextTest, PhraseMatchesTokensInAnyCaseWithAnySeparator) {
  struct Case {
    const char* text;
    const char* phrase;
    const char* expected;
  };
  // A match needs whole tokens, not characters. "openai" is one token against the phrase's two,
  // and "reopen air" contains the letters of "open ai" but has the tokens "reopen" and "air". Text
  // around a match is kept, as the comma in "X, X". A phrase without any token matches nothing and
  // returns the text as it was.
  const Case cases[] = {
      {"Open AI is here", "open ai", "X is here"},
      {"open-ai", "open ai", "X"},
      {"OPEN, AI", "open ai", "X"},
      {"openai", "open ai", "openai"},
      {"reopen air", "open ai", "reopen air"},
      {"cats and concatenate", "cat", "cats and concatenate"},
      {"Ça va, ÇA VA", "ça va", "X, X"},
      {"anything", "...", "anything"},
      {"anything", "", "anything"},
  };
  for (const Case& c : cases) EXPECT_EQ(FlowText::replacePhrase(c.text, c.phrase, "X"), c.expected) << c.text;
}

TEST(FlowTextTest, SnippetsBecomePlaceholders) {
  {
    const auto p = FlowText::prepare("Send it to My Address.", {}, {}, {snippet("my address", "12 Main Street")});
    EXPECT_EQ(p.text, "Send it to \u27E61\u27E7.");
    EXPECT_EQ(p.placeholders, (std::map<std::string, std::string>{{"\u27E61\u27E7", "12 Main Street"}}));
  }
  {
    const auto p = FlowText::prepare("my address or my address", {}, {}, {snippet("my address", "12 Main Street")});
    EXPECT_EQ(p.text, "\u27E61\u27E7 or \u27E61\u27E7");
    // Both occurrences share one placeholder, so the map has one entry for two uses.
    EXPECT_EQ(p.placeholders.size(), 1u);
  }
  {
    // An empty snippet still takes its position.
    const auto p = FlowText::prepare("sig here", {}, {}, {snippet("sig", ""), snippet("sig", "Best, Ann")});
    // The first "sig" has no text and leaves the trigger to the second, which keeps number 2.
    // Numbering only the usable snippets would give 1 here.
    EXPECT_EQ(p.text, "\u27E62\u27E7 here");
    EXPECT_EQ(p.placeholders.count("\u27E62\u27E7"), 1u);
  }
  {
    const auto p = FlowText::prepare("hello!", {}, {}, {snippet("!", "bang"), snippet("", "none")});
    // Neither "!" nor "" holds a token, so neither trigger can match, not even the "!" that is in
    // the text.
    EXPECT_EQ(p.text, "hello!");
    EXPECT_TRUE(p.placeholders.empty());
  }
  {
    // Replacements and vocabulary never reach a snippet's text.
    const auto p = FlowText::prepare("my sig", {"GitHub"}, {replacement("sig", "github")},
                                     {snippet("my sig", "see github sig")});
    // The trigger has to be taken out before the replacements run. In the other order "sig" would
    // turn "my sig" into "my github", and the snippet would no longer match.
    EXPECT_EQ(p.text, "\u27E61\u27E7");
    EXPECT_EQ(p.placeholders.at("\u27E61\u27E7"), "see github sig");
  }
}

TEST(FlowTextTest, ReplacementsAndVocabulary) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
    std::vector<FlowReplacement> replacements;
    const char* expected;
  };
  // Replacements run in list order, each on the result of the one before: "a b" becomes "b b",
  // then "c c". An empty target is ignored instead of deleting the word, and "$1" or "\0" in a
  // target is plain text, not a group reference. Vocabulary only respells equal tokens, so "git
  // hub" is not "GitHub", and words that isPlainWord refuses, such as "C++" and "C", change
  // nothing.
  const Case cases[] = {
      {"Gonna go", {}, {replacement("gonna", "going to")}, "going to go"},
      {"gonna go", {}, {replacement("gonna", "")}, "gonna go"},
      {"ten percent", {}, {replacement("ten percent", "$1 off \\0")}, "$1 off \\0"},
      {"cats concatenate cat", {}, {replacement("cat", "dog")}, "cats concatenate dog"},
      {"a b", {}, {replacement("a", "b"), replacement("b", "c")}, "c c"},
      {"github and git hub", {"GitHub"}, {}, "GitHub and git hub"},
      {"jean luc said", {"Jean-Luc"}, {}, "Jean-Luc said"},
      {"c++ and c", {"C++", "C"}, {}, "c++ and c"},
      {"o neill", {"O’Neill"}, {}, "O’Neill"},
  };
  for (const Case& c : cases) EXPECT_EQ(FlowText::prepare(c.text, c.words, c.replacements, {}).text, c.expected) << c.text;
}

TEST(FlowTextTest, PlainWords) {
  for (const char* w : {"GitHub", "e-mail", "Jean-Luc", "O’Neill", "New York"}) EXPECT_TRUE(FlowText::isPlainWord(w)) << w;
  // A single letter is refused, as are words with signs such as "+", "." or "#", and text without
  // a letter or digit.
  for (const char* w : {"C", "C++", "node.js", "#tag", "", "--"}) EXPECT_FALSE(FlowText::isPlainWord(w)) << w;
}

TEST(FlowTextTest, WordCount) {
  struct Case {
    const char* text;
    int words;
  };
  // A piece counts only if it holds a letter or digit, so a lone dash adds nothing. The apostrophe
  // does not split here as it does in tokens(): "l'été" is one word. A no-break space separates
  // like an ordinary one.
  const Case cases[] = {{"", 0}, {"— ...", 0}, {"hello,   world", 2}, {"l'été\n3", 2}, {"a\u00A0b", 2}, {"one\ttwo three", 3}};
  for (const Case& c : cases) EXPECT_EQ(FlowText::wordCount(c.text), c.words) << c.text;
}

TEST(FlowTextTest, DayKeyFollowsTheTimeZone) {
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer serves only to tell an unset variable from an empty one.
  const std::string before = saved ? saved : "";
  // 2025-03-07 23:30 UTC.
  const Instant at = instantFromUnix(1741390200);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(FlowText::dayKey(at), "2025-03-07");
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  // Tokyo is nine hours ahead of UTC, so the same instant is 08:30 on the next day.
  EXPECT_EQ(FlowText::dayKey(at), "2025-03-08");
  // The time zone belongs to the whole process, so it is put back for the tests that follow. A
  // variable that was unset is removed, not set to empty.
  if (saved) ::setenv("TZ", before.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST(FlowTextTest, ShortCount) {
  struct Case {
    std::int64_t n;
    const char* text;
  };
  // Below 10,000 the number is written in full. From there it is in thousands with at most one
  // decimal, and none from 100 k on: 99,999 is 99.999, rounds to 100.0 and loses the zero, while
  // 1,234,567 rounds to 1,235 k.
  const Case cases[] = {{-5, "-5"},       {9999, "9,999"}, {10000, "10 k"},     {12345, "12.3 k"},
                        {99999, "100 k"}, {123456, "123 k"}, {1234567, "1,235 k"}};
  // The locale is passed in, so the separators do not depend on the machine's settings.
  for (const Case& c : cases) EXPECT_EQ(FlowText::shortCount(c.n, "en_US"), c.text) << c.n;
}

}  // namespace
}  // namespace pemma
