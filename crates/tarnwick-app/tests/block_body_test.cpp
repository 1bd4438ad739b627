// The rows of the metrics panel's open blocks: what each reading gives, the
// filter narrowing the blocks that have rows, failed readings shown as such,
// and nothing for a block that was not read.

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/panels/block_body.hpp>
#include "absent_print.hpp"

namespace tarnwick::block_body {
namespace {

using panel_blocks::Block;
using panel_summary::Tone;
using tarnwick_core::metrics::connectors::ConnectorState;
using tarnwick_core::model::Agent;
namespace pd = panel_data;

// One session, s1, with readings for many blocks. Each call builds a fresh copy, so a test may
// change the agent or put in a failure without touching the others. The texts expected below are
// worked out from these numbers, so a change here changes them too.
pd::SummaryInput full() {
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1", .context_windows = {{"opus", 200000}}};
  auto& r = in.readings;
  // 50,000 tokens of the 200,000 set for opus give the 25.0% expected of the Context block. The
  // capital É in École is there for the filter: a search for é must find it, which folding only
  // ASCII letters would not do.
  r.metrics = pd::AgentReading{.model = "opus", .context_tokens = 50000, .mcp = {{"Docs", "search", 2}},
                               .skills = {{"pdf"}, {"École"}}, .skills_known = true};
  // These become feature/x, 2 against origin/feature/x, +40 −7 and 5. The uncommitted count of 1
  // differs from branch_files, so showing the wrong one of the two would fail the test.
  r.git = pd::GitReading{.branch = "feature/x", .unpushed = 2, .branch_files = 5, .uncommitted = 1,
                         .against = "origin/feature/x", .insertions = 40, .deletions = 7};
  r.pr = pd::PrReading{pd::PullRequest{.number = 12, .passing = 3, .failing = 1, .pending = 0, .title = "Fix", .state = "OPEN"}};
  // One done item of three gives 1/3 · 33%. The item in progress does not count as done, and ship
  // has no state given, so it takes the default, which shows as ○.
  r.plan = tarnwick_core::progress::Checklist{{{"read", tarnwick_core::progress::ItemState::Done},
                                               {"write", tarnwick_core::progress::ItemState::InProgress},
                                               {"ship"}}};
  r.changed_files = {"src/a.cpp", "docs/ÉCOLE.md"};
  in.agent_id_known = true;
  // A description gets a row of its own under its command, and ls has none, so two commands give
  // three rows.
  r.commands = std::vector<pd::Command>{{.command = "make", .description = "Build it", .running = true, .state = "running"},
                                        {.command = "ls", .state = "done"}};
  // Reports are keyed by session id, and s1 is the input's own. The second entry is there to be
  // left out of the rows.
  r.subagents = pd::SubagentReports{{"s1", std::vector<pd::Subagent>{{.name = "scout", .kind = "explore", .working = true}}},
                                    {"other", std::vector<pd::Subagent>{{.name = "not mine"}}}};
  r.connectors = pd::ConnectorReading{.configured = std::vector<std::string>{"calendar"},
                                      .live = std::vector<pd::Connector>{{.state = ConnectorState::Failed, .message = "401", .name = "mail"}}};
  return in;
}

TEST(BlockBody, ChangedFilesShowTheirCountsAndOpenTheDiffView) {
  panel_data::SummaryInput in;
  in.readings.changed_files = {"src/a.cpp", "new.txt", "logo.png"};
  // Counts pair with files by position: the second text belongs to new.txt. They reach the row's
  // detail unchanged.
  in.readings.changed_stats = {"+3 -1", "new", "binary"};
  const auto shown = block_body::rows(Block::Changes, in, "");
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].detail, "+3 -1");
  EXPECT_EQ(shown[1].detail, "new");
  EXPECT_EQ(shown[2].detail, "binary");
  EXPECT_TRUE(shown[0].link) << "a click opens the diff view on the file";
}

// Reduces rows to their main text, in order, so a table can compare a whole block at once. Labels,
// tones, details and copy texts are lost here, so a test that cares about them must look at the
// rows themselves.
std::vector<std::string> texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) out.push_back(row.text);
  return out;
}

