// The danger classifier against its first, plain form: generated command
// lines built from the words, operators, quotes and characters its rules look
// at, and dialogs around them (the danger hook's own question included), must
// get exactly the same verdict from both. The reference calls no code of the
// library. TW_DANGER_CASES raises the number of generated lines for a longer
// local run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include <tarnwick_core/safety/danger.hpp>
#include "danger_reference.hpp"

namespace dg = tarnwick_core::danger;

namespace {

// The roots differ in how they split into components: a trailing slash must change nothing, while
// "/" and the empty path have no components, so the reference places every absolute path inside
// them.
const std::vector<std::filesystem::path> ROOTS = {"/work/tree", "/work/tree/", "/", "relative/root", ""};

// Pieces a line is glued from; some end a word, some open a quote, some are
// only part of a word.
const std::vector<std::string> PIECES = {
    // programs and prefixes
    "ls", "LS", "git", "GIT", "Git", "npm", "pnpm", "yarn", "bun", "cargo", "go", "uv", "pip", "pip3", "make",
    "just", "mvn", "pytest", "gradle", "./gradlew", "find", "cd", "pushd", "popd", "rm", "RM", "sudo", "docker",
    "kubectl", "kill", "chmod", "mkfs.ext4", "mkfs", "python", "python3", "python3.12", "python3x", "node", "sh",
    "bash", "eval", "exec", "source", ".", "env", "ENV", "time", "nice", "nohup", "xargs", "command", "builtin",
    "timeout", "/usr/bin/env", "/bin/rm", "npx", "uvx", "bunx", "pnpx", "pipx", "at", "tmux", "watch", "crontab",
    "systemd-run", "nc", "curl", "wget", "/usr/bin/curl", "Curl", "cat", "echo", "grep", "rg", "sed", "tsc",
    "run.sh", "deploy.py", "x.MJS", "a.ts", "b.rb", "c.pl", "y.js",
    // git subcommands and arguments
    "status", "diff", "log", "push", "pull", "reset", "--hard", "--merge", "--keep", "clean", "gc", "prune",
    "submodule", "update-ref", "filter-branch", "tag", "-d", "--delete", "branch", "-D", "-f", "--force",
    "reflog", "expire", "delete", "remote", "add", "set-url", "remove", "rename", "worktree", "config", "--get",
    "--list", "-l", "list", "get", "stash", "drop", "clear", "restore", "switch", "-c", "checkout", "-b", "-C",
    "--git-dir", "--work-tree", "--namespace", "commit", "-m", "-am", "--message", "-F", "HEAD~1", "main",
    // package managers
    "install", "i", "t", "ci", "test", "start", "exec", "EXEC", "x", "dlx", "login", "publish", "adduser", "why",
    "info", "outdated", "build", "check", "clippy", "nextest", "generate", "-r", "--requirement", "-e",
    "--editable", "requirements.txt", "left-pad", "x@latest", "-v", "-V", "-h", "--help", "--version", "--eval",
    "--print", "-p", "-exec", "-delete", "-name", "-ok",
    // paths and assignments
    "src", "src/main.rs", "/work/tree", "/work/tree/src", "/work/treehouse", "/tmp/x", "/", "//", "/dev/null",
    "../x", "..", "a/../b", "~", "~/x", "~user", ".git", ".GIT/hooks", ".gitignore", ".Claude", ".tarnwick/x",
    ".husky", "x/.codex/y", "-o/tmp/x", "-t/tmp", "-I.git", "--dir=.claude/x", "--out=/etc/x", "A=1", "CDPATH=/",
    "cdpath=x", "Cd_Path=1", "1A=2", "=x", "_x=y", "-", "+x", "+", "-x", "--", "*", "*.sh", "?", "[a]", "a*b",
    // words of other rules
    "drop", "DROP", "Drop_it", "truncate", "TRUNCATE", "trunc", "dropped", "database", "tokenx", "Token",
    "secret", "API KEY", ".env", "clave",
    // operators and separators
    " ", " ", " ", " ", "  ", "\t", "\n", ";", ";;", "&", "&&", "|", "||", "(", ")", "<", ">", ">>", ">&", "2>",
    "<<<", "<<", "&>", ">|", "{", "}", "{a,b}", "#", "=", "$", "$x", "${x}", "$HOME", "$(", "`", "<(", ">(",
    // quotes and escapes
    "'", "\"", "'rm x'", "\"ls a\"", "'a b'", "\"x  y\"", "''", "\"\"", "\\", "\\\n", "\\ ", "\\'", "\\\"",
    "'echo \"rm x\"'", "\"echo 'git push'\"", "'  '", "\"\t\"", "'a\nb'", "\"sudo ls\"", "'cd ..'",
    "'npm test'", "\"x \\\" y\"",
    // other characters, Unicode white space, case and invalid bytes
    "\xc2\xa0", "\xe2\x80\xa8", "\xe3\x80\x80", "\xc2\x85", "\xe2\x80\x8b", "\xe2\x84\xaa" "ill",
    "\xc4\xb0", "\xc3\x91", "\xc3\xb1", "\xe1\xba\x9e", "\xff", "\xe2\x80", "\xc3", "\xf0\x9f\x98\x80",
    "r\xc3\xa9", "Gi\xe2\x84\xaa",
    // over-long forms of ASCII characters, which the lexer reads as those characters
    "\xc0\xa6", "\xc0\xa7", "\xc0\xa2", "\xc1\x9c", "\xc0\x8a", "\xc0\xa0", "\xc1\xbb", "\xc0\xbc",
    "\xe0\x80\xbb", "\xc1\x81", "\xc0\xa4", "\xc0\xa8", "\xf0\x80\x80\xbe", "\xc0\xae\xc0\xae",
    "\xce\xa3", "\r", "\v", "\f", "%", "@", "!", ":", ",", "0", "10",
};

// Repeated entries raise the odds of git, which has the most rules of its own. Entries that
// contain spaces add several words at once.
const std::vector<std::string> PROGRAMS = {
    "git", "git", "git", "git -C sub", "npm", "pnpm", "yarn", "bun", "cargo", "go", "uv", "pip", "pip3", "make",
    "./gradlew", "find", "cd", "pushd", "env", "timeout 5", "A=1", "ls", "echo", "cat", "grep -rn",
    "nice -n 5 git", "xargs", "npx", "tmux", "rg", "sed -n",
};

/// Free pieces glued with or without a space.
std::string scramble(std::mt19937& rng) {
  // The bounds of these distributions are inclusive, hence the minus one.
  std::uniform_int_distribution<size_t> pick(0, PIECES.size() - 1);
  std::uniform_int_distribution<int> count(1, 12);
  std::uniform_int_distribution<int> glue(0, 3);
  std::string line;
  int n = count(rng);
  for (int i = 0; i < n; ++i) {
    // A space is added three times out of four. Otherwise two pieces fuse into one word, so "r"
    // rules meet names with something stuck to them, such as "src" and "rm" giving "srcrm".
    if (i > 0 && glue(rng) != 0) line += ' ';
    line += PIECES[pick(rng)];
  }
  return line;
}

/// Simple commands (a program and its arguments) joined by operators.
std::string commands(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> program(0, PROGRAMS.size() - 1);
  std::uniform_int_distribution<size_t> piece(0, PIECES.size() - 1);
  std::uniform_int_distribution<int> args(0, 5);
  std::uniform_int_distribution<int> more(0, 2);
  // The upper bound of join below is the last index of this array, so the two have to change
  // together.
  const char* const joins[] = {" && ", "; ", " | ", "\n", " || ", " & "};
  std::uniform_int_distribution<size_t> join(0, 5);
  std::string line;
  // Each round has a one in three chance of being followed by another, so a line holds at least
  // one command and one and a half on average.
  do {
    if (!line.empty()) line += joins[join(rng)];
    line += PROGRAMS[program(rng)];
    for (int n = args(rng); n > 0; --n) line += ' ' + PIECES[piece(rng)];
  } while (more(rng) == 0);
  return line;
}

// Scrambled pieces stress the lexer, while well-formed commands get far enough to reach the rules
// behind it. An even choice gives both their share.
std::string generate(std::mt19937& rng) {
  return rng() % 2 ? scramble(rng) : commands(rng);
}

// The reason's text is part of the result, so two verdicts that refuse a line for different
// reasons count as a mismatch.
std::string show(const dg::DangerVerdict& v) {
  using Kind = dg::DangerVerdict::Kind;
  return v.kind == Kind::Reason ? "Reason(" + v.reason + ")" : v.kind == Kind::Safe ? "Safe" : "RunsProjectCode";
}

// Without the variable there are 20000 cases. The two dialog tests take a tenth of the number:
// 200000 gives them 20000 each. Text that is not a number reads as 0.
size_t case_count() {
  const char* env = std::getenv("TW_DANGER_CASES");
  return env ? std::strtoull(env, nullptr, 10) : 20000;
}

TEST(DangerDifferential, CommandsGetTheReferenceVerdict) {
  // The fixed seed makes a run repeatable, so a mismatch comes back at the same case.
  std::mt19937 rng(20261217);
  size_t cases = case_count();
  for (size_t i = 0; i < cases; ++i) {
    std::string line = generate(rng);
    // The roots take turns with the case number, independent of the random stream.
    const auto& root = ROOTS[i % ROOTS.size()];
    auto got = dg::classify_command(line, root);
    auto want = danger_reference::classify_command(line, root);
    // Stops at the first mismatch. PrintToString escapes control and invalid bytes, so the failing
    // line can be copied from the output.
    ASSERT_EQ(show(got), show(want)) << "command: " << testing::PrintToString(line) << " root " << root;
    // classify_command starts at depth 0. Depth 1 still allows nested checks, while at depth 3 a
    // word with a space inside is refused instead of checked again. Calling command_check directly
    // also covers lines that classify_command refuses early for a secret.
    for (int depth : {1, 3}) {
      ASSERT_EQ(dg::command_check(line, root, depth), danger_reference::command_check(line, root, depth))
          << "command: " << testing::PrintToString(line) << " depth " << depth;
    }
  }
}

TEST(DangerDifferential, DialogsGetTheReferenceVerdict) {
  std::mt19937 rng(7);
  // Each dialog draws up to four generated texts, so a tenth of the cases is enough work.
  size_t cases = case_count() / 10;
  for (size_t i = 0; i < cases; ++i) {
    tarnwick_core::pane_dialog::Dialog d;
    // The remainders below use 3, 4, 5 and 7, which share no factor, so the combinations of
    // question, path, command, one-time option and kind all come up within 420 cases.
    d.question = i % 3 == 0 ? "Do you want to proceed?" : generate(rng);
    // In every fifth case no option is one-time, which a permission request must be refused for.
    d.options = {{"1", "Yes", i % 5 != 0}, {"2", "No", false}};
    // Every fourth case has no command. Odd cases get a second line, which makes the classifier
    // try the joined forms as well.
    if (i % 4 != 0) d.command = generate(rng) + (i % 2 ? "\n" + generate(rng) : "");
    if (i % 3 == 1) d.path = generate(rng);
    d.kind = i % 7 == 0 ? tarnwick_core::pane_dialog::DialogKind::Question : tarnwick_core::pane_dialog::DialogKind::Permission;
    ASSERT_EQ(show(dg::classify(d, "/work/tree")), show(danger_reference::classify(d, "/work/tree")))
        << "dialog: " << testing::PrintToString(d.question) << " / "
        << testing::PrintToString(d.command.value_or("-")) << " / " << testing::PrintToString(d.path.value_or("-"));
  }
}

// Texts around the danger hook's own question: the question line, what
// follows it, and the project-code line in the forms a pane may show it.
const std::vector<std::string> HOOK_BEFORE = {"", "Bash command\n", "\xe2\x94\x82 ", "Tarnwick: x\n", "npm test\n\n"};
// The endings decide whether a line end follows the question, which the reference requires, and
// whether other text stands between the two.
const std::vector<std::string> HOOK_AFTER = {"", "\n", "\r\n", " \xe2\x94\x82\n", "x\n", "\n\n"};
// Forms that differ only in white space or box characters must be accepted. The others change a
// letter's case, leave a part out, or add text. Even a correct body is refused after the
// "Tarnwick: x" opening above, since the mark then occurs twice.
const std::vector<std::string> HOOK_BODY = {
    "Tarnwick: runs project code [settings]",
    "\xe2\x94\x82 Tarnwick: runs project code [settings] \xe2\x94\x82",
    "Tarnwick:runs project code[settings]",
    "  Tarnwick: runs project\n  code [settings]\n",
    "T a r n w i c k : runs project code [settings]",
    "\xe3\x80\x80Tarnwick: runs\xc2\xa0project code [settings]",
    "Tarnwick: runs project code [settings]\nTarnwick:",
    "Tarnwick: runs project code [settings]\nDo you want to proceed?",
    "Tarnwick: runs project code",
    "tarnwick: runs project code [settings]",
    "Tarnwick: Tarnwick: runs project code [settings]",
    "Tarnwick: file deletion",
    "",
};

TEST(DangerDifferential, SafetyHookDialogsGetTheReferenceVerdict) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> before(0, HOOK_BEFORE.size() - 1), after(0, HOOK_AFTER.size() - 1),
      body(0, HOOK_BODY.size() - 1);
  size_t cases = case_count() / 10;
  // Counts each verdict, so that the end of the test can tell whether the generated dialogs
  // reached both outcomes.
  std::map<std::string, int> seen;
  for (size_t i = 0; i < cases; ++i) {
    tarnwick_core::pane_dialog::Dialog d;
    // The middle text has to equal the reference's HOOK_QUESTION to the letter; otherwise none of
    // these dialogs would take the hook's path.
    d.question = HOOK_BEFORE[before(rng)] + "Hook PreToolUse:Bash requires confirmation" + HOOK_AFTER[after(rng)] +
             HOOK_BODY[body(rng)];
    // Text after the body normally spoils an otherwise correct question.
    if (i % 5 == 0) d.question += " " + generate(rng);
    d.options = {{"1", "Yes", i % 6 != 0}, {"2", "No", false}};
    // Two of three commands are plain "npm test", which raises no reason of its own, so that the
    // verdict is left to the question.
    if (i % 4 != 0) d.command = i % 3 ? std::string("npm test") : generate(rng);
    if (i % 7 == 1) d.path = i % 2 ? std::string("src/main.rs") : generate(rng);
    d.kind = i % 9 == 0 ? tarnwick_core::pane_dialog::DialogKind::Question : tarnwick_core::pane_dialog::DialogKind::Permission;
    // Kept in a variable because it is both the expected value and the key that is counted.
    std::string want = show(danger_reference::classify(d, "/work/tree"));
    ASSERT_EQ(show(dg::classify(d, "/work/tree")), want)
        << "dialog: " << testing::PrintToString(d.question) << " / "
        << testing::PrintToString(d.command.value_or("-")) << " / " << testing::PrintToString(d.path.value_or("-"));
    ++seen[want];
  }
  // Both ways through the question were taken.
  EXPECT_GT(seen["Reason(the safety hook asked the user)"], 0);
  // Each question here contains the hook's text, so this verdict can only come from one that was
  // accepted as the project-code question. A verdict never seen reads as 0 and fails.
  EXPECT_GT(seen["RunsProjectCode"], 0);
}

