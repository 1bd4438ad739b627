// What a control set delivers to each agent kind, the marker of our project
// files, the rule text, TOML strings and the pinned browser package.

#include <tarnwick_core/control/control.hpp>

#include <gtest/gtest.h>

#include <tarnwick_core/lang/lang.hpp>

namespace {

using namespace tarnwick_core::control;
using tarnwick_core::model::Agent;
namespace fs = std::filesystem;

// Fixed paths shared by the tests. The expected texts below repeat these values as literals, so a
// change here needs the same change there. The function creates nothing on disk.
ControlPaths paths() {
  ControlPaths p;
  p.exe = "/opt/tw/tarnwick";
  p.maestro = "/home/u/.maestro/bin/maestro";
  p.session_file = "/st/control/s1.mcp.json";
  p.chrome_profile = "/st/control/chrome/s1";
  p.playwright_script = "/st/control/playwright/node_modules/@playwright/mcp/cli.js";
  p.project_dir = "/work/app";
  p.session_id = "s1";
  p.state_dir = "/st";
  return p;
}

// The calls pass four bare booleans, so their order matters: set(false, true, false, false) is the
// user's real Chrome alone, without the isolated browser.
ControlSet set(bool browser, bool real_chrome, bool mobile, bool desktop) { return {browser, real_chrome, mobile, desktop}; }

const std::string MARK = std::string(MARKER);
// Must stay equal to playwright_script in paths(), because the expected JSON, TOML and argument
// lists are built from it.
const std::string CLI = "/st/control/playwright/node_modules/@playwright/mcp/cli.js";

TEST(ControlDelivery, NothingChosenOrShellGivesTheEmptyDelivery) {
  struct Case {
    Agent agent;
    ControlSet set;
  };
  // Shell gets nothing even with all four choices on. OpenCode with real Chrome alone also gets an
  // empty delivery and no refusal, since real Chrome adds no server without the browser. The next
  // test shows the same agent refused once the desktop is chosen.
  for (const auto& c : {Case{Agent::Shell, set(true, true, true, true)}, Case{Agent::OpenCode, set(false, true, false, false)},
                        Case{Agent::ClaudeCode, ControlSet{}}, Case{Agent::Custom, ControlSet{}}}) {
    auto d = delivery(c.agent, c.set, paths());
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, ControlDelivery{});
  }
}

TEST(ControlDelivery, KindsWithoutControlAreRefusedInBothLanguages) {
  for (Agent a : {Agent::OpenCode, Agent::Antigravity, Agent::Custom}) {
    auto d = delivery(a, set(false, false, false, true), paths());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().agent, a);
  }
  // One error object is read in both languages. It keeps the agent and builds its sentence when
  // text() is called, so the Spanish override applies to an error created before it.
  auto d = delivery(Agent::OpenCode, set(false, false, false, true), paths());
  EXPECT_EQ(d.error().text(), "computer control is not available for OpenCode yet");
  tarnwick_core::lang::OverrideGuard es(tarnwick_core::lang::Lang::Es);
  EXPECT_EQ(d.error().text(), "el control del computador todavía no está disponible para OpenCode");
}

