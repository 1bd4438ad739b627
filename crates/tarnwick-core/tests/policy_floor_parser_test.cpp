// The safety floor's shell parser against the cases its rules depend on.

#include <gtest/gtest.h>

#include <tarnwick_core/safety/policy_floor.hpp>

namespace pf = tarnwick_core::policy_floor;

namespace {

using Words = std::vector<pf::Word>;

// A dynamic word has a part that is known only when the command runs. Its text keeps just the
// literal parts, so "$DIR/build" is expected as "/build" marked dynamic.
pf::Word w(std::string text, bool dynamic = false) { return {std::move(text), dynamic}; }

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores. An empty home means that the home folder is not known, and "~/x" then gives "/x"
// marked dynamic.
struct ParseCase {
  const char* name;
  std::string text;
  std::optional<std::string> home;
  std::vector<Words> commands;
};

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesTheCommands) {
  const ParseCase& c = GetParam();
  auto got = pf::parse(c.text, c.home);
  // Fatal, because the value may not be read from a failed parse.
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, c.commands);
}

const std::optional<std::string> HOME = "/Users/a";

// Commands inside a substitution are listed before the command that uses them, as in "echo $(rm
// -rf /) done", where rm comes first. Redirections and their targets vanish, but substitutions in
// a here-document's body count unless its delimiter is quoted. In the escaped backquotes one level
// of backslashes is removed first, which leaves "a `b`", so b precedes a. A here-document with no
// line after it is accepted, while one whose body has begun must be closed.
INSTANTIATE_TEST_SUITE_P(
    Parser, ParseTable,
    testing::Values(
        ParseCase{"tilde_home", "rm -rf ~/x", HOME, {{w("rm"), w("-rf"), w("/Users/a/x")}}},
        ParseCase{"tilde_no_home", "rm -rf ~/x", std::nullopt, {{w("rm"), w("-rf"), w("/x", true)}}},
        ParseCase{"home_in_quotes", "echo \"$HOME/a b\"", HOME, {{w("echo"), w("/Users/a/a b")}}},
        ParseCase{"braced_home", "ls ${HOME}/x", HOME, {{w("ls"), w("/Users/a/x")}}},
        ParseCase{"braced_default_is_dynamic", "ls ${HOME:-/x}", HOME, {{w("ls"), w("", true)}}},
        ParseCase{"variable", "rm -rf $DIR/build", HOME, {{w("rm"), w("-rf"), w("/build", true)}}},
        ParseCase{"special_parameter", "echo $1$?x", HOME, {{w("echo"), w("x", true)}}},
        ParseCase{"lone_dollar", "echo $ a$", HOME, {{w("echo"), w("$"), w("a$")}}},
        ParseCase{"substitution_first", "echo $(rm -rf /) done", HOME,
                  {{w("rm"), w("-rf"), w("/")}, {w("echo"), w("", true), w("done")}}},
        ParseCase{"backquotes", "a=`date`; b", HOME, {{w("date")}, {w("a=", true)}, {w("b")}}},
        ParseCase{"heredoc", "cat <<EOF > out.txt\nline one\n$(rm -rf /)\nEOF\n", HOME,
                  {{w("cat")}, {w("rm"), w("-rf"), w("/")}}},
        ParseCase{"heredoc_quoted_body", "cat <<'EOF'\n$(rm -rf /)\nEOF\n", HOME, {{w("cat")}}},
        ParseCase{"braced_operator_words", "echo ${x:-$(a)} ${y#`b`}", HOME,
                  {{w("a")}, {w("b")}, {w("echo"), w("", true), w("", true)}}},
        ParseCase{"process_substitution", "diff <(a) >(b) c", HOME,
                  {{w("a")}, {w("b")}, {w("diff"), w("", true), w("", true), w("c")}}},
        ParseCase{"escaped_backquotes", "echo `a \\`b\\``", HOME, {{w("b")}, {w("a"), w("", true)}, {w("echo"), w("", true)}}},
        ParseCase{"ansi_c", "echo $'a\\tb\\x41\\101\\u00e9' $\"q\"", HOME, {{w("echo"), w("a\tbAAé"), w("q")}}},
        ParseCase{"heredoc_strip_tabs", "cat <<-END\n\tbody\n\t\tEND\nls", HOME, {{w("cat")}, {w("ls")}}},
        ParseCase{"heredoc_quoted_delimiter", "cat <<'E O'\nx\nE O\n", HOME, {{w("cat")}}},
        ParseCase{"redirections_dropped", "ls 2>/dev/null >&2", HOME, {{w("ls")}}},
        ParseCase{"here_string", "cat <<< word x", HOME, {{w("cat"), w("x")}}},
        ParseCase{"comment", "echo a#b # c", HOME, {{w("echo"), w("a#b")}}},
        ParseCase{"adjacent_quotes", "echo 'it''s'", HOME, {{w("echo"), w("its")}}},
        ParseCase{"empty_quotes", "echo '' \"\"", HOME, {{w("echo"), w(""), w("")}}},
        ParseCase{"arithmetic", "x=$((1+2))", HOME, {{w("x=", true)}}},
        ParseCase{"subshell", "(cd src && make)", HOME, {{w("cd"), w("src")}, {w("make")}}},
        ParseCase{"continuation", "ec\\\nho hi", HOME, {{w("echo"), w("hi")}}},
        ParseCase{"escapes", "echo a\\ b \\$x", HOME, {{w("echo"), w("a b"), w("$x")}}},
        ParseCase{"double_quote_escapes", "echo \"\\\"\\$\\\\\\`\\a\"", HOME, {{w("echo"), w("\"$\\`\\a")}}},
        ParseCase{"tilde_user_literal", "ls ~user a~b", HOME, {{w("ls"), w("~user"), w("a~b")}}},
        ParseCase{"operators", "a&&b||c;d|e&", HOME, {{w("a")}, {w("b")}, {w("c")}, {w("d")}, {w("e")}}},
        ParseCase{"stray_paren", "a ) b", HOME, {{w("a")}, {w("b")}}},
        ParseCase{"empty", "", HOME, {}},
        ParseCase{"spaces", "  \t ", HOME, {}},
        ParseCase{"pending_heredoc_at_end", "cat <<EOF", HOME, {{w("cat")}}},
        ParseCase{"unicode", "echo ñandú 'ü'", HOME, {{w("echo"), w("ñandú"), w("ü")}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  // Compared as a whole, so a change to the parser's wording has to be made here too.
  std::string message;
};

class ParseErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, FailWithTheFixedMessage) {
  auto got = pf::parse(GetParam().text, HOME);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), GetParam().message);
}

