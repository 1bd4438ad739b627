/*
 * Prints text into a small terminal core, asks for the link under one cell and compares the
 * matched text. Screen.match() joins the two steps under test, regex_match_at for the range and
 * range_text for its characters, and gives nullopt when the cell is on no match.
 */
#include <term_view/links.hpp>

#include <gtest/gtest.h>

using namespace term_view;
using backend::LinkRange;
using grid::Point;

namespace {

struct Screen {
  core::TermCore core;
  explicit Screen(const std::string& text, int columns = 40)
      : core(core::CoreOptions{6, columns, 300, false}, [](auto) {}) {
    core.feed(text);
  }
  std::optional<std::string> match(Point p, const links::Pattern& pattern) {
    auto range = links::regex_match_at(core, p, pattern);
    if (!range) return std::nullopt;
    return links::range_text(core, *range);
  }
};

// The url field holds the expected match for file paths too; nullopt means the cell must not hit
// anything.
struct Case {
  const char* name;
  std::string text;
  Point at;
  std::optional<std::string> url;
};

TEST(Links, UrlMatchesAndTrimming) {
  const Case cases[] = {
      {"sentence end", "go to https://a.example/x. ok", {0, 8}, "https://a.example/x"},
      {"on the full stop", "go to https://a.example/x. ok", {0, 25}, std::nullopt},
      {"balanced parens", "(see https://a.example/f_(y)) ok", {0, 10}, "https://a.example/f_(y)"},
      {"square brackets", "[https://a.example/q] x", {0, 5}, "https://a.example/q"},
      {"angle brackets", "<https://a.example/z>", {0, 5}, "https://a.example/z"},
      {"other scheme", "mailto:me@example.com", {0, 3}, "mailto:me@example.com"},
      {"no scheme", "www.example.com", {0, 3}, std::nullopt},
  };
  auto url = links::Pattern::url();
  // Trimmed characters are not part of the link: the address covers columns 6 to 24, so column 25,
  // the full stop, finds nothing.
  for (const auto& c : cases) {
    Screen s(c.text);
    EXPECT_EQ(s.match(c.at, url), c.url) << c.name;
  }
}

TEST(Links, SoftWrappedUrlIsOneMatchHardBrokenIsNot) {
  auto url = links::Pattern::url();
  // The first 20 characters fill row 0 and the rest wraps, so a hit on row 1 must still return the
  // whole address.
  Screen wrapped("https://example.com/a/very/long/path", 20);
  EXPECT_EQ(wrapped.match(Point{1, 3}, url), "https://example.com/a/very/long/path");
  Screen broken("https://example.com/\r\nmore/path", 40);
  EXPECT_EQ(broken.match(Point{0, 3}, url), "https://example.com/");
  // After a real line end the second row stands alone, and without a scheme it is no link.
  EXPECT_EQ(broken.match(Point{1, 1}, url), std::nullopt);
}

TEST(Links, FilePaths) {
  const Case cases[] = {
      {"relative with line and column", "at src/app/main.rs:42:7 x", {0, 6}, "src/app/main.rs:42:7"},
      {"bare name", "open README.md now", {0, 6}, "README.md"},
      {"dot name", "cat .bashrc", {0, 5}, ".bashrc"},
      {"no extension", "cat Makefile", {0, 5}, std::nullopt},
      {"parens before the extension", "x f(1).txt", {0, 8}, ".txt"},
  };
  auto path = links::Pattern::path();
  // A parenthesis ends a path, so f(1).txt yields only .txt.
  for (const auto& c : cases) {
    Screen s(c.text);
    EXPECT_EQ(s.match(c.at, path), c.url) << c.name;
  }
}

TEST(Links, TrimmedLength) {
  // Trailing punctuation goes repeatedly, but a lone full stop keeps length 1. An unmatched
  // closing bracket cuts the text even in the middle: "a]b" gives 1, while "a(b)" keeps all 4.
  const std::pair<std::u32string, size_t> cases[] = {
      {U"abc)", 3}, {U"a(b)", 4}, {U"abc.", 3}, {U"abc.,;", 3}, {U".", 1}, {U"a]b", 1},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(links::trimmed_length(text), want);
}

}  // namespace