TEST(ControlDelivery, EachKindGetsItsOwnChannel) {
  struct Case {
    Agent agent;
    ControlSet set;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::pair<fs::path, std::string>> files;
  };
  // These texts are compared as whole strings, so key order and the absence of spaces are part of
  // what is expected.
  const std::string desktop_json =
      R"({"mcpServers":{"tarnwick-control":{"command":"/opt/tw/tarnwick","args":["control","mcp","--state-dir","/st"],"type":"stdio"}}})";
  // The raw string is closed and reopened around CLI. The quote just before the closing
  // parenthesis belongs to the JSON and opens the script path.
  const std::string browser_json =
      R"({"mcpServers":{"playwright":{"command":"node","args":[")" + CLI + R"(","--user-data-dir","/st/control/chrome/s1"],"type":"stdio"}}})";
  // Unlike the two texts above, the Gemini server entry carries no "type" member.
  const std::string gemini_json =
      R"({"mcpServers":{"maestro":{"command":"/home/u/.maestro/bin/maestro","args":["mcp"]}},"advanced":{"ignoreLocalEnv":true}})";
  const std::string policy =
      "[[rule]]\ntoolName = \"run_shell_command\"\ncommandPrefix = [\"sudo\", \"rm\"]\ndecision = \"deny\"\npriority = 999\n"
      "denyMessage = \"tarnwick: sudo and rm are blocked while computer control is on. Ask the user to run the command.\"\n";
  // Claude Code is pointed at a session file by an argument. Codex needs no file, because its
  // server travels in -c overrides whose values are TOML. Cursor and Gemini read files inside the
  // project, so those begin with the marker line that lets them be recognised later. Gemini also
  // gets a policy file, and its own policy folder is named again after it.
  const Case cases[] = {
      {Agent::ClaudeCode, set(false, false, false, true), {"--mcp-config", "/st/control/s1.mcp.json"}, {},
       {{"/st/control/s1.mcp.json", desktop_json}}},
      {Agent::Codex, set(true, false, false, false),
       {"-c", "mcp_servers.playwright.command=\"node\"", "-c",
        "mcp_servers.playwright.args=[\"" + CLI + "\",\"--user-data-dir\",\"/st/control/chrome/s1\"]"},
       {}, {}},
      {Agent::Cursor, set(true, false, false, false), {"--approve-mcps"}, {},
       {{"/work/app/.cursor/mcp.json", "// " + MARK + " Session: s1\n" + browser_json + "\n"}}},
      {Agent::Gemini, set(false, false, true, false),
       {"--policy", "/st/control/s1.mcp.policy.toml", "--policy", "~/.gemini/policies"},
       {{"GEMINI_CLI_TRUST_WORKSPACE", "true"}},
       {{"/work/app/.gemini/settings.json", "// " + MARK + " Session: s1\n" + gemini_json + "\n"},
        {"/st/control/s1.mcp.policy.toml", policy}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(tarnwick_core::model::agent_name(c.agent)));
    auto d = delivery(c.agent, c.set, paths());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->args, c.args);
    EXPECT_EQ(d->env, c.env);
    // Stops the test on a different count before the loop indexes both lists. The files are
    // compared by position, so their order counts too.
    ASSERT_EQ(d->files.size(), c.files.size());
    for (size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(d->files[i].path, c.files[i].first);
      EXPECT_EQ(d->files[i].content, c.files[i].second);
    }
    EXPECT_EQ(d->rule, rule(c.set));
    EXPECT_TRUE(d->raw_args.empty());
  }
  // Grok: deny arguments and a TOML file; real Chrome without the browser adds nothing.
  auto g = delivery(Agent::Grok, set(false, true, true, false), paths());
  ASSERT_TRUE(g);
  // Grok's blocks on sudo and rm travel as arguments, while its server goes into the file. The
  // same two patterns are what bash_rules() returns.
  EXPECT_EQ(g->args, (std::vector<std::string>{"--deny", "Bash(sudo *)", "--deny", "Bash(rm *)"}));
  ASSERT_EQ(g->files.size(), 1u);
  EXPECT_EQ(g->files[0].content, "# " + MARK + " Session: s1\n[mcp_servers.maestro]\ncommand = \"/home/u/.maestro/bin/maestro\"\nargs = [\"mcp\"]\n");
  auto g2 = delivery(Agent::Grok, set(true, true, true, false), paths());
  ASSERT_TRUE(g2);
  // With browser, real Chrome and mobile on, the file holds several tables. A blank line must
  // separate them, and the text must still end in a newline.
  auto two = g2->files[0].content;
  EXPECT_NE(two.find("\n\n[mcp_servers.playwright-chrome]"), std::string::npos);
  EXPECT_EQ(two.back(), '\n');
}

TEST(ControlServers, OrderAndArguments) {
  auto list = servers(set(true, true, true, true), paths());
  // Must hold before the indexing below. The order is browser, real Chrome, mobile, desktop,
  // whatever the agent.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "playwright");
  EXPECT_EQ(list[1], (McpServer{"node", {CLI, "--extension"}, "playwright-chrome"}));
  EXPECT_EQ(list[2], (McpServer{"/home/u/.maestro/bin/maestro", {"mcp"}, "maestro"}));
  EXPECT_EQ(list[3].args, (std::vector<std::string>{"control", "mcp", "--state-dir", "/st"}));
  EXPECT_TRUE(servers(set(false, true, false, false), paths()).empty());
}

TEST(ControlRule, PartsInOrderAndTheDesktopSentence) {
  // No server means no rule at all, not an empty sentence.
  EXPECT_FALSE(rule(set(false, true, false, false)));
  auto browser = rule(set(true, false, false, false));
  ASSERT_TRUE(browser);
  // Pins the whole sentence for one part, so any rewording of the rule has to be repeated here.
  // The checks further down look at just the joints between parts, which are "; ".
  EXPECT_EQ(*browser,
            "tarnwick rule: you have computer control in this session: an isolated Chrome with its own Tarnwick profile "
            "(MCP server `playwright`). Use these tools to test your own work: run it, look at the result and fix it. Do "
            "it without asking the user for permission to look at the screen. If you need anything else to test, such as "
            "an open app, a running simulator or an account, ask the user for it concretely.");
  auto all = *rule(set(true, true, true, true));
  EXPECT_NE(all.find("(MCP server `playwright`); the user's own Chrome"), std::string::npos);
  EXPECT_NE(all.find("(MCP server `maestro`); the desktop: screen"), std::string::npos);
  EXPECT_NE(all.find("call `control_status`."), std::string::npos);
  EXPECT_EQ(bash_rules(), (std::vector<std::string>{"Bash(sudo *)", "Bash(rm *)"}));
}