TEST(BlockBody, EachBlockShowsItsReadingAndTheFilterNarrowsTheRows) {
  struct Case {
    Block block;
    std::string filter;
    std::vector<std::string> want;
  };
  // An empty filter keeps the block's rows; otherwise an entry stays whole when one of its texts
  // matches. SEARCH matches the tool of Docs and not the server's name, yet all five of its texts
  // remain. For é the skills heading stays with École, while pdf goes.
  const std::vector<Case> cases = {
      {Block::Context, "", {"25.0% used · 50,000 / 200,000"}},
      {Block::Changes, "", {"src/a.cpp", "docs/ÉCOLE.md"}},
      {Block::Changes, "école", {"docs/ÉCOLE.md"}},
      {Block::Changes, "nothing", {}},
      {Block::Commands, "", {"make", "Build it", "ls"}},
      {Block::Commands, "build IT", {"make", "Build it"}},  // the description is searched too
      {Block::Subagents, "", {"This session", "explore", "no value in the file", "working", "All sessions"}},  // only this session's
      // Each server with its calls, errors, latest tool and time.
      {Block::McpServers, "SEARCH", {"Docs", "2", "0", "search", "no value in the file"}},
      {Block::McpServers, "nothing", {}},  // no note takes the place of the entries left out
      // The heading, then each skill with its uses and time.
      {Block::Skills, "é", {"Skills used", "École", "0 uses", "no value in the file"}},
      {Block::Git, "", {"feature/x", "2 against origin/feature/x", "+40 −7", "5"}},
      {Block::GitHub, "", {"#12", "Fix", "OPEN", "3 ok · 1 failing · 0 pending"}},
      {Block::Progress, "", {"1/3 · 33%", "✓ read", "→ write", "○ ship"}},
      {Block::Status, "", {}},
      // A transcript that reported no activity yet: zeros, and no times.
      {Block::Activity, "", {"0", "0", "0", "0", "0", "0", "no value in the file", "no value in the file"}},
  };
  const pd::SummaryInput in = full();
  for (const Case& c : cases) EXPECT_EQ(texts(rows(c.block, in, c.filter)), c.want) << panel_blocks::key(c.block) << " " << c.filter;
}

TEST(BlockBody, GitRowsAreLabelledAndTheBranchCanBeCopiedWhenItHasAName) {
  struct Case {
    std::string name;
    pd::GitReading git;
    std::vector<std::string> labels, want;
    bool branch_copyable;
  };
  // One list for all the cases: an empty branch name or a missing target changes the texts but
  // neither removes a row nor moves one.
  const std::vector<std::string> labels = {"Branch", "Unpushed", "Changes", "Files"};
  // Counts left out show as 0, so the first case has +0 −0 and 0 files. With no target named, the
  // text falls back to the word upstream. An empty branch keeps its row, but there is nothing in
  // it to copy.
  const std::vector<Case> cases = {
      {"no upstream", {.branch = "b", .unpushed = 3}, labels, {"b", "3 against upstream", "+0 −0", "0"}, true},
      {"against the base", {.branch = "b", .unpushed = 1, .branch_files = 2, .against = "main", .insertions = 5},
       labels, {"b", "1 against main", "+5 −0", "2"}, true},
      {"empty branch", {.unpushed = 0, .against = "origin/b", .deletions = 9}, labels, {"", "0 against origin/b", "+0 −9", "0"},
       false},
  };
  for (const Case& c : cases) {
    pd::SummaryInput in{.session_id = "s1"};
    in.readings.git = c.git;
    const auto got = rows(Block::Git, in, "");
    std::vector<std::string> got_labels;
    for (const Row& row : got) got_labels.push_back(row.label);
    EXPECT_EQ(got_labels, c.labels) << c.name;
    EXPECT_EQ(texts(got), c.want) << c.name;
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(got[0].copyable, c.branch_copyable) << c.name;
    // The tone follows the count alone: 3 and 1 unpushed are Strong, 0 is Muted, whatever they are
    // counted against.
    EXPECT_EQ(got[1].tone, c.git.unpushed ? Tone::Strong : Tone::Muted) << c.name;
  }
}