TEST(DangerDifferential, HelpersAgreeOnPieces) {
  for (const std::string& a : PIECES) {
    // Each piece is tried alone, after "/x", after a folder and doubled. For "rm" that gives "rm",
    // "/xrm", "src/rm" and "rmrm"; the first and third have the name rm, the others do not.
    for (const std::string& b : {std::string(), std::string("/x"), std::string("src/"), a}) {
      std::string word = b + a;
      EXPECT_EQ(dg::named_reason(word), danger_reference::named_reason(word)) << word;
      EXPECT_EQ(dg::in_control_dir(word), danger_reference::in_control_dir(word)) << word;
      EXPECT_EQ(dg::leaves_worktree(word, "/work/tree"), danger_reference::leaves_worktree(word, "/work/tree"))
          << word;
      EXPECT_EQ(dg::mentions_secret(word), danger_reference::mentions_secret(word)) << word;
      // With the empty b the list holds an empty word in the middle, which the list helpers have
      // to handle alike.
      std::vector<std::string> words = {a, b, word};
      EXPECT_EQ(dg::strip_prefixes(words), danger_reference::strip_prefixes(words)) << word;
      EXPECT_EQ(dg::reads_config(words), danger_reference::reads_config(words)) << word;
      EXPECT_EQ(dg::pip_downloads(words), danger_reference::pip_downloads(words)) << word;
    }
  }
}

}  // namespace
