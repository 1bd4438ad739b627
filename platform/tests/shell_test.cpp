#include <platform/shell.hpp>

#include <platform/process.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

struct Case {
  const char* name;
  std::string_view text;
  std::string_view quoted;
};

const Case CASES[] = {
    {"empty", ""sv, "''"sv},
    {"plain word", "main"sv, "'main'"sv},
    {"single quote", "it's"sv, "'it'\\''s'"sv},
    {"only a quote", "'"sv, "''\\'''"sv},
    {"space", "a b"sv, "'a b'"sv},
    {"spaces and a tab", "a  b\tc"sv, "'a  b\tc'"sv},
    {"newline", "one\ntwo"sv, "'one\ntwo'"sv},
    {"shell signs", "$HOME `x` \"y\" \\z *"sv, "'$HOME `x` \"y\" \\z *'"sv},
    {"non-ascii", "ñandú €"sv, "'ñandú €'"sv},
    {"not utf-8", "\xFF\xFE"sv, "'\xFF\xFE'"sv},
};

TEST(ShellQuote, Table) {
  for (const Case& c : CASES) EXPECT_EQ(platform::shell::quote(c.text), c.quoted) << c.name;
}

// What a real shell hands the program must be the very bytes that were
// quoted: each word is printed between markers by `printf`. The words are
// ones a shell would otherwise expand, split or take as an option.
TEST(ShellQuote, RealShellReceivesEachWordByteExact) {
  std::string all_bytes;
  for (int b = 1; b < 256; ++b) all_bytes += static_cast<char>(b);
  const std::string words[] = {"",      "it's", "'''", "a b", "line\nbreak", "\t",       "$HOME",  "`id`",
                               "$(id)", "\"q\"", "\\",  "-n",  "*",           "ñandú", "\xFF\xFE", all_bytes};
  std::string script = "printf '<%s>'";
  std::string want;
  for (const std::string& w : words) {
    script += " " + platform::shell::quote(w);
    want += "<" + w + ">";
  }
  platform::process::Command cmd;
  cmd.argv = {"sh", "-c", script};
  cmd.timeout = std::chrono::seconds(10);
  auto out = platform::process::run(cmd);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_TRUE(out->ok()) << out->err;
  EXPECT_EQ(out->out, want);
}

}  // namespace