TEST(BlockBody, EnvironmentShowsTheComputerFolderBranchAgentAndModelAsTheyAreRead) {
  struct Case {
    std::string name;
    Agent agent;
    // A plain function pointer can hold these lambdas because they capture nothing; a setter that
    // needs a local value would need another type here.
    void (*set)(pd::Readings&);
    std::vector<std::string> want;
  };
  // The third and fifth texts vary. A reading that has not come shows loading…, a failed one its
  // short reason, and metrics without a model say so. Shell and Gemini explain the missing model
  // even though no reading was set. The fourth text stays Claude Code for each agent because it
  // comes from agent_name, which the loop does not vary.
  const std::vector<Case> cases = {
      {"nothing read yet", Agent::ClaudeCode, [](pd::Readings&) {},
       {"This computer · box", "~/code/app", "loading…", "Claude Code", "loading…"}},
      {"all read", Agent::ClaudeCode,
       [](pd::Readings& r) {
         r.git = pd::GitReading{.branch = "feature"};
         r.metrics = pd::AgentReading{.model = "opus"};
       },
       {"This computer · box", "~/code/app", "feature", "Claude Code", "opus"}},
      {"a transcript without a model", Agent::Codex, [](pd::Readings& r) { r.metrics = pd::AgentReading{}; },
       {"This computer · box", "~/code/app", "loading…", "Claude Code", "no value in the file"}},
      {"failed readings", Agent::ClaudeCode,
       [](pd::Readings& r) {
         r.git_failed = pd::Absent{"no git", "The folder is not a git repository"};
         r.agent_failed = pd::Absent{"file not found", "session file does not exist: /h/.claude/x.jsonl"};
       },
       {"This computer · box", "~/code/app", "no git", "Claude Code", "file not found"}},
      {"a terminal", Agent::Shell, [](pd::Readings&) {},
       {"This computer · box", "~/code/app", "loading…", "Claude Code", "a terminal has no agent metrics"}},
      {"an agent whose files are not read", Agent::Gemini, [](pd::Readings&) {},
       {"This computer · box", "~/code/app", "loading…", "Claude Code", "tarnwick does not read metrics for this agent"}},
  };
  for (const Case& c : cases) {
    pd::SummaryInput in{.agent = c.agent, .session_id = "s1", .agent_name = "Claude Code", .folder = "/home/u/code/app",
                        .home = "/home/u", .computer = "box"};
    c.set(in.readings);
    const auto got = rows(Block::Environment, in, "");
    EXPECT_EQ(texts(got), c.want) << c.name;
    ASSERT_EQ(got.size(), 5u) << c.name;
    EXPECT_EQ(got[1].copy_text, "/home/u/code/app") << "the copy button copies the whole path";
  }
  // With neither a computer name nor a home set, the first row falls back to a text of its own
  // instead of being left out.
  pd::SummaryInput unnamed{.session_id = "s1", .folder = "/srv/app"};
  EXPECT_EQ(rows(Block::Environment, unnamed, "")[0].text, "no computer name");
}

TEST(BlockBody, GitHubShowsThePullRequestItsChecksAndTheAccount) {
  using Account = std::optional<std::expected<std::string, pd::Absent>>;
  struct Case {
    std::string name;
    pd::PrReading pr;
    Account account;
    std::vector<std::string> want;
  };
  const pd::PullRequest draft{.number = 7, .passing = 2, .pending = 1, .title = "Draft it", .state = "OPEN",
                              .url = "https://github.com/o/r/pull/7", .draft = true};
  // The pull request and the account are two readings that fail apart: a failed one gives its
  // short reason in its own place while the other still shows. In the draft case the failing count
  // is left out and shows as 0.
  const std::vector<Case> cases = {
      {"a draft", draft, std::string("ana"), {"#7", "Draft it", "OPEN · draft", "2 ok · 0 failing · 1 pending", "ana"}},
      {"no pull request", pd::NoPullRequest{}, std::string("ana"), {"no PR", "ana"}},
      {"the pull request failed, the account known", pd::Absent{"command failed", "gh: HTTP 502"}, std::string("ana"),
       {"command failed", "ana"}},
      {"not signed in", pd::NoPullRequest{}, std::unexpected(pd::Absent{"command failed", "gh auth status: not logged in"}),
       {"no PR", "command failed"}},
  };
  for (const Case& c : cases) {
    pd::SummaryInput in{.session_id = "s1"};
    in.readings.pr = c.pr;
    in.readings.gh_account = c.account;
    const auto got = rows(Block::GitHub, in, "");
    EXPECT_EQ(texts(got), c.want) << c.name;
  }
  // With the account unread, the checks row comes last, so back() below is that row and not the
  // account's.
  pd::SummaryInput in{.session_id = "s1"};
  in.readings.pr = draft;
  const auto got = rows(Block::GitHub, in, "");
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got[0].copyable);
  EXPECT_EQ(got[0].copy_text, draft.url) << "the PR row copies its address";
  // One check of the draft is still pending, so Strong asks for no failure, not for all checks to
  // have passed.
  EXPECT_EQ(got.back().tone, Tone::Strong) << "no failing check";
}

