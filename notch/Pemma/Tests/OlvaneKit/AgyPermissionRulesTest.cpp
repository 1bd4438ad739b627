/*
 * Pins how shell command lines are judged against allow and deny rules, from splitting the line up
 * to the decision to show an approval card. The parser is checked against a fixed table and
 * against Python's shlex and bash, so python3 and bash must be available. Later tests write JSON
 * settings into a temporary home, load the rules from there and combine them with the hook's
 * timeout. Where a line cannot be parsed or a part of it is not covered, the verdict is ask and
 * not allow.
 */
#include <OlvaneKit/HookServer/AgyPermissionRules.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <platform/process.hpp>
#include <temp_home.hpp>

namespace pemma {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Segments = std::vector<std::vector<std::string>>;
using Verdict = AgyPermissionRules::Verdict;

// parse() cuts a line at unquoted semicolons, pipes, ampersands and line breaks and gives the
// words of each segment. An unclosed quote gives no result at all, so callers must check before
// they read it.
TEST(AgyPermissionRules, SplitsCommandLinesIntoSegmentsOfWords) {
  struct Case {
    // A backslash before a newline joins the lines, so ab and cd become abcd. Inside double quotes
    // it escapes only some characters, and \n stays two characters. At the very end of the line it
    // yields a word of one space.
    std::string command;
    // The & in 2>&1, >&2 and &> belongs to a redirection and does not cut, while the one in "a &
    // b" does. Empty segments are dropped, so a line of separators gives none, but an empty quoted
    // word is kept: git commit -m '' has four words.
    Segments segments;
    // True for $(...) or backticks, bare or in double quotes. Single quotes or a backslash turn it
    // off, and plain variables such as $HOME do not count.
    bool substitution;
  } cases[] = {
      {"cmd 2>&1 | tee log", {{"cmd", "2>&1"}, {"tee", "log"}}, false},
      {"ls &>/dev/null", {{"ls", "&>/dev/null"}}, false},
      {"echo x >&2", {{"echo", "x", ">&2"}}, false},
      {"a & b", {{"a"}, {"b"}}, false},
      {"a && b || c; d\ne\r\nf", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}}, false},
      {"echo \"a; b\"", {{"echo", "a; b"}}, false},
      {"git commit -m ''", {{"git", "commit", "-m", ""}}, false},
      {"ab\\\ncd", {{"abcd"}}, false},
      {"trailing \\", {{"trailing", " "}}, false},
      {"echo $(whoami)", {{"echo", "$(whoami)"}}, true},
      {"echo `id`", {{"echo", "`id`"}}, true},
      {"echo \"$(id)\"", {{"echo", "$(id)"}}, true},
      {"echo '$(id)'", {{"echo", "$(id)"}}, false},
      {"echo $HOME ${X}", {{"echo", "$HOME", "${X}"}}, false},
      {"echo \"a\\\"b\\\\c\\$d\\`e\\n\"", {{"echo", "a\"b\\c$d`e\\n"}}, false},
      {"a\\;b c\\ d", {{"a;b", "c d"}}, false},
      {" ;; && | ", {}, false},
      {"(cd x) {y} *.c #z", {{"(cd", "x)", "{y}", "*.c", "#z"}}, false},
  };
  for (const Case& c : cases) {
    auto parsed = AgyPermissionRules::parse(c.command);
    ASSERT_TRUE(parsed) << c.command;
    EXPECT_EQ(parsed->segments, c.segments) << c.command;
    EXPECT_EQ(parsed->hasSubstitution, c.substitution) << c.command;
  }
  EXPECT_FALSE(AgyPermissionRules::parse("echo 'unterminated"));
  EXPECT_FALSE(AgyPermissionRules::parse("echo \"open"));
}

