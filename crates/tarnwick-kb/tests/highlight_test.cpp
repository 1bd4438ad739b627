// Syntax colours from the grammars' highlight queries: every query compiles
// against its grammar, the roles of typical tokens per language, the shape
// of the sections, and the keyword lexer for extensions without a grammar.

#include <tarnwick_kb/highlight.hpp>

#include <gtest/gtest.h>

#include <string>

namespace tarnwick_kb::highlight {
namespace {

// The role of the first occurrence of `token` in `text`: all of its bytes
// must lie in one section (or in none, for Plain).
std::optional<Role> role_at(const std::vector<Section>& sections, std::string_view text, std::string_view token) {
  // The first occurrence is the one examined, so a case must pick a token that does not appear
  // earlier inside another word.
  const std::size_t at = text.find(token);
  // An absent token gives nullopt, which equals no role, so a mistyped case fails instead of
  // passing as Plain.
  if (at == std::string_view::npos) return std::nullopt;
  // The section that covers the first byte decides. A token of 3 bytes at 4 needs a section that
  // ends at 7 or later; a shorter one gives nullopt, so a token coloured only in part fails its
  // case.
  for (const Section& s : sections)
    if (s.start <= at && at < s.end) return s.end >= at + token.size() ? std::optional(s.role) : std::nullopt;
  // Plain has no sections of its own: text in the gaps between sections is what counts as Plain.
  return Role::Plain;
}

TEST(GrammarHighlight, EveryGrammarsQueryCompiles) {
  // The two functions must agree: an extension that has a query text also gets sections from
  // grammar_sections, and one without gets nullopt.
  for (const char* ext : {"rs", "py", "js", "jsx", "mjs", "cjs", "ts", "tsx"}) {
    EXPECT_FALSE(query_text(ext).empty()) << ext;
    EXPECT_TRUE(grammar_sections("x", ext).has_value()) << ext;
  }
  // RS is in this list because the lookup is case-sensitive, although rs has a grammar.
  for (const char* ext : {"go", "txt", "", "RS", "c"}) {
    EXPECT_TRUE(query_text(ext).empty()) << ext;
    EXPECT_FALSE(grammar_sections("x", ext).has_value()) << ext;
  }
}

TEST(GrammarHighlight, TokensTakeTheirLanguagesRoles) {
  struct Case {
    const char* ext;
    std::string text;
    std::string token;
    Role role;
  };
  // The same text is repeated so that several of its tokens are checked. The name total in a
  // JavaScript declaration must stay Plain while sum, being called, is a Function, and the tag
  // name div takes Keyword.
  const Case cases[] = {
      {"py", "def load(self):\n    return 42  # the answer\n", "def", Role::Keyword},
      {"py", "def load(self):\n    return 42  # the answer\n", "load", Role::Function},
      {"py", "def load(self):\n    return 42  # the answer\n", "42", Role::Number},
      {"py", "def load(self):\n    return 42  # the answer\n", "# the answer", Role::Comment},
      {"py", "name = 'cart'\nprint(name)\n", "'cart'", Role::String},
      {"py", "name = 'cart'\nprint(name)\n", "print", Role::Function},
      {"py", "x = None\n", "None", Role::Constant},
      {"py", "class Settings:\n    pass\n", "class", Role::Keyword},
      {"rs", "fn main() {\n    let total: u32 = 3;\n}\n", "fn", Role::Keyword},
      {"rs", "fn main() {\n    let total: u32 = 3;\n}\n", "main", Role::Function},
      {"rs", "fn main() {\n    let total: u32 = 3;\n}\n", "u32", Role::Type},
      {"rs", "fn main() {\n    let total: u32 = 3;\n}\n", "let", Role::Keyword},
      {"rs", "// note\nstruct Cart;\n", "// note", Role::Comment},
      {"rs", "// note\nstruct Cart;\n", "Cart", Role::Type},
      {"rs", "let s = \"hi\";\n", "\"hi\"", Role::String},
      {"js", "const total = sum(items);\n", "const", Role::Keyword},
      {"js", "const total = sum(items);\n", "sum", Role::Function},
      {"js", "const total = sum(items);\n", "total", Role::Plain},
      {"js", "let s = `x`; // c\n", "// c", Role::Comment},
      {"js", "let s = 'x';\n", "'x'", Role::String},
      {"js", "obj.count = 1;\n", "count", Role::Property},
      {"jsx", "const a = <div className=\"x\" />;\n", "div", Role::Keyword},
      {"ts", "interface Cart { total: number }\n", "interface", Role::Keyword},
      {"ts", "interface Cart { total: number }\n", "Cart", Role::Type},
      {"ts", "interface Cart { total: number }\n", "number", Role::Type},
      {"ts", "function f(a: string) { return a; }\n", "function", Role::Keyword},
      {"tsx", "const a = <Panel open={true} />;\n", "true", Role::Constant},
      {"tsx", "type Id = string;\n", "type", Role::Keyword},
  };
  for (const Case& c : cases) {
    auto sections = grammar_sections(c.text, c.ext);
    // Stops the test here when there is no value, because the next statement dereferences it.
    ASSERT_TRUE(sections.has_value()) << c.ext;
    EXPECT_EQ(role_at(*sections, c.text, c.token), c.role) << c.ext << ": " << c.token << " in " << c.text;
  }
}

TEST(GrammarHighlight, SectionsAreOrderedDisjointAndInsideTheText) {
  // The f-string holds an interpolation and an escape, so roles lie inside one another and must
  // still come out as flat sections. The broken def and the unterminated string check that the
  // order also holds after a syntax error.
  const std::string text =
      "import os\n\n# Reads it.\nclass Settings:\n    def __init__(self, path: str):\n        self.path = f\"{path}\\n\"\n"
      "        self.count = 0x2A\n\ndef broken(:\n    'unterminated\n";
  auto sections = grammar_sections(text, "py");
  ASSERT_TRUE(sections.has_value());
  ASSERT_FALSE(sections->empty());
  // Holds the end of the previous section. Sections may touch, since at may equal start, but not
  // overlap. The ends grow with each step, so comparing the last one with the text size afterwards
  // covers them all.
  std::size_t at = 0;
  for (const Section& s : *sections) {
    EXPECT_LE(at, s.start);
    EXPECT_LT(s.start, s.end);
    EXPECT_NE(s.role, Role::Plain);
    at = s.end;
  }
  EXPECT_LE(at, text.size());
  // Empty text is not the same as a missing grammar: there is a value, and it holds no sections.
  EXPECT_TRUE(grammar_sections("", "rs").value().empty());
}

TEST(GrammarHighlight, OtherExtensionsGetTheKeywordLexer) {
  const std::string go = "func main() { return 1 } // done\n";
  // The unqualified call finds the function of the enclosing namespace, which must hand go over to
  // the keyword lexer of tarnwick_core, while py below must get the grammar's sections.
  EXPECT_EQ(sections(go, "go"), tarnwick_core::highlight::sections(go, "go"));
  const std::string py = "def f(): pass\n";
  EXPECT_EQ(sections(py, "py"), grammar_sections(py, "py").value());
}

TEST(GrammarHighlight, CaptureNamesMapToRoles) {
  // A dotted name mostly takes the role of its first part, as keyword.function does. That part
  // alone cannot decide, though: variable and variable.parameter are Plain, but variable.builtin
  // is a Constant.
  const std::pair<const char*, Role> cases[] = {
      {"keyword", Role::Keyword},          {"keyword.function", Role::Keyword}, {"string", Role::String},
      {"string.special", Role::String},    {"escape", Role::Constant},          {"comment.documentation", Role::Comment},
      {"number", Role::Number},            {"type.builtin", Role::Type},        {"constructor", Role::Type},
      {"function.method", Role::Function}, {"function.macro", Role::Function},  {"constant.builtin", Role::Constant},
      {"variable.builtin", Role::Constant}, {"property", Role::Property},       {"variable", Role::Plain},
      {"variable.parameter", Role::Plain}, {"punctuation.bracket", Role::Plain}, {"operator", Role::Plain},
      {"embedded", Role::Plain},           {"tag", Role::Keyword},              {"attribute", Role::Constant},
  };
  for (const auto& [name, role] : cases) EXPECT_EQ(role_of(name), role) << name;
}

}  // namespace
}  // namespace tarnwick_kb::highlight