TEST(BlockBody, ContextShowsTheShareUsedOrTheTokensAlone) {
  struct Case {
    std::string name;
    Agent agent;
    pd::AgentReading metrics;
    std::vector<std::string> want;
  };
  // Where the window comes from depends on the agent. Claude Code looks its model up in
  // context_windows, so haiku finds none. Codex uses the window in its own reading: 68,000 /
  // 272,000 is 25.0%. The 100 reported for Gemini is not used. Without a usable window the tokens
  // stand alone, and 0 counts as no window, so the share is never a division by zero.
  const std::vector<Case> cases = {
      {"a model without a window setting", Agent::ClaudeCode, {.model = "haiku", .context_tokens = 1200},
       {"1,200", "unknown window"}},
      {"no count", Agent::ClaudeCode, {.model = "opus"}, {"no value in the file"}},
      {"Codex reports its window", Agent::Codex, {.context_tokens = 68000, .context_window = 272000},
       {"25.0% used · 68,000 / 272,000", "Breakdown not available for Codex"}},
      {"a window of 0 is none", Agent::Codex, {.context_tokens = 5, .context_window = 0},
       {"5", "unknown window", "Breakdown not available for Codex"}},
      {"an agent whose window is not known", Agent::Gemini, {.context_tokens = 10, .context_window = 100}, {"10", "unknown window"}},
  };
  for (const Case& c : cases) {
    pd::SummaryInput in{.agent = c.agent, .session_id = "s1", .context_windows = {{"opus", 200000}}};
    in.readings.metrics = c.metrics;
    EXPECT_EQ(texts(rows(Block::Context, in, "")), c.want) << c.name;
  }
  pd::SummaryInput failed{.session_id = "s1"};
  failed.readings.agent_failed = pd::Absent{"file not found", "session file does not exist: /h/t.jsonl"};
  const auto got = rows(Block::Context, failed, "");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "file not found");
  EXPECT_EQ(got[0].paragraph, "session file does not exist: /h/t.jsonl");
}