// Plain command lines (quotes, escapes, separators, no substitution or
// redirection) split the way Python's shlex and bash split them.
TEST(AgyPermissionRules, AgreesWithShlexAndBash) {
  const std::vector<std::string> commands = {
      "git status",
      "git commit -m 'two words' --amend",
      "echo \"a b\" 'c d' e\\ f",
      "ls -la; pwd && whoami || true | cat",
      "grep -r \"x\\\"y\" src",
      "printf '%s' \"it's\"",
      "a\\\"b 'c\\d' \"e\\\\f\"",
      "npm run build -- --watch",
      "echo ''",
  };
  json list = commands;
  platform::process::Command python;
  // Punctuation mode makes separators tokens of their own, in runs such as &&, and each run starts
  // a new segment. The check for an empty t is needed because an empty set is a subset of every
  // set: without it the '' in echo '' would count as a separator.
  python.argv = {"python3", "-I", "-c",
                 "import json,shlex,sys\n"
                 "out=[]\n"
                 "for c in json.load(sys.stdin):\n"
                 "  lex=shlex.shlex(c,posix=True,punctuation_chars=';&|')\n"
                 "  lex.whitespace_split=True\n"
                 "  segs=[[]]\n"
                 "  for t in lex:\n"
                 "    if t and set(t)<=set(';&|'): segs.append([])\n"
                 "    else: segs[-1].append(t)\n"
                 "  out.append([s for s in segs if s])\n"
                 "print(json.dumps(out))\n"};
  // All commands go over in one list and the answers keep its order, so index i ties each answer
  // to its command.
  python.stdin_data = list.dump();
  auto shlex = platform::process::run(python);
  ASSERT_TRUE(shlex && shlex->ok()) << (shlex ? shlex->err : shlex.error().text());
  json expected = json::parse(shlex->out);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    auto parsed = AgyPermissionRules::parse(commands[i]);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(json(parsed->segments), expected[i]) << commands[i];
    // bash: each segment's words, printed NUL-separated by printf.
    if (parsed->segments.size() != 1) continue;
    // set -- turns the words into positional parameters. Lines with several segments are skipped
    // above, because bash would run everything after the first separator as commands.
    platform::process::Command bash;
    bash.argv = {"bash", "--norc", "-c", "set -- " + commands[i] + "; printf '%s\\0' \"$@\""};
    auto words = platform::process::run(bash);
    ASSERT_TRUE(words && words->ok()) << commands[i];
    std::vector<std::string> split;
    std::string current;
    // Each word ends with a NUL, so an empty word still counts and nothing is left in current
    // after the loop.
    for (char ch : words->out) {
      if (ch == '\0') {
        split.push_back(current);
        current.clear();
      } else {
        current.push_back(ch);
      }
    }
    EXPECT_EQ(split, parsed->segments[0]) << commands[i];
  }
}

AgyPermissionRules rules(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  return AgyPermissionRules{std::move(allow), std::move(deny)};
}

// A deny match wins. Otherwise a line is allowed if its segments equal those of a rule, so "cd app
// && make" also covers "cd app; make" but not "cd app && make install", or if each segment begins
// with the words of a one-segment rule. The rest is ask.
TEST(AgyPermissionRules, DenyWinsThenExactThenPrefixes) {
  struct Case {
    // A rule that is empty or does not parse matches nothing, so rm 'x' ends as ask and not deny.
    // A rule longer than the command, npm test against npm, does not match either.
    AgyPermissionRules rules;
    std::string command;
    // With only ls allowed, "ls; rm -rf build" is ask because its second segment is not covered. A
    // substitution rules out the prefix match, since it can run some other command, but a rule
    // with the same text still allows it.
    Verdict verdict;
  } cases[] = {
      {rules({"git"}), "git push --force", Verdict::allow},
      {rules({"git status"}, {"git"}), "git status", Verdict::deny},
      {rules({"ls"}), "ls; rm -rf build", Verdict::ask},
      {rules({"ls"}), "ls && ls -la", Verdict::allow},
      {rules({"echo"}), "echo $(whoami)", Verdict::ask},
      {rules({"echo $(whoami)"}), "echo $(whoami)", Verdict::allow},
      {rules({"echo"}), "echo `whoami`", Verdict::ask},
      {rules({"echo"}), "echo '$(whoami)'", Verdict::allow},
      {rules({"cd app && make"}), "cd app && make", Verdict::allow},
      {rules({"cd app && make"}), "cd app; make", Verdict::allow},
      {rules({"cd app && make"}), "cd app && make install", Verdict::ask},
      {rules({"ls"}, {"rm 'x"}), "rm 'x'", Verdict::ask},
      {rules({"ls"}), "echo 'unterminated", Verdict::ask},
      {rules({"ls"}), " ; && ", Verdict::ask},
      {rules({""}), "ls", Verdict::ask},
      {rules({"npm test"}), "npm", Verdict::ask},
      {rules({}, {"rm -rf"}), "ls; rm -rf /", Verdict::deny},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rules.verdict(c.command), c.verdict) << c.command;
}

