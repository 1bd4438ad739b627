// Agent replies made speakable: code announced, markup dropped.

#include <tarnwick_core/voice/speakable.hpp>

#include <gtest/gtest.h>

using namespace tarnwick_core::voice::speakable;

TEST(Speakable, RepliesBecomeTheLinesAVoiceSays) {
  struct Case {
    const char* reply;
    // Empty means there is nothing to say, as for an empty reply or one that is only code.
    std::optional<std::string> want;
  };
  // Three backticks do not close a fence of four, so "still code" is swallowed to the end. Only
  // the first word after a fence names the language, and two dashes are too short for a rule, so
  // they stay.
  const std::vector<Case> cases = {
      {"```rust\nfn main() {}\n```", std::nullopt},
      {"First.\n\n```python extra\nprint(1)\n```\nSecond.", "First.\nCode block in python.\nSecond."},
      {"Intro\n````\ncode\n```\nstill code", "Intro\nCode block."},
      {"```\nx\n```\nafter", "Code block.\nafter"},
      {"---\n* * *\n___\n--", "--"},
      {"## A **bold** word\n> quoted\n- bullet\n1. first", "A bold word\nquoted\nbullet\n1. first"},
      {"See [the docs](http://x/y) and ![a cat](cat.png) or [plain] words", "See the docs and a cat or [plain] words"},
      {"use snake_case and _this_ and ~~gone~~ but ~one", "use snake_case and this and gone but ~one"},
      {"| Name | Age |\n|---|:--:|\n| **Ann** | 3 |", "Name, Age\nAnn, 3"},
      {"one\r\n\r\n\r\ntwo", "one\ntwo"},
      {"Run `cargo *test*` now", "Run cargo *test* now"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(speakable(c.reply), c.want) << c.reply;
}

TEST(Speakable, AnUnclosedBacktickIsDroppedAndALinkWithoutTargetKeepsItsBracket) {
  EXPECT_EQ(strip_inline("a `b"), "a b");
  EXPECT_EQ(strip_inline("[x](y"), "[x](y");
  // An empty cell is skipped rather than leaving a bare comma.
  EXPECT_EQ(table_row("| a |  | b |"), "a, b");
}
