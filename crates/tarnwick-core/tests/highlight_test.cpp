/*
 * Checks that highlighting cuts a text into sections with a role each, and that the two palettes
 * have the expected names. The table test turns the sections into one string through a helper; the
 * other walks the raw offsets, which must be in order, without overlap and inside the text. Plain
 * text between the sections gets none of its own.
 */
#include <tarnwick_core/highlight/highlight.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace tarnwick_core::highlight;

namespace {

// The roles of the sections as "text:role" pieces, for a readable table.
std::string roles(std::string_view text, std::string_view ext) {
  std::string out;
  for (const Section& s : sections(text, ext)) {
    // Indexed by the number of the role, so the order must match the enum.
    static const char* NAMES[] = {"plain", "kw", "str", "com", "num", "type", "fn"};
    if (!out.empty()) out += " ";
    out += std::string(text.substr(s.start, s.end - s.start)) + ":" + NAMES[std::size_t(s.role)];
  }
  return out;
}

}  // namespace

TEST(Highlight, SectionsByLanguage) {
  struct Case {
    const char* text;
    const char* ext;
    const char* want;
  };
  // The extension is matched without regard to case, and an unknown one still gets numbers and #
  // comments. An unclosed string ends at the line break.
  const Case cases[] = {
      {"def f(x): return 42  # done", "py", "def:kw f:fn return:kw 42:num # done:com"},
      {"s = '''a\nb''' + \"c\"", "PY", "'''a\nb''':str \"c\":str"},
      {"let n: u32 = 7; // seven", "rs", "let:kw u32:type 7:num // seven:com"},
      {"const a = `x${1}`; /* c */", "tsx", "const:kw `x${1}`:str /* c */:com"},
      {"#include <x>\nint main() {}", "cpp", "#include:kw int:type main:fn"},
      {"\"unterminated\nnext", "js", "\"unterminated:str"},
      {"key = 1 # note", "weird", "1:num # note:com"},
  };
  for (const Case& c : cases) EXPECT_EQ(roles(c.text, c.ext), c.want) << c.text;
}

TEST(Highlight, SectionsStayInsideTheTextAndInOrder) {
  // The string holds an escaped quote and the comment never closes, two places where an end offset
  // could run past the text.
  const std::string text = "x = \"\\\"\" # q\n/* never closed";
  std::size_t last = 0;
  for (const Section& s : sections(text, "c")) {
    EXPECT_LE(last, s.start);
    EXPECT_LT(s.start, s.end);
    EXPECT_LE(s.end, text.size());
    last = s.end;
  }
  EXPECT_EQ(dark_palette().name, "base16-mocha.dark");
  EXPECT_EQ(light_palette().name, "Solarized (light)");
}