// The parent folders come first because ofstream creates none. The stream is a temporary, so the
// file is closed before the code under test reads it.
void put(const fs::path& p, const json& value) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << value.dump();
}

// Ties allow rules to one folder. With nested set, the grants sit one permissionGrants level
// deeper, a shape load() must read as well.
json project(const std::string& folder, std::vector<std::string> allow, bool nested = false) {
  json grants = {{"allow", allow}, {"deny", json::array()}};
  if (nested) grants = {{"permissionGrants", grants}};
  return {{"projectResources", {{"resources", {{{"folderUri", "file://" + folder}}}}}}, {"permissionGrants", grants}};
}

// The project files are written twice: first with bare rules such as make, which load() ignores,
// then as command(make), which it takes.
TEST(AgyPermissionRules, LoadsTheGrantsThatApplyToTheFolder) {
  tw_test::TempHome home;
  fs::path g = home.path() / ".gemini";
  // Only the first entry survives: the space around it is trimmed, the second has no closing
  // bracket and the third is not a command rule.
  put(g / "antigravity-cli" / "settings.json", {{"permissions", {{"allow", {"  command(npm test)\n", "command(npm x", "read(file)"}}}}});
  put(g / "config" / "config.json", {{"userSettings", {{"globalPermissionGrants", {{"deny", {"command(rm -rf)"}}}}}}});
  put(g / "config" / "projects" / "a.json", project("/work/app", {"make"}));
  // %61 is a percent-encoded a, so this names /work/app/sub.
  put(g / "config" / "projects" / "b.json", project("/work/%61pp/sub", {"cargo"}, true));
  put(g / "config" / "projects" / "c.json", project("/", {"anything"}));
  put(g / "config" / "projects" / "d.txt", project("/work/app", {"never"}));
  {
    // Here folderUri sits inside gitFolder. The folder /work/apple begins with the text /work/app,
    // so it shows that folders are compared by whole path parts.
    json git = {{"projectResources", {{"resources", {{{"gitFolder", {{"folderUri", "file:///work/apple"}}}}}}}},
                {"permissionGrants", {{"allow", {"apple"}}}}};
    put(g / "config" / "projects" / "e.json", git);
  }
  put(g / "config" / "projects" / "outside-of-project.json", {{"permissionGrants", {{"allow", {"command(outside)"}}}}});
  // One file that does not parse must not keep the others from loading.
  std::ofstream(g / "config" / "projects" / "broken.json") << "{nope";

  // The path comes down to /work/app/sub/x.
  auto inSub = AgyPermissionRules::load(home.path(), "/work/app/sub/../sub/./x/");
  EXPECT_EQ(inSub.allow, (std::vector<std::string>{"npm test"}));  // project grants are not "command(…)"
  EXPECT_EQ(inSub.deny, (std::vector<std::string>{"rm -rf"}));

  // With command grants in the project files.
  put(g / "config" / "projects" / "a.json", project("/work/app", {"command(make)"}));
  put(g / "config" / "projects" / "b.json", project("/work/app/sub", {"command(cargo)"}, true));
  put(g / "config" / "projects" / "e.json",
      json{{"projectResources", {{"resources", {{{"gitFolder", {{"folderUri", "file:///work/apple"}}}}}}}},
           {"permissionGrants", {{"allow", {"command(apple)"}}}}});
  EXPECT_EQ(AgyPermissionRules::load(home.path(), "/work/app/sub/x").allow,
            (std::vector<std::string>{"npm test", "make", "cargo"}));
  // Rules reach down and not up: cargo belongs to /work/app/sub and drops out here.
  EXPECT_EQ(AgyPermissionRules::load(home.path(), "/work/app").allow, (std::vector<std::string>{"npm test", "make"}));
  EXPECT_EQ(AgyPermissionRules::load(home.path(), "/work/apple").allow, (std::vector<std::string>{"npm test", "apple"}));
  // The rules of outside-of-project.json come in where none of the /work projects covers the
  // folder, an empty folder included. The project at / does not keep them out.
  EXPECT_EQ(AgyPermissionRules::load(home.path(), "/elsewhere").allow, (std::vector<std::string>{"npm test", "outside"}));
  EXPECT_EQ(AgyPermissionRules::load(home.path(), "").allow, (std::vector<std::string>{"npm test", "outside"}));
  EXPECT_EQ(AgyPermissionRules::load(home.path() / "none", "/work/app").allow, std::vector<std::string>{});
}

