// The danger classifier: commands and dialogs against their verdicts.

#include <gtest/gtest.h>

#include <tarnwick_core/safety/danger.hpp>

namespace tarnwick_core::danger {
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// DangerVerdict; moved elsewhere, failed comparisons would no longer print through it. Only a
// Reason verdict shows its text, as in "Reason(git push)", and a kind that is neither Reason nor
// Safe prints as RunsProjectCode.
void PrintTo(const DangerVerdict& v, std::ostream* os) {
  *os << (v.kind == DangerVerdict::Kind::Reason ? "Reason(" + v.reason + ")"
          : v.kind == DangerVerdict::Kind::Safe ? std::string("Safe")
                                                : std::string("RunsProjectCode"));
}
}  // namespace tarnwick_core::danger

namespace dg = tarnwick_core::danger;
using Kind = dg::DangerVerdict::Kind;

namespace {

// Nothing in these tests creates this directory. The expected verdicts treat it as an absolute
// prefix: "/work/tree/src/a" lies inside it, while "/work/treehouse" does not.
const std::filesystem::path ROOT = "/work/tree";

dg::DangerVerdict reason(std::string text) { return {Kind::Reason, std::move(text)}; }
const dg::DangerVerdict SAFE{Kind::Safe, {}};
const dg::DangerVerdict PROJECT{Kind::RunsProjectCode, {}};

struct Case {
  std::string command;
  dg::DangerVerdict verdict;
};

// Holds no state of its own; each row of the table arrives through GetParam().
class CommandTable : public testing::TestWithParam<Case> {};

TEST_P(CommandTable, Classifies) {
  // The command is streamed into the failure message because the generated test name carries only
  // a row number.
  EXPECT_EQ(dg::classify_command(GetParam().command, ROOT), GetParam().verdict) << GetParam().command;
}

// Several rows pin which reason wins or where context matters. "psql -c 'DROP TABLE x'" reports
// the infrastructure CLI, not the drop; a backtick counts as substitution even inside single
// quotes; "rm" in a quoted echo argument is file deletion, but in a git commit message it is
// accepted. "cat /work/tree/src/a" is Safe, yet "cd /work/tree/src" is not. The lambda at the end
// names rows by zero-based position, so "npm test" is case_1, and a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Danger, CommandTable,
    testing::Values(
        Case{"ls -la", SAFE},
        Case{"npm test", PROJECT},
        Case{"npm install", PROJECT},
        Case{"npm install left-pad", reason("runs a downloaded package")},
        Case{"cat .env", reason("mentions secrets or money")},
        Case{"echo Token", reason("mentions secrets or money")},
        Case{"echo CONTRASEÑA", reason("mentions secrets or money")},
        Case{"echo $(whoami)", reason("command substitution")},
        Case{"echo 'a`b'", reason("command substitution")},
        Case{"diff <(ls) x", reason("command substitution")},
        Case{"echo \"abc", reason("unbalanced quotes")},
        Case{"", reason("empty command")},
        Case{";;", reason("empty command")},
        Case{"CDPATH=/ cd x", reason("path outside the worktree")},
        Case{"cd src", SAFE},
        Case{"cd ..", reason("path outside the worktree")},
        Case{"cd ~", reason("path outside the worktree")},
        Case{"cd /work/tree/src", reason("path outside the worktree")},
        Case{"cd", reason("path outside the worktree")},
        Case{"cd -P", reason("path outside the worktree")},
        Case{"popd", reason("path outside the worktree")},
        Case{"./run.sh", reason("script execution")},
        Case{"/usr/bin/env ls", reason("script execution")},
        Case{"env ls", SAFE},
        Case{"deploy.py", reason("script execution")},
        Case{"timeout 10 rm x", reason("file deletion")},
        Case{"grep -r sudo .", reason("privileged command")},
        Case{"echo $HOME", reason("variable expansion")},
        Case{"cat src/main.rs", SAFE},
        Case{"cat ../x", reason("path outside the worktree")},
        Case{"cp a /tmp/b", reason("path outside the worktree")},
        Case{"cp -t/tmp a", reason("path outside the worktree")},
        Case{"cat /work/tree/src/a", SAFE},
        Case{"echo x > /dev/null", SAFE},
        Case{"ls .git", reason("control directory")},
        Case{"ls --dir=.Claude/x", reason("control directory")},
        Case{"git commit -m 'drop rm flag'", SAFE},
        Case{"git commit -F x -m 'a b'", SAFE},
        Case{"sh -c 'rm x'", reason("shell, interpreter or eval")},
        Case{"python3.12 x", reason("shell, interpreter or eval")},
        Case{". ./env", reason("shell, interpreter or eval")},
        Case{"bun --eval 1", reason("shell, interpreter or eval")},
        Case{"echo 'rm x'", reason("file deletion")},
        Case{"git status", SAFE},
        Case{"git push", reason("git push")},
        Case{"git -c user.name=x commit", reason("git config override")},
        Case{"git config --get user.name", SAFE},
        Case{"git config list", SAFE},
        Case{"git config user.name x", reason("destructive git")},
        Case{"git switch -c feature", SAFE},
        Case{"git switch main", reason("discards uncommitted work")},
        Case{"git checkout -b topic", SAFE},
        Case{"git checkout main", reason("discards uncommitted work")},
        Case{"git reset --hard", reason("discards uncommitted work")},
        Case{"git reset HEAD~1", SAFE},
        Case{"git branch -D x", reason("destructive git")},
        Case{"git branch -d x", SAFE},
        Case{"git branch -d -f x", reason("destructive git")},
        Case{"git tag --delete v1", reason("destructive git")},
        Case{"git remote add o u", reason("destructive git")},
        Case{"git clean -fd", reason("file deletion")},
        Case{"git -C sub gc", reason("destructive git")},
        Case{"git -C", SAFE},
        Case{"echo {a,b}", reason("brace expansion")},
        Case{"git stash drop", reason("discards uncommitted work")},
        Case{"echo drop", reason("drop or truncate")},
        Case{"echo DROP_x", SAFE},
        Case{"psql -c 'DROP TABLE x'", reason("infrastructure CLI")},
        Case{"echo 'truncate -s0 f'", reason("drop or truncate")},
        Case{"tmux new -d x", reason("runs a command later or elsewhere")},
        Case{"npx prettier", reason("runs a downloaded package")},
        Case{"pnpm dlx x", reason("runs a downloaded package")},
        Case{"go run x@latest", reason("runs a downloaded package")},
        Case{"go run .", PROJECT},
        Case{"pip install -r requirements.txt", PROJECT},
        Case{"pip install -e .", PROJECT},
        Case{"pip install requests", reason("runs a downloaded package")},
        Case{"curl -s x", reason("network transfer")},
        Case{"ls | wget x", reason("network transfer")},
        Case{"cargo test", PROJECT},
        Case{"cargo publish", reason("publish or login")},
        Case{"npm login", reason("publish or login")},
        Case{"make", PROJECT},
        Case{"./gradlew build", PROJECT},
        Case{"yarn", PROJECT},
        Case{"yarn --version", SAFE},
        Case{"yarn list", SAFE},
        Case{"npm exec -- tsc", reason("runs a downloaded package")},
        Case{"find . -name x -delete", reason("find with -delete or -exec")},
        Case{"ls *", SAFE},
        Case{"*.sh", reason("glob as program")},
        Case{"docker ps", reason("infrastructure CLI")},
        Case{"chmod +x a", reason("process or permission change")},
        Case{"mkfs.ext4 /dev/x", reason("process or permission change")},
        Case{"echo a\u00a0rm", reason("file deletion")},
        Case{"echo \\\nok", SAFE},
        Case{"bash -c \"echo 'ls \\\"a b\\\"'\"", reason("shell, interpreter or eval")},
        Case{"echo 'echo \"echo \\'x y\\'\"'", reason("unbalanced quotes")},
        Case{"echo 'echo \"echo \\\"ls a\\\"\"'", SAFE},
        Case{"echo 'a \"b \\\"c \\\\\\\"d e\\\\\\\"\\\"\"'", reason("unrecognized command")}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

TEST(DangerHelpers, PathTests) {
  // Absolute and outside the root, yet accepted, which the table's "echo x > /dev/null" row also
  // expects.
  EXPECT_FALSE(dg::leaves_worktree("/dev/null", ROOT));
  // A shell would expand the tilde to a home directory, so the path must not be taken as relative
  // to the root.
  EXPECT_TRUE(dg::leaves_worktree("~/x", ROOT));
  // Depth matters here, not the mere presence of "..": "a" goes down to 1, the first ".." returns
  // to 0, and the second climbs above the root.
  EXPECT_TRUE(dg::leaves_worktree("a/../../b", ROOT));
  // Empty and "." components change nothing, so this is the same as /work/tree/x.
  EXPECT_FALSE(dg::leaves_worktree("/work/tree//./x", ROOT));
  // The root must match as whole components; a plain text prefix test would wrongly accept this
  // path.
  EXPECT_TRUE(dg::leaves_worktree("/work/treehouse", ROOT));
  EXPECT_FALSE(dg::leaves_worktree("src/x", ROOT));
  // The name matches in any letter case and need not be the first component.
  EXPECT_TRUE(dg::in_control_dir("a/.GIT/hooks"));
  // Only a complete component counts, so a longer name that starts with ".git" is allowed.
  EXPECT_FALSE(dg::in_control_dir("a/.gitignore"));
}

TEST(DangerHelpers, PipDownloads) {
  using V = std::vector<std::string>;
  // "req.txt" belongs to -r and "." is a local directory, which leaves no package to fetch.
  EXPECT_FALSE(dg::pip_downloads(V{"-r", "req.txt", "."}));
  // The value of -e is judged as well: a URL there is a download, unlike the "." in the table's
  // "pip install -e ." row.
  EXPECT_TRUE(dg::pip_downloads(V{"-e", "git+https://x"}));
  // With its value missing, the option must give false and not read beyond the last argument.
  EXPECT_FALSE(dg::pip_downloads(V{"-e"}));
  // An empty word is neither an option nor a local path, so it falls on the cautious side.
  EXPECT_TRUE(dg::pip_downloads(V{""}));
  EXPECT_TRUE(dg::pip_downloads(V{"--upgrade", "pkg"}));
  EXPECT_TRUE(dg::reads_config(V{"--global", "--list"}));
  // The empty word takes the first position, so the "get" behind it does not make this a read.
  EXPECT_FALSE(dg::reads_config(V{"", "get"}));
}

// The result is the number of leading words to skip, which is also the index where the real
// command starts.
TEST(DangerHelpers, StripPrefixes) {
  using V = std::vector<std::string>;
  // Only the wrapper is skipped, not its duration, so index 1 is "10" and not "rm".
  EXPECT_EQ(dg::strip_prefixes(V{"timeout", "10", "rm", "x"}), 1u);
  // Assignments, the wrapper, its option and a further assignment are all passed over, leaving
  // index 4, "ls".
  EXPECT_EQ(dg::strip_prefixes(V{"A=1", "env", "-i", "B=2", "ls"}), 4u);
  // An option is skipped only after a wrapper; at the very start it counts as the command.
  EXPECT_EQ(dg::strip_prefixes(V{"-x", "ls"}), 0u);
  // When every word is a prefix the result equals the word count, so a caller must check it before
  // indexing.
  EXPECT_EQ(dg::strip_prefixes(V{"A=1"}), 1u);
}

namespace pd = tarnwick_core::pane_dialog;

// Builds a permission dialog in which only the first option is one-time. The kind keeps its
// default, and an absent command or path stays nullopt, which differs from an empty string.
pd::Dialog permission(std::optional<std::string> command, std::optional<std::string> path = std::nullopt) {
  pd::Dialog d;
  d.question = "Do you want to proceed?";
  d.options = {{"1", "Yes", true}, {"2", "Yes, and don't ask again", false}, {"3", "No", false}};
  d.command = std::move(command);
  d.path = std::move(path);
  return d;
}

TEST(DangerDialogs, Classify) {
  EXPECT_EQ(dg::classify(permission("ls"), ROOT), SAFE);
  EXPECT_EQ(dg::classify(permission("npm test"), ROOT), PROJECT);
  // The backslash and newline inside "rm" are a shell line continuation, so the halves join into
  // "rm x". "git status" alone is Safe; the verdict comes from the command after "&&".
  EXPECT_EQ(dg::classify(permission("git status &&\nr\\\nm x"), ROOT), reason("file deletion"));
  EXPECT_EQ(dg::classify(permission(std::nullopt, "src/a.rs"), ROOT), SAFE);
  // A path of blanks is treated like no path at all, giving the same verdict as the dialog below
  // that has neither command nor path.
  EXPECT_EQ(dg::classify(permission(std::nullopt, "  "), ROOT), reason("unrecognized dialog"));
  EXPECT_EQ(dg::classify(permission(std::nullopt, ".git/config"), ROOT), reason("control directory"));
  EXPECT_EQ(dg::classify(permission(std::nullopt, "/etc/hosts"), ROOT), reason("path outside the worktree"));
  // This path also leaves the worktree, but the secrets reason takes precedence.
  EXPECT_EQ(dg::classify(permission(std::nullopt, "~/.ssh/id"), ROOT), reason("mentions secrets or money"));
  EXPECT_EQ(dg::classify(permission(std::nullopt), ROOT), reason("unrecognized dialog"));
  pd::Dialog no_once = permission("ls");
  // The same "ls" dialog was Safe above; clearing the single one-time flag is enough to change the
  // verdict.
  no_once.options[0].one_time = false;
  EXPECT_EQ(dg::classify(no_once, ROOT), reason("no one-time option"));
  pd::Dialog question;
  question.question = "Which color?";
  // The kind decides here: without a command, path or options, a permission dialog would be
  // unrecognized, but a plain question is Safe.
  question.kind = pd::DialogKind::Question;
  EXPECT_EQ(dg::classify(question, ROOT), SAFE);
}

// When the question text shows that a hook asked, that text outweighs the command's own verdict.
TEST(DangerDialogs, TheDangerHooksOwnQuestion) {
  pd::Dialog d = permission("cargo test");
  d.question = "Bash command\n  cargo test\nHook PreToolUse:Bash requires confirmation for this command:\n"
           "│ Tarnwick: runs project code [settings]\n";
  EXPECT_EQ(dg::classify(d, ROOT), PROJECT);
  d.command = "ls";
  // "ls" alone would be Safe, so this verdict can only come from the reason line in the question,
  // found despite its leading bar and trailing "[settings]".
  EXPECT_EQ(dg::classify(d, ROOT), PROJECT);
  d.question = "Hook PreToolUse:Bash requires confirmation for this command:\nTarnwick: file deletion";
  // Any hook reason other than project code becomes one general reason; "file deletion" itself is
  // not passed on.
  EXPECT_EQ(dg::classify(d, ROOT), reason("the safety hook asked the user"));
  d.question = "Hook PreToolUse:Bash requires confirmation";
  // Without a reason line the hook's request alone still prevents a Safe verdict for "ls".
  EXPECT_EQ(dg::classify(d, ROOT), reason("the safety hook asked the user"));
}

}  // namespace