TEST(BlockBody, ShownFolderShortensTheHomeFolderOnly) {
  struct Case {
    const char* folder;
    std::optional<std::filesystem::path> home;
    const char* want;
  };
  // The home folder is matched by whole path parts: /home/u2/a begins with the same characters as
  // /home/u but is another folder and stays as it is. A slash at the end of either path makes no
  // difference, and without a home nothing is shortened.
  const std::vector<Case> cases = {
      {"/home/u", "/home/u", "~"},
      {"/home/u/", "/home/u", "~"},
      {"/home/u/a/b", "/home/u/", "~/a/b"},
      {"/home/u2/a", "/home/u", "/home/u2/a"},
      {"/srv/a", "/home/u", "/srv/a"},
      {"/home/u/a", std::nullopt, "/home/u/a"},
      {"relative/a", "/home/u", "relative/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_folder(c.folder, c.home), c.want) << c.folder;
}

TEST(BlockBody, ConnectorsMergeTheConfiguredAndLiveOnesAndMarkTheFailingRed) {
  const auto got = rows(Block::Connectors, full(), "");
  ASSERT_EQ(got.size(), 2u);  // the live one, then the configured one
  const auto mail = std::find_if(got.begin(), got.end(), [](const Row& r) { return r.text == "mail"; });
  ASSERT_NE(mail, got.end());
  // Its badge letter, then its state at the right in the danger colour, its detail on hover.
  EXPECT_EQ(mail->badge, "M");
  EXPECT_EQ(mail->right, "Failed");
  EXPECT_EQ(mail->right_tone, Tone::Bad);
  EXPECT_EQ(mail->right_hover, "401");
  // The connector readings stay in this copy and only the agent changes, so the single row shows
  // that the agent outweighs readings that are present.
  pd::SummaryInput codex = full();
  codex.agent = Agent::Codex;
  EXPECT_EQ(texts(rows(Block::Connectors, codex, "")), std::vector<std::string>{"Connectors not available for Codex"});
}

TEST(BlockBody, AFailedReadingIsOneRowWithItsReasonAndNothingReadIsNoRow) {
  // Good readings remain beside some of the failures: git and changed_files still hold values
  // while git_failed and changes_failed are set, and the failure must win. Commands, pull request
  // and subagents keep value and failure in one place, so there the failure replaces the value.
  pd::SummaryInput in = full();
  in.readings.commands = std::unexpected(pd::Absent{"could not read", "the shell list is unreadable"});
  in.readings.pr = pd::PrReading{pd::Absent{"command failed", "gh: not logged in"}};
  in.readings.subagents = pd::SubagentReports{{"s1", std::unexpected(pd::Absent{"unrecognized output", "bad report"})}};
  in.readings.git_failed = pd::Absent{"command failed", "git rev-parse --abbrev-ref HEAD: not a git repository"};
  in.readings.changes_failed = pd::Absent{"command failed", "git merge-base main HEAD: exit code 1"};
  for (Block block : {Block::Commands, Block::GitHub, Block::Git, Block::Changes}) {
    const auto got = rows(block, in, "");
    ASSERT_EQ(got.size(), 1u) << panel_blocks::key(block);
    EXPECT_EQ(got[0].tone, Tone::Faint);
    EXPECT_FALSE(got[0].paragraph.empty()) << "the detail goes under the reason";
  }
  // The subagents card keeps its two headings around the failure.
  const auto subagents = rows(Block::Subagents, in, "");
  ASSERT_EQ(subagents.size(), 3u);
  EXPECT_EQ(subagents[1].text, "unrecognized output");
  EXPECT_EQ(subagents[1].paragraph, "bad report");
  // Only the session id is set, so there is neither a value nor a failure. That is a state of its
  // own, which must not look like a failed reading.
  const pd::SummaryInput empty{.session_id = "s1"};
  // Going over ALL_BLOCKS puts a block added to that list under test at once: it must give no rows
  // for an empty input or be named in one of the exceptions below.
  for (Block block : panel_blocks::ALL_BLOCKS) {
    if (block == Block::KnowledgeBase) continue;  // its summary stands for it
    if (block == Block::Environment) continue;    // the session's own facts need no reading
    // Their notes say what is still read or missing.
    if (block == Block::Connectors || block == Block::Subagents || block == Block::Commands) continue;
    const auto got = rows(block, empty, "");
    // A card of rows whose reading has not come shows that it is loading;
    // the others draw their bodies on their own.
    const bool loading = block == Block::Git || block == Block::GitHub || block == Block::Activity ||
                         block == Block::McpServers || block == Block::Skills;
    if (!loading) {
      EXPECT_TRUE(got.empty()) << panel_blocks::key(block);
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << panel_blocks::key(block);
    EXPECT_TRUE(got[0].loading) << panel_blocks::key(block);
    EXPECT_EQ(got[0].text, "loading…");
  }
}

TEST(BlockBody, RunningCommandsAndPathsCanBeCopied) {
  // The rows are make, Build it and ls. A command can be copied whether it still runs or has
  // ended; the description between them cannot.
  const auto commands = rows(Block::Commands, full(), "");
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_TRUE(commands[0].copyable);
  EXPECT_EQ(commands[0].tone, Tone::Strong);  // running
  EXPECT_EQ(commands[0].detail, "running");
  EXPECT_FALSE(commands[1].copyable);         // its description
  EXPECT_TRUE(commands[2].copyable);
  EXPECT_EQ(commands[2].tone, Tone::Muted);   // finished
  EXPECT_TRUE(rows(Block::Changes, full(), "")[0].copyable);
}

}  // namespace
}  // namespace tarnwick::block_body