// A card needs the flag set, an antigravity request for run_command with a command that is not
// blank, a hook timeout of at least 120, and no rule that already settles the command.
TEST(AgyApprovalGate, ShowsACardOnlyForCommandsAntigravityWouldAskAbout) {
  tw_test::TempHome home;
  auto hooksWithTimeout = [&](json timeout) {
    json entry = {{"type", "command"}, {"command", "\"/h/Pemma/lk-hook\" --agent antigravity PreToolUse"}};
    if (!timeout.is_null()) entry["timeout"] = timeout;
    put(home.path() / ".gemini" / "config" / "hooks.json", {{"pemma", {{"PreToolUse", {{{"hooks", {entry}}}}}}}});
  };
  put(home.path() / ".gemini" / "antigravity-cli" / "settings.json",
      {{"permissions", {{"allow", {"command(ls)"}}, {"deny", {"command(rm)"}}}}});
  json request = {{"olvane_agent", "antigravity"}, {"tool_name", "run_command"},
                  {"tool_input", {{"command", "  make all\n"}}}, {"cwd", "/w"}};
  EXPECT_FALSE(agyApprovalGate(request, true, home.path()));  // no relay entry
  hooksWithTimeout(nullptr);
  // An entry without a timeout counts as 30, too short for a card.
  EXPECT_EQ(agyPreToolTimeout(home.path()), 30);
  EXPECT_FALSE(agyApprovalGate(request, true, home.path()));
  hooksWithTimeout(119);
  EXPECT_FALSE(agyApprovalGate(request, true, home.path()));
  hooksWithTimeout(120);
  auto gate = agyApprovalGate(request, true, home.path());
  ASSERT_TRUE(gate);
  EXPECT_EQ(gate->command, "make all");
  // A timeout of 120 gives a wait of 110, and 600.7 gives 110 as well, so a longer timeout does
  // not lengthen the wait.
  EXPECT_EQ(gate->waitSeconds, 110);
  hooksWithTimeout(600.7);
  EXPECT_EQ(agyApprovalGate(request, true, home.path())->waitSeconds, 110);
  EXPECT_FALSE(agyApprovalGate(request, false, home.path()));

  struct Case {
    json change;
    // The unclosed quote still gets a card because its verdict is ask, while ls -la and rm x are
    // settled by the allow and deny rules. A tool_input that is a plain string yields no command.
    bool card;
  } cases[] = {
      {{{"tool_name", "mcp:run_command"}}, true},
      {{{"tool_name", "view_file"}}, false},
      {{{"olvane_agent", "gemini"}}, false},
      {{{"tool_input", {{"command", " \n "}}}}, false},
      {{{"tool_input", {{"command", "ls -la"}}}}, false},
      {{{"tool_input", {{"command", "rm x"}}}}, false},
      {{{"tool_input", {{"command", "echo 'open"}}}}, true},
      {{{"tool_input", "ls"}}, false},
  };
  for (const Case& c : cases) {
    json r = request;
    // update() replaces whole top-level keys, so a new tool_input does not merge with the old one.
    r.update(c.change);
    EXPECT_EQ(agyApprovalGate(r, true, home.path()).has_value(), c.card) << c.change.dump();
  }
}

// The second argument is the folder ~ stands for. In the first path c is cancelled by the .. after
// it, and .. at the root stays at the root.
TEST(FileUrlPath, StandardizesPaths) {
  EXPECT_EQ(standardizePath("/a/./b//c/../d/", "/h"), "/a/b/d");
  EXPECT_EQ(standardizePath("~/p", "/h"), "/h/p");
  EXPECT_EQ(standardizePath("/..", "/h"), "/");
}

}  // namespace
}  // namespace pemma