TEST(ControlToml, Escapes) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : {Case{"", "\"\""}, Case{"a\"b", "\"a\\\"b\""}, Case{"a\\b", "\"a\\\\b\""}, Case{"\t\n\r", "\"\\t\\n\\r\""},
                        Case{"\x1b", "\"\\u001B\""}, Case{"\xc2\x85", "\"\\u0085\""}, Case{"ñ", "\"ñ\""}})
    EXPECT_EQ(toml_string(c.in), c.out) << c.in;
}

TEST(ControlMarker, MarkTextAndSession) {
  struct Case {
    std::string content;
    std::optional<std::string> mark;
  };
  // The comment sign must be followed by a space, so "//x" has no mark, while "# " has an empty
  // one. The mark ends at the line feed or at the end of the text, which leaves the carriage
  // return of a CRLF line inside it.
  for (const auto& c : {Case{"// x\nrest", "x"}, Case{"# ", ""}, Case{"//x", std::nullopt}, Case{"#x", std::nullopt},
                        Case{"// a\r\nb", "a\r"}, Case{"", std::nullopt}, Case{"# whole", "whole"}})
    EXPECT_EQ(mark_text(c.content), c.mark) << c.content;
  // The input is the mark without its comment sign. An id that is empty or contains white space is
  // refused, including a trailing carriage return and the no-break space U+00A0.
  EXPECT_EQ(marked_session(MARK + " Session: abc"), "abc");
  EXPECT_FALSE(marked_session(MARK + " Session: "));
  EXPECT_FALSE(marked_session(MARK + " Session: a b"));
  EXPECT_FALSE(marked_session(MARK + " Session: a\r"));
  EXPECT_FALSE(marked_session(MARK + " Session: a\u00a0b"));
  EXPECT_FALSE(marked_session(MARK));
  EXPECT_TRUE(is_ours("// " + MARK + "\n{}"));
  // A file counts as ours through the marker, whichever session wrote it. A plain JSON file or the
  // user's own comment does not.
  EXPECT_TRUE(is_ours("# " + MARK + " Session: other\n"));
  EXPECT_FALSE(is_ours("{\"mcpServers\":{}}"));
  EXPECT_FALSE(is_ours("// my own notes\n{}"));
  EXPECT_EQ(project_files("/p"), (std::vector<fs::path>{"/p/.cursor/mcp.json", "/p/.gemini/settings.json", "/p/.grok/config.toml"}));
}

TEST(ControlPackage, PinAndPaths) {
  // The arguments are separate strings, so the space in the folder needs no quoting.
  EXPECT_EQ(npm_install_args("/a b/pw"),
            (std::vector<std::string>{"install", "--prefix", "/a b/pw", "@playwright/mcp@0.0.85", "--ignore-scripts"}));
  // An entry for the package is not enough when it gives no version and a different integrity
  // value. JSON of the wrong shape answers false as well.
  EXPECT_FALSE(lock_at_pin(R"({"packages":{"node_modules/@playwright/mcp":{"integrity":"sha512-x"}}})"));
  EXPECT_FALSE(lock_at_pin("[]"));
  EXPECT_EQ(playwright_cli("/pw"), fs::path("/pw/node_modules/@playwright/mcp/cli.js"));
  EXPECT_EQ(playwright_package_json("/pw"), fs::path("/pw/node_modules/@playwright/mcp/package.json"));
  struct Case {
    std::string text;
    bool pinned;
  };
  // Name and version must match exactly and be strings: a trailing space, the number 85 or the
  // name "mcpx" fails. Member order and extra members do not matter. Empty, broken or non-object
  // text counts as not pinned.
  for (const auto& c : {Case{R"({"name":"@playwright/mcp","version":"0.0.85"})", true},
                        Case{R"({"version":"0.0.85","name":"@playwright/mcp","x":1})", true},
                        Case{R"({"name":"@playwright/mcp","version":"0.0.84"})", false},
                        Case{R"({"name":"@playwright/mcp","version":"0.0.85 "})", false},
                        Case{R"({"name":"@playwright/mcp","version":85})", false},
                        Case{R"({"name":"@playwright/mcpx","version":"0.0.85"})", false}, Case{"", false}, Case{"[]", false},
                        Case{"{", false}})
    EXPECT_EQ(installed_at_pin(c.text), c.pinned) << c.text;
}

}  // namespace
