// The floor's parser against bash itself. Each case is a command line without
// any command substitution; bash reads it with every builtin but printf and
// return disabled, brace expansion and globbing off and PATH on an empty
// folder, so every simple command ends in command_not_found_handle, which
// prints the words bash would pass instead of running anything. Pipelines
// are left out: their members run at once and print in any order.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <tarnwick_core/safety/policy_floor.hpp>
#include <platform/process.hpp>

namespace pf = tarnwick_core::policy_floor;
namespace fs = std::filesystem;

namespace {

constexpr const char* HOME = "/Users/a";

const std::vector<std::string> CASES = {
    "rm -rf ~/x",
    "rm -rf ~",
    "rm -rf ~;ls ~&&x ~;(z ~)",
    "echo \"$HOME/a b\"",
    "ls ${HOME}/x $HOME",
    "echo a#b # c",
    "echo 'it''s'",
    "echo '' \"\"",
    "(cd src && make)",
    "ec\\\nho hi",
    "echo a\\ b \\$x",
    "echo \"\\\"\\$\\\\\\`\\a\"",
    "ls ~nosuchuser_h7 a~b",
    "a&&b;c;d",
    "ls 2>/dev/null >&2",
    "cat <<EOF\nline one\n$x\nEOF\nls after",
    "cat <<-END\n\tbody\n\tEND\nls",
    "cat <<'E O'\nx\nE O\n",
    "cat <<A <<B\na\nA\nb\nB\nwc",
    "x=1 make -j4 all",
    "git commit -m 'fix: a \"b\" c'",
    "rm -rf $DIR/build",
    "echo pre${X}post",
    "echo a\"b\"'c'd",
    "find . -name '*.o' -print",
    "grep -e 'a|b' file",
    "ls\tx\ty",
    "echo ñandú 'ü'",
    "a && b ; c",
    "x >out.txt y",
    "x 2>&1 y 3<&0 z",
    "echo 'multi\nline'",
    "echo \"tab\there\"",
    "cmd --opt=\"v w\" -- 'z'",
    "echo $1 $@ x",
    "echo \"a\\\nb\"",
    "echo ~/a:~/b",
    "git push origin HEAD:refs/heads/master",
    "echo {a,b} [x]",
    "tr -d '\\n' < in.txt",
    "echo $'a\\tb\\x41\\101\\cA\\'q' $\"dq\"",
    "echo \"$'x'\" $'\\x' $'\\q'",
    "cat <<E'O'F\n$x\nEOF\nls",
    "cat <<\\EOF\n`x`\nEOF\nwc",
    "cat <<EOF\n\\$x \\`y\\`\nEOF\nls",
};

/// The words bash passes for each simple command of `text`.
std::vector<std::vector<std::string>> bash_words(const std::string& text, const fs::path& dir) {
  fs::path script = dir / "case.sh";
  {
    std::ofstream out(script, std::ios::binary);
    out << "exec 9>words\n"
        << "command_not_found_handle() { printf '%s\\037' \"$@\" >&9; printf '\\036' >&9; return 0; }\n"
        << "set -f +B\n"
        << "for b in $(compgen -b); do case $b in printf|return|enable) ;; *) enable -n \"$b\" ;; esac; done\n"
        << "enable -n enable\n"
        << text << "\n";
  }
  platform::process::Command bash;
  bash.argv = {"/bin/bash", "--norc", "--noprofile", script.string()};
  bash.cwd = dir;
  bash.clear_env = true;
  bash.env_set = {{"HOME", HOME}, {"PATH", (dir / "empty").string()}};
  bash.timeout = std::chrono::seconds(20);
  auto result = platform::process::run(bash);
  EXPECT_TRUE(result.has_value());
  if (!result) return {};
  EXPECT_EQ(result->err, "") << text;
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> words;
  std::string word;
  std::ifstream in(dir / "words", std::ios::binary);
  std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char c : printed) {
    if (c == '\037') {
      words.push_back(std::move(word));
      word.clear();
    } else if (c == '\036') {
      commands.push_back(std::move(words));
      words.clear();
    } else {
      word += c;
    }
  }
  return commands;
}

/// The parser's words as bash would pass them: an unquoted expansion that
/// gives nothing (a dynamic, empty word) is no word at all in bash, and
/// leading assignments go to the environment, not to the arguments.
std::vector<std::vector<std::string>> parser_words(const std::string& text) {
  auto parsed = pf::parse(text, std::string(HOME));
  EXPECT_TRUE(parsed.has_value()) << text;
  std::vector<std::vector<std::string>> out;
  if (!parsed) return out;
  for (const pf::Command& command : *parsed) {
    std::vector<std::string> words;
    for (const pf::Word& word : command) {
      bool assignment = words.empty() && word.text.find('=') != std::string::npos &&
                        word.text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789") ==
                            word.text.find('=');
      if (!(word.dynamic && word.text.empty()) && !assignment) words.push_back(word.text);
    }
    if (!words.empty()) out.push_back(std::move(words));
  }
  return out;
}

TEST(FloorParserVsBash, SameWords) {
  char tmpl[] = "/tmp/tw-floor-bash-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  fs::create_directory(dir / "empty");
  std::ofstream(dir / "in.txt") << "input\n";
  for (const std::string& text : CASES) EXPECT_EQ(parser_words(text), bash_words(text, dir)) << text;
  fs::remove_all(dir);
}

}  // namespace