// The backquote between single quotes still ends its substitution, which leaves "echo '" inside
// and so an unclosed quote. With "<<-" only leading tabs are stripped, so "  END" with spaces does
// not close the document. For 15000 unclosed openings the depth is reported, not the missing end,
// so the parser has to stop on the way down.
INSTANTIATE_TEST_SUITE_P(
    Parser, ParseErrors,
    testing::Values(ErrorCase{"single", "echo 'x", "the command has an unclosed ' quote"},
                    ErrorCase{"double", "echo \"x", "the command has an unclosed \" quote"},
                    ErrorCase{"brace", "echo ${x", "the command has an unclosed } quote"},
                    ErrorCase{"dollar_paren", "echo $(ls", "the command has an unclosed substitution"},
                    ErrorCase{"backquote", "echo `ls", "the command has an unclosed substitution"},
                    ErrorCase{"backquote_quoted_inside", "echo `echo '`'`", "the command has an unclosed ' quote"},
                    ErrorCase{"braced_substitution", "echo ${x:-$(ls}", "the command has an unclosed substitution"},
                    ErrorCase{"heredoc_body_substitution", "cat <<EOF\n$(ls\nEOF\n", "the command has an unclosed substitution"},
                    ErrorCase{"braces_15000", "echo " + repeat("${x:-", 15000) + repeat("}", 15000),
                              "the command nests substitutions too deeply to check"},
                    ErrorCase{"heredoc", "cat <<EOF > out.txt\nbody\n", "the here-document EOF is not closed"},
                    ErrorCase{"heredoc_spaces", "cat <<-END\n  END\n", "the here-document END is not closed"},
                    ErrorCase{"nested_quote", "echo $(echo 'x)", "the command has an unclosed ' quote"},
                    // Nested far enough to overflow the stack of a reader that recurses without bound.
                    ErrorCase{"dollar_15000", "echo " + repeat("$(", 15000) + repeat(")", 15000),
                              "the command nests substitutions too deeply to check"},
                    ErrorCase{"unclosed_15000", repeat("$(", 15000), "the command nests substitutions too deeply to check"}),
    [](const auto& info) { return std::string(info.param.name); });

// Up to the bound, substitutions of every form nest inside each other (and
// inside double quotes); one more is refused.
TEST(ParseNesting, IsBoundedWhateverTheForm) {
  struct Form {
    const char* name;
    std::string open, close;
    // Both "${" and "$(" count towards the bound, so a level of the braced form uses up two.
    int per_level = 1;  ///< substitutions and expansions each level opens
  };
  // Backquotes nest only with escapes that double at every level, so they
  // are not among these forms.
  for (const Form& f : {Form{"dollar", "$(", ")"}, Form{"quoted", "\"$(echo ", ")\""},
                        Form{"braced", "${x:-$(echo ", ")}", 2}, Form{"process", "<(echo ", ")"}}) {
    // The division rounds down, and one level more is past the bound for either form: with two per
    // level, 2 * (MAX_NESTING / 2 + 1) is greater than MAX_NESTING.
    int levels = pf::MAX_NESTING / f.per_level;
    // For the form "$(" and n = 2 this gives "ls $($(x))".
    auto nest = [&](int n) { return "ls " + repeat(f.open, n) + "x" + repeat(f.close, n); };
    auto within = pf::parse(nest(levels), HOME);
    ASSERT_TRUE(within.has_value()) << f.name << ": " << within.error();
    // Holds for all the forms: "x" is the only word of the innermost command in the first and the
    // last argument of echo in the others.
    EXPECT_EQ(within->front().back(), w("x")) << f.name;  // the innermost command comes first
    auto past = pf::parse(nest(levels + 1), HOME);
    ASSERT_FALSE(past.has_value()) << f.name;
    EXPECT_EQ(past.error(), "the command nests substitutions too deeply to check") << f.name;
  }
  // Substitutions one after another are not nested, however many.
  std::string flat;
  // Depth has to fall again when a substitution closes; a counter that only grew would refuse this
  // line.
  for (int i = 0; i < 1000; ++i) flat += "$(a) ";
  auto got = pf::parse("echo " + flat, HOME);
  ASSERT_TRUE(got.has_value()) << got.error();
  // One command for each of the 1000 substitutions, and the echo itself.
  EXPECT_EQ(got->size(), 1001u);
}

}  // namespace
