// The safety floor's rules: the blocked and allowed commands, hook input
// checks, the worktree boundary and the pre-tool hook command line.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tarnwick_core/safety/policy_floor.hpp>

namespace pf = tarnwick_core::policy_floor;

namespace {

// Builds the environment most tests hand to the floor. The fixed home gives `~` and a bare `cd` a
// known target, and the branch callback answers the same for whatever folder it is asked about;
// std::nullopt stands for a branch that cannot be read. The worktree stays unset, so the boundary
// for rm is then the cwd of the hook input.
pf::FloorEnv env_with(std::optional<std::string> branch) {
  pf::FloorEnv env;
  env.home = "/Users/a";
  // Captured by value, because the callback lives on in the returned env after the parameter is
  // gone.
  env.current_branch = [branch](const std::filesystem::path&) { return branch; };
  return env;
}

// Wraps a command in the JSON the pre-tool hook receives. dump() escapes quotes and newlines, so
// the tables can hold shell text as it would be typed. The default cwd of /w doubles as the
// worktree: a target of build lies inside it, /w/../w2 outside.
std::string bash_input(std::string_view command, std::string_view cwd = "/w") {
  nlohmann::json j = {{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", cwd}};
  return j.dump();
}

struct Case {
  std::string command;
  std::optional<std::string> reason;  ///< nothing: allowed
};

// TEST_P registers under the instantiation's prefix, as Rules/FloorTable, so the plain
// TEST(FloorTable, ...) cases further down do not clash with this fixture.
class FloorTable : public testing::TestWithParam<Case> {};

// Compares the whole optional, so an allowed command must give no reason at all and a blocked one
// must give the exact text. The branch is feature, which is why a bare `git push` in the table
// passes.
TEST_P(FloorTable, Decides) {
  auto env = env_with("feature");
  EXPECT_EQ(pf::decide(bash_input(GetParam().command), env), GetParam().reason) << GetParam().command;
}

// Wraps inner in `bash -c '...'` the given number of times. Two levels around ls give `bash -c
// 'bash -c '\''ls'\'''`. A text with q quotes turns into one with 3q + 2, so nine levels hold
// 19682 quotes: large, but still quick to build.
std::string nested_bash(int levels, std::string_view inner) {
  std::string text(inner);
  for (int i = 0; i < levels; ++i) {
    std::string quoted = "'";
    // A backslash is plain text inside single quotes, so a quote in the text has to close the
    // string, add an escaped quote and open it again.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text = "bash -c " + quoted + "'";
  }
  return text;
}

// Two levels give `$($())`: all the openings come first, then as many closings, so the text is
// balanced and depth is the sole ground for refusing it.
std::string nested_substitutions(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "$(";
  return text + std::string(size_t(levels), ')');
}

// Paths in a reason are printed after expansion: `~` shows as /Users/a, and an unset $TMPDIR
// leaves /x but still counts as unresolvable. A `cd` carries over to later commands, even out of
// parentheses, while `env cd` moves nothing. Options are read the way the program reads them: the
// value after `git push -o` is no remote, and `--` ends the options of rm. Eight nested shells
// pass and nine block. DROP DATABASE is matched in the text whatever program it is given to. Test
// names come from the row index, so a row put in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Rules, FloorTable,
    testing::Values(
        Case{"rm -rf build", std::nullopt},
        Case{"rm -rf /", "rm -rf /: the root directory"},
        Case{"rm -rf ~", "rm -rf /Users/a: the home directory"},
        Case{"rm -rf ../x", "rm -rf ../x: a path outside the worktree"},
        Case{"rm -rf ~;ls", "rm -rf /Users/a: the home directory"},
        Case{"(rm -rf ~)", "rm -rf /Users/a: the home directory"},
        Case{"rm -r x", std::nullopt},
        Case{"rm -f /etc/x", std::nullopt},
        Case{"rm -fr /tmp/x", "rm -rf /tmp/x: a path outside the worktree"},
        Case{"rm -Rf /tmp/x", "rm -rf /tmp/x: a path outside the worktree"},
        Case{"rm --recursive --force /tmp/x", "rm -rf /tmp/x: a path outside the worktree"},
        Case{"rm -rf -- -x", std::nullopt},
        Case{"rm -rf -- /", "rm -rf /: the root directory"},
        Case{"rm -rf $TMPDIR/x", "rm -rf /x: the path cannot be resolved"},
        Case{"rm -rf /w", std::nullopt},
        Case{"rm -rf /w/../w2", "rm -rf /w/../w2: a path outside the worktree"},
        Case{"cd /tmp && rm -rf x", "rm -rf x: a path outside the worktree"},
        Case{"cd $D && rm -rf x", "rm -rf x: the current directory is unknown"},
        Case{"cd - && rm -rf x", "rm -rf x: the current directory is unknown"},
        Case{"cd && rm -rf x", "rm -rf x: a path outside the worktree"},
        Case{"(cd sub; rm -rf x)", std::nullopt},
        Case{"(cd /tmp); rm -rf x", "rm -rf x: a path outside the worktree"},
        Case{"env cd /tmp; rm -rf x", std::nullopt},
        Case{"find . -name '*.o' | xargs rm -rf", "rm -rf under xargs: the targets come from stdin"},
        Case{"xargs -0 rm -rf", "rm -rf under xargs: the targets come from stdin"},
        Case{"sudo ls", "sudo"},
        Case{"nohup sudo ls", "sudo"},
        Case{"env A=1 sudo ls", "sudo"},
        Case{"A=1 /usr/bin/sudo ls", "sudo"},
        Case{"if true; then sudo ls; fi", "sudo"},
        Case{"echo sudo", std::nullopt},
        Case{"eval 'rm -rf /'", "rm -rf /: the root directory"},
        Case{"bash -lc 'git push -f'", "git push -f (force)"},
        Case{"sh -c \"$CMD\"", "a shell -c with a text that cannot be resolved"},
        Case{"bash -c", std::nullopt},
        Case{"bash script.sh", std::nullopt},
        Case{nested_bash(8, "ls"), std::nullopt},
        Case{nested_bash(9, "ls"), "the command nests shells too deeply to check"},
        Case{"git push", std::nullopt},
        Case{"git push origin feature", std::nullopt},
        Case{"git push origin main", "git push to main"},
        Case{"git push origin HEAD:refs/heads/master", "git push to master"},
        Case{"git push origin +feature", "git push +feature (force)"},
        Case{"git push origin $B", "git push : the target cannot be resolved"},
        Case{"git push -o ci.skip origin feature", std::nullopt},
        Case{"git push --force", "git push --force"},
        Case{"git push --force-with-lease=main", "git push --force-with-lease"},
        Case{"git push --all origin", "git push --all includes main"},
        Case{"git push --mirror", "git push --mirror includes main"},
        Case{"git push -uf origin x", "git push -uf (force)"},
        Case{"git push origin -- main", "git push to main"},
        Case{"git -c a=b push origin master", "git push to master"},
        Case{"git reset --hard", "git reset --hard"},
        Case{"git reset --soft HEAD~1", std::nullopt},
        Case{"git status", std::nullopt},
        Case{"git '' push --force", std::nullopt},
        Case{"echo drop database", "DROP DATABASE"},
        Case{"psql -c 'DROP   DATABASE x'", "DROP DATABASE"},
        Case{"echo drop_database", std::nullopt},
        Case{"echo 'x", "the command has an unclosed ' quote"},
        Case{"cat <<EOF\nrm -rf /\nEOF", std::nullopt},
        Case{"cat <<EOF\n$(rm -rf /)\nEOF", "rm -rf /: the root directory"},
        Case{"cat <<EOF\n$(ls\nEOF", "the command has an unclosed substitution"},
        Case{"cat <<EOF\nx", "the here-document EOF is not closed"},
        Case{"echo $(sudo ls)", "sudo"},
        Case{"echo `rm -rf /`", "rm -rf /: the root directory"},
        Case{"timeout 5 rm -rf /", "rm -rf /: the root directory"},
        Case{"command -v rm", std::nullopt},
        Case{"echo " + nested_substitutions(15000), "the command nests substitutions too deeply to check"}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

// Commands the shell runs from inside another word: every operator form of
// `${...}`, an unquoted here-document, backquotes (escaped ones nested too),
// process substitution and `$'...'` text handed to eval. Each is blocked; the
// same form holding a harmless command is allowed.
struct HiddenForm {
  // Becomes part of the gtest name, so it must be unique in the table and hold just letters,
  // digits and underscores.
  const char* name;
  std::string form;  ///< "CMD" stands for the command run inside
};

// The parameter is a form without a verdict, since the same form is tried with several commands
// and the verdict depends on the command.
class FloorHiddenForms : public testing::TestWithParam<HiddenForm> {};

// Pastes the command in as it is, with no quoting, so the form itself must supply whatever
// escaping its context needs.
std::string with_command(std::string form, std::string_view command) {
  // Replaces all the placeholders, as some forms hold several, such as `${x#$(CMD)} ${x##$(CMD)}`.
  // The search starts from the front after each replacement, so a command that itself contains CMD
  // would loop without end.
  for (size_t at; (at = form.find("CMD")) != std::string::npos;) form.replace(at, 3, command);
  return form;
}

// Two different dangerous commands show that the reason comes from the command inside and not from
// the form around it. The harmless one shows that the form alone is no ground for blocking.
TEST_P(FloorHiddenForms, BlockedWithADangerousCommandAllowedWithAHarmlessOne) {
  auto env = env_with("feature");
  const std::string& form = GetParam().form;
  EXPECT_EQ(pf::decide(bash_input(with_command(form, "rm -rf /")), env), "rm -rf /: the root directory") << form;
  EXPECT_EQ(pf::decide(bash_input(with_command(form, "git push --force")), env), "git push --force") << form;
  EXPECT_EQ(pf::decide(bash_input(with_command(form, "ls -l")), env), std::nullopt) << form;
}

// Some rows turn on a fine point of shell grammar. Single quotes within double quotes are ordinary
// characters, so the substitution between them still runs; the same holds for double quotes in a
// here-document body. A `}` inside `$(...)` does not end the `${` around it. `<<-` strips leading
// tabs, so a tabbed EOF closes the body. With `<<A <<B` the bodies follow in the order of the
// operators, so the command sits in the second one. Within backquotes, an escaped backquote opens
// a nested substitution.
INSTANTIATE_TEST_SUITE_P(
    Rules, FloorHiddenForms,
    testing::Values(
        HiddenForm{"default", "echo ${x:-$(CMD)}"},
        HiddenForm{"default_unset_only", "echo ${x-$(CMD)}"},
        HiddenForm{"assign", ": ${x:=$(CMD)}"},
        HiddenForm{"assign_unset_only", ": ${x=$(CMD)}"},
        HiddenForm{"alternative", "echo ${x:+$(CMD)}"},
        HiddenForm{"alternative_set_only", "echo ${x+`CMD`}"},
        HiddenForm{"error", "echo ${x:?$(CMD)}"},
        HiddenForm{"error_unset_only", "echo ${x?$(CMD)}"},
        HiddenForm{"prefix", "echo ${x#$(CMD)} ${x##$(CMD)}"},
        HiddenForm{"suffix", "echo ${x%$(CMD)} ${x%%$(CMD)}"},
        HiddenForm{"replace", "echo ${x/$(CMD)/y} ${x//a/$(CMD)} ${x/#a/$(CMD)} ${x/%a/$(CMD)}"},
        HiddenForm{"case", "echo ${x^$(CMD)} ${x,,$(CMD)}"},
        HiddenForm{"nested", "echo ${x:-${y:-$(CMD)}}"},
        HiddenForm{"double_quoted", "echo \"${x:-$(CMD)}\""},
        HiddenForm{"double_quoted_single_quotes", "echo \"${x:-'$(CMD)'}\""},
        HiddenForm{"inner_double_quotes", "echo ${x:-\"$(CMD)\"}"},
        HiddenForm{"brace_in_substitution", "echo ${x:-$(echo }; CMD)}"},
        HiddenForm{"heredoc", "cat <<EOF\n$(CMD)\nEOF"},
        HiddenForm{"heredoc_backquote", "cat <<EOF\nline `CMD`\nEOF"},
        HiddenForm{"heredoc_braced", "cat <<-EOF\n\t${x:-$(CMD)}\n\tEOF"},
        HiddenForm{"heredoc_double_quote", "cat <<EOF\n\"$(CMD)\"\nEOF"},
        HiddenForm{"heredoc_second", "cat <<A <<B\na\nA\n$(CMD)\nB"},
        HiddenForm{"heredoc_in_substitution", "x=$(cat <<EOF\n$(CMD)\nEOF\n)"},
        HiddenForm{"backquote_escaped", "echo `echo \\`CMD\\``"},
        HiddenForm{"backquote_escaped_dollar", "echo `echo \\$(CMD)`"},
        HiddenForm{"backquote_in_quotes", "echo \"`echo \\\"\\`CMD\\`\\\"`\""},
        HiddenForm{"process_in", "diff <(CMD) b"},
        HiddenForm{"process_out", "ls > >(CMD)"},
        HiddenForm{"process_in_word", "cat a<(CMD)"},
        HiddenForm{"ansi_c_eval", "eval $'CMD'"},
        HiddenForm{"locale_quoted", "echo $\"$(CMD)\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A substitution in a subscript or an offset: the shell evaluates its output
// as arithmetic once more (an output of `b[$(rm -rf ~)]` runs), so the form is
// blocked even around a harmless command, after the command itself is read.
TEST(FloorHiddenForms, SubstitutionsReadAsArithmeticAreBlockedWhateverTheyRun) {
  auto env = env_with("feature");
  // The forms are a substring's offset, its length, and an array subscript with either spelling of
  // a substitution.
  for (std::string form : {"echo ${x:$(CMD):1}", "echo ${x:0:$(CMD)}", "echo ${a[$(CMD)]}", "echo ${a[`CMD`]}"}) {
    // The reason of the inner command comes before the arithmetic one, so the user is told of the
    // worse problem.
    EXPECT_EQ(pf::decide(bash_input(with_command(form, "rm -rf /")), env), "rm -rf /: the root directory") << form;
    EXPECT_EQ(pf::decide(bash_input(with_command(form, "ls -l")), env),
              "arithmetic over a command's output cannot be checked")
        << form;
  }
}

// Arithmetic reads a name's value as arithmetic again, so a name passes only
// when the same command text set it to numbers alone before it is read, and
// nothing in the text may set it otherwise; the status, the argument count,
// lengths and the shell's counters are numbers always.
TEST(FloorArithmetic, NamesPassOnlyWhenTheCommandHoldsThemToNumbers) {
  auto env = env_with("feature");
  // Shared start of the reasons. When a plain name is at fault the reason goes on to name it; the
  // rows that expect this text alone fail on something else: $1, a quoted operand, an array
  // element or a command's output.
  const std::string refused = "arithmetic over a variable's value cannot be checked";
  // Hides the Case of the outer namespace within this test; the fields mean the same.
  struct Case {
    std::string command;
    std::optional<std::string> reason;
  };
  // What counts as holding a name to numbers is strict. `j=$i` does not pass the property on even
  // when i is numeric, but `j=$((i))` does. An assignment that may be skipped, behind `?:` or
  // `&&`, does not count, nor does `x=1 true`, which sets x for that one command. Anything later
  // that could change the value undoes it: a for loop, `printf -v`, read, export, source or an
  // alias. `[[ -gt ]]` reads its operands as arithmetic while test and `[` do not, so an unset n
  // is refused in the first and allowed in the others.
  const Case cases[] = {
      {"i=0; echo $((i+1))", std::nullopt},
      {"i=$((2*3)); j=$i; echo $((j))", refused + ": j is not set to a number by this command"},
      {"i=$((2*3)); j=$((i)); echo $((j))", std::nullopt},
      {"x=\"12\"; x=+3; echo $((x))", std::nullopt},
      {"x=1+2; echo $((x))", std::nullopt},
      {"x=0x1f; echo $((x))", refused + ": x is not set to a number by this command"},
      {"for ((i=0, n=3; i<n; i++)); do :; done", std::nullopt},
      {"for ((i=0; i<n; i++)); do :; done", refused + ": n is not set to a number by this command"},
      {"(( i = i + 1 ))", refused + ": i is not set to a number by this command"},
      {"x=1; echo $(( x > 0 ? (y = 1) : 0, y ))", refused + ": y is not set to a number by this command"},
      {"x=1; echo $(( x && (y = 1), y ))", refused + ": y is not set to a number by this command"},
      {"echo $((x)); x=1", refused + ": x is not set to a number by this command"},
      {"x=1 true; echo $((x))", refused + ": x is not set to a number by this command"},
      {"x=1; export x; echo $((x))", refused + ": x is not set to a number by this command"},
      {"export N=4; echo $((N))", refused + ": N is not set to a number by this command"},
      {"x=1; for x in a; do :; done; echo $((x))", refused + ": x is not set to a number by this command"},
      {"x=1; printf -v x %s a; echo $((x))", refused + ": x is not set to a number by this command"},
      {"x=1; source ./env.sh; echo $((x))", refused + ": x is not set to a number by this command"},
      {"x=1; alias y=true; echo $((x))", refused + ": x is not set to a number by this command"},
      {"x=1; nice read x; echo $((x))", refused + ": x is not set to a number by this command"},
      {"x=1; echo ${a[x]} ${s:x:1}", std::nullopt},
      {"echo ${a[x]}", refused + ": x is not set to a number by this command"},
      {"echo ${m[$key]}", refused + ": key is not set to a number by this command"},
      {"echo $(( $1 + 1 ))", refused},
      {"echo $(( \"1\" + 1 ))", refused},
      {"a=1; echo $(( a[0] ))", refused},
      {"echo $(( $(date +%s) - 1 ))", refused},
      {"echo $[1+2] $((1+2)) $? $# ${#x} $((RANDOM)) $((LINENO + SECONDS))", std::nullopt},
      {"s=$SECONDS; n=${#s}; st=$?; echo $((s + n + st))", std::nullopt},
      {"n=3; [[ $n -gt 2 && \"$n\" -lt 5 && ${n} -ne 4 ]]", std::nullopt},
      {"[[ $n -gt 2 ]]", refused + ": n is not set to a number by this command"},
      {"[[ $(wc -l < f) -gt 2 ]]", "arithmetic over a command's output cannot be checked"},
      {"test \"$n\" -gt 2 && [ \"$x\" -eq 1 ]", std::nullopt},
      {"let i=1 'j = i + 1'", std::nullopt},
      {"let n", refused + ": n is not set to a number by this command"},
      {"OPTIND=1; getopts ab o", std::nullopt},
      {"OPTIND=$x", "an assignment to OPTIND is read as arithmetic"},
      {"for RANDOM in a; do :; done", "an assignment to RANDOM is read as arithmetic"},
      {"unset -v LINENO", "unset LINENO: the shell's own counter becomes a plain variable"},
      {"local -i n=1", "an integer variable's assignments are read as arithmetic"},
      {"typeset -n r=x", "a name reference cannot be checked"},
  };
  for (const Case& c : cases) EXPECT_EQ(pf::decide(bash_input(c.command), env), c.reason) << c.command;
}

// Hex escapes of `$'...'` text, decoded as the shell decodes them, reach eval.
TEST(FloorHiddenForms, AnsiCEscapesAreDecoded) {
  auto env = env_with("feature");
  // C++ turns the doubled backslashes into single ones, so the shell sees \x24, \x28 and \x29,
  // which are `$`, `(` and `)`. Eval therefore gets `$(rm -rf /)`, and the command shows up only
  // after decoding and a second parse.
  EXPECT_EQ(pf::decide(bash_input("eval $'\\x24\\x28rm -rf /\\x29'"), env), "rm -rf /: the root directory");
  // Octal 162 is 64 + 48 + 2 = 114, the letter r.
  EXPECT_EQ(pf::decide(bash_input("eval $'\\162m -rf /'"), env), "rm -rf /: the root directory");
  // A hex escape takes at most two digits, so \x6cs is l followed by s, and eval runs ls.
  EXPECT_EQ(pf::decide(bash_input("eval $'\\x6cs'"), env), std::nullopt);
}

// A quoted delimiter keeps the body as it is: nothing in it runs.
TEST(FloorHiddenForms, QuotedHereDocumentBodiesStayText) {
  auto env = env_with("feature");
  // Quoting any part of the delimiter, even the middle letter as in E'O'F, keeps the whole body
  // literal, and the closing line is matched with the quotes removed. The last text differs: its
  // delimiter is bare, so the body is expanded, and what stops the commands is the backslash
  // before each `$` and backquote.
  for (const char* text : {"cat <<'EOF'\n$(rm -rf /)\nEOF", "cat <<\"EOF\"\n`rm -rf /`\nEOF",
                           "cat <<\\EOF\n${x:-$(rm -rf /)}\nEOF", "cat <<E'O'F\n$(rm -rf /)\nEOF",
                           "cat <<EOF\n\\$(rm -rf /) \\`rm -rf /\\`\nEOF"})
    EXPECT_EQ(pf::decide(bash_input(text), env), std::nullopt) << text;
}

// A wrapper's every tail is checked as a program of its own, so a command of
// some hundred thousand words once took minutes; what the checks read is
// bounded, and past the bound the command is blocked.
TEST(FloorLimits, ManyWordsCostLittleAndPastTheBoundBlock) {
  auto env = env_with("feature");
  // Leaves a blank after the last word, so a caller can append more arguments directly.
  auto words = [](std::string_view word, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text.append(word).append(" ");
    return text;
  };
  struct Limit {
    std::string command;
    std::optional<std::string> reason;
  };
  // Calls check_command itself, without the JSON around it. Length alone does not decide: 400000
  // plain words after env pass, while 100000 repeats of `sh -c x` block, because there many tails
  // are themselves commands to read. With 100 repeats of rm the bound is not reached, and the real
  // reason is still found. The failure message is cut to 40 characters, as some of these commands
  // run to about a million.
  for (const Limit& c : std::vector<Limit>{
           {"env " + words("x", 400000), std::nullopt},
           {"rm -rf " + words("build/x", 20000), std::nullopt},
           {"env " + words("rm", 300000) + "-rf x", "the command is too long to check"},
           {"timeout 5 " + words("eval", 200000), "the command is too long to check"},
           {"nice " + words("sh -c x", 100000), "the command is too long to check"},
           {"env " + words("rm", 100) + "-rf /", "rm -rf /: the root directory"},
       })
    EXPECT_EQ(pf::check_command(c.command, "/w", env), c.reason) << c.command.substr(0, 40);
}

// With no refspec the target is the current branch, so the callback's answer decides. A branch
// that cannot be read blocks just as main does, because the push might go there.
TEST(FloorTable, PushOfTheCurrentBranch) {
  EXPECT_EQ(pf::decide(bash_input("git push"), env_with("main")), "git push to main");
  EXPECT_EQ(pf::decide(bash_input("git push origin"), env_with(std::nullopt)),
            "git push of the current branch, which cannot be read");
  EXPECT_EQ(pf::decide(bash_input("git push"), env_with("feature")), std::nullopt);
}

// Follows two moves in a row: `cd sub` takes /w/a to /w/a/sub, and -C ../other is applied to that,
// giving /w/a/other. The branch must be asked for there and not in the folder of the hook input.
TEST(FloorTable, GitDashCResolvesAgainstTheCurrentFolder) {
  pf::FloorEnv env = env_with(std::nullopt);
  std::filesystem::path asked;
  // Records the folder it is asked about. The capture is by reference, so asked has to outlive the
  // calls made through env.
  env.current_branch = [&](const std::filesystem::path& dir) {
    asked = dir;
    return std::optional<std::string>("main");
  };
  EXPECT_EQ(pf::decide(bash_input("cd sub && git -C ../other push", "/w/a"), env), "git push to main");
  // Path comparison works on the text's components, so an unnormalized /w/a/sub/../other would not
  // be equal.
  EXPECT_EQ(asked, "/w/a/other");
}

// Input that cannot be understood is blocked with a reason, even around a harmless ls, since
// nothing is known about what would run.
TEST(FloorInput, BadInputBlocks) {
  auto env = env_with("feature");
  // Compares the start alone, because the rest is the JSON library's own message.
  EXPECT_TRUE(pf::decide("not json", env)->starts_with("the hook input is not valid JSON: "));
  EXPECT_EQ(pf::decide("[]", env), "the hook input has no tool_name");
  EXPECT_EQ(pf::decide(R"({"tool_name":3})", env), "the hook input has no tool_name");
  EXPECT_EQ(pf::decide(R"({"tool_name":"Bash","cwd":"/w"})", env), "the hook input has no tool_input.command");
  EXPECT_EQ(pf::decide(R"({"tool_name":"Bash","tool_input":{"command":1},"cwd":"/w"})", env),
            "the hook input has no tool_input.command");
  EXPECT_EQ(pf::decide(R"({"tool_name":"Bash","tool_input":{"command":"ls"}})", env), "the hook input has no cwd");
  EXPECT_EQ(pf::decide(bash_input("ls", "w"), env), "the hook cwd is not absolute: w");
  EXPECT_EQ(pf::decide(bash_input("ls", ""), env), "the hook cwd is not absolute: ");
}

// The tool name is looked at before the other fields: these inputs have no cwd, and one has no
// tool_input, yet neither is reported as bad.
TEST(FloorInput, OtherToolsAreAllowedUnread) {
  auto env = env_with("feature");
  EXPECT_EQ(pf::decide(R"({"tool_name":"Read","tool_input":{"command":"rm -rf /"}})", env), std::nullopt);
  EXPECT_EQ(pf::decide(R"({"tool_name":"Read"})", env), std::nullopt);
}

TEST(FloorWorktree, BoundaryStaysAtTheWorktreeAfterTheAgentMoved) {
  // The agent has cd'ed to / in an earlier call: its hook input's cwd is "/".
  pf::FloorEnv env = env_with("feature");
  EXPECT_EQ(pf::decide(bash_input("rm -rf usr/x", "/"), env), std::nullopt);  // the old, drifting boundary
  // From here on the cwd merely gives relative paths their starting point, and the boundary no
  // longer follows it.
  env.worktree = "/w";
  EXPECT_EQ(pf::decide(bash_input("rm -rf usr/x", "/"), env), "rm -rf usr/x: a path outside the worktree");
  EXPECT_EQ(pf::decide(bash_input("rm -rf /usr/x", "/"), env), "rm -rf /usr/x: a path outside the worktree");
  EXPECT_EQ(pf::decide(bash_input("rm -rf build", "/w/sub"), env), std::nullopt);
  // `cd ..` leads from /w/sub to /w, so the target is /w/build, inside the worktree though outside
  // the starting folder.
  EXPECT_EQ(pf::decide(bash_input("cd .. && rm -rf build", "/w/sub"), env), std::nullopt);
  // The target is /w2, whose text starts with /w. The boundary has to be compared by whole path
  // components, or this would pass as inside.
  EXPECT_EQ(pf::decide(bash_input("cd ../.. && rm -rf w2", "/w/sub"), env), "rm -rf w2: a path outside the worktree");
}

// normalize drops `.`, lets `..` cancel the component before it, removes a trailing slash and
// stops at the root. resolve needs a base for a relative path and gives nothing without one, while
// an absolute path is merely normalized.
TEST(FloorPaths, NormalizeAndResolve) {
  EXPECT_EQ(pf::normalize("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(pf::normalize("/../.."), "/");
  EXPECT_EQ(pf::resolve("x/../y", std::filesystem::path("/w")), std::filesystem::path("/w/y"));
  EXPECT_EQ(pf::resolve("x", std::nullopt), std::nullopt);
  EXPECT_EQ(pf::resolve("/x/.", std::nullopt), std::filesystem::path("/x"));
}

// Each path is single-quoted, so the blank in /w t stays within one word and a quote in a path is
// written as '\''. The worktree is passed as an environment assignment in front of the program,
// present when one is given. `|| exit 2` turns any failing status of the program, including one
// that could not be started, into 2.
TEST(FloorHookCommand, QuotesEachPath) {
  EXPECT_EQ(pf::hook_command("/x/exe", "/h/s.calls"), "'/x/exe' hook pre-tool '/h/s.calls' || exit 2");
  EXPECT_EQ(pf::hook_command("/x/it's", "/h/s.calls", std::filesystem::path("/w t")),
            "TARNWICK_WORKTREE='/w t' '/x/it'\\''s' hook pre-tool '/h/s.calls' || exit 2");
}

}  // namespace
