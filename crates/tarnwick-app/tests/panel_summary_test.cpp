// The metrics panel's texts and decisions: numbers, the summaries beside the
// block titles, the blocks a filter keeps, the header's model and chips, and
// what the header's and cards' clicks do to the block order and folds.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/panels/metrics_column.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/panels/panel_filter.hpp>
#include <tarnwick_app/workspace/panels/panel_summary.hpp>

namespace tarnwick::panel_summary {
namespace {

using panel_blocks::Block;
using panel_blocks::Blocks;
using tarnwick_core::model::Agent;
using tarnwick_core::progress::ChecklistItem;
using tarnwick_core::progress::ItemState;
using tarnwick_core::metrics::connectors::ConnectorState;
namespace pd = panel_data;

// Runs the body in Spanish and goes back to English.
struct Spanish {
  // The language is a setting outside this object, so a test puts its English checks before the
  // declaration; what follows it in the same scope runs in Spanish.
  Spanish() { platform::lang::set_spanish(true); }
  // Goes back to English rather than to the earlier language, so a nested instance would end the
  // outer one's Spanish early. As a destructor it also runs when a fatal assertion leaves the
  // test.
  ~Spanish() { platform::lang::set_spanish(false); }
};

// The first `done` of `total` items are marked done and the rest stay open. `done` must not exceed
// `total`, or the loop would write past the end of the vector.
std::vector<ChecklistItem> items(std::size_t done, std::size_t total) {
  std::vector<ChecklistItem> out(total, ChecklistItem{"x", ItemState::Open});
  for (std::size_t i = 0; i < done; ++i) out[i].state = ItemState::Done;
  return out;
}

TEST(PanelNumbers, TokensAndContextShare) {
  using metrics_panel::context_percent;
  using metrics_panel::format_tokens;
  EXPECT_EQ(format_tokens(0), "0");
  EXPECT_EQ(format_tokens(999), "999");
  EXPECT_EQ(format_tokens(1000), "1,000");
  EXPECT_EQ(format_tokens(1234567), "1,234,567");
  // The largest 64-bit value, with twenty digits, shows that the grouping neither overflows nor
  // drops the short leading group.
  EXPECT_EQ(format_tokens(std::numeric_limits<std::uint64_t>::max()), "18,446,744,073,709,551,615");
  EXPECT_EQ(context_percent(50000, 200000), "25.0%");
  // The text may pass 100%; only the header's bar fraction is capped.
  EXPECT_EQ(context_percent(225000, 200000), "112.5%");
  // A window of zero is treated like an unknown one, which avoids the division.
  EXPECT_EQ(context_percent(5, 0), std::nullopt);
  EXPECT_EQ(context_percent(5, std::nullopt), std::nullopt);
  // With no window to divide by, the summary falls back to the bare token count.
  EXPECT_EQ(context(1234, std::nullopt), "1,234 tokens");
  EXPECT_EQ(progress_view::progress_label({}), "0/0");
  // Two of three is 66.67 percent and shows as 66: the share is cut, not rounded, so an unfinished
  // list cannot round up to 100%.
  EXPECT_EQ(progress_view::progress_label(items(2, 3)), "2/3 · 66%");
  // An item in progress counts as not done, so one done and one under way is still 1/2.
  auto in_progress = items(1, 2);
  in_progress[1].state = ItemState::InProgress;
  EXPECT_EQ(progress_view::progress_label(in_progress), "1/2 · 50%");
  // From here to the end of the test the separators swap and a space comes before the percent
  // sign.
  Spanish es;
  EXPECT_EQ(format_tokens(1000), "1.000");
  EXPECT_EQ(format_tokens(1234567), "1.234.567");
  EXPECT_EQ(context_percent(50000, 200000), "25,0 %");
  EXPECT_EQ(context(7, std::nullopt), "7 tokens");
  EXPECT_EQ(progress_view::progress_label(items(2, 3)), "2/3 · 66 %");
}

// The names differ from one another because connectors are counted by name, and the configured
// list is readable but empty, so the totals come from the live list alone.
pd::ConnectorReading connectors(std::size_t healthy, std::size_t failing) {
  std::vector<pd::Connector> live;
  for (std::size_t i = 0; i < healthy; ++i) live.push_back({.state = ConnectorState::Connected, .name = "ok" + std::to_string(i)});
  for (std::size_t i = 0; i < failing; ++i) live.push_back({.state = ConnectorState::Failed, .name = "bad" + std::to_string(i)});
  return {.configured = std::vector<std::string>{}, .live = live};
}

TEST(PanelSummary, BlockSummaries) {
  struct Case {
    const char* what;
    Block block;
    pd::SummaryInput in;
    std::optional<Summary> want;
  };
  // Builds a fresh Claude Code input for session "s1" and lets the case change just what it is
  // about, so no reading leaks from one case into the next.
  const auto with = [](auto&& change) {
    pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
    change(in);
    return in;
  };
  // These two differ in `working`, the flag the subagent count depends on; `done` leaves it at its
  // default.
  pd::Subagent working{.name = "a", .kind = "k", .working = true};
  pd::Subagent done{.name = "b", .kind = "k"};
  // A nullopt in the last column means the title gets no summary at all. That differs from a
  // reading that succeeded and found nothing, such as "0 running" or "no PR", and so a failed
  // reading is not shown as a zero.
  const std::vector<Case> cases = {
      {"status never", Block::Status, with([](auto&) {}), std::nullopt},
      {"activity never", Block::Activity, with([](auto&) {}), std::nullopt},
      {"the model", Block::Environment, with([](auto& in) { in.readings.metrics = pd::AgentReading{.model = "opus"}; }),
       Summary{"opus", Tone::Muted}},
      {"a shell has no model", Block::Environment,
       with([](auto& in) { in.agent = Agent::Shell; in.readings.metrics = pd::AgentReading{.model = "opus"}; }), std::nullopt},
      {"context of the settings' window for Claude Code", Block::Context,
       with([](auto& in) {
         // Both windows are set so that the choice shows: the settings give 50000 / 200000 =
         // 25.0%, whereas the reported window of 1000 would give 5000.0%.
         in.context_windows = {{"opus", 200000}};
         in.readings.metrics = pd::AgentReading{.model = "opus", .context_tokens = 50000, .context_window = 1000};
       }),
       Summary{"25.0%", Tone::Muted}},
      {"no entry for the model: tokens", Block::Context,
       with([](auto& in) { in.readings.metrics = pd::AgentReading{.model = "opus", .context_tokens = 1500}; }),
       Summary{"1,500 tokens", Tone::Muted}},
      {"Codex reports its own window", Block::Context,
       with([](auto& in) {
         // The reverse of the Claude Code case: the reported window gives 100 / 1000 = 10.0%, and
         // the settings' entry of 10, which would give 1000.0%, is ignored.
         in.agent = Agent::Codex;
         in.context_windows = {{"gpt", 10}};
         in.readings.metrics = pd::AgentReading{.model = "gpt", .context_tokens = 100, .context_window = 1000};
       }),
       Summary{"10.0%", Tone::Muted}},
      {"custom: no context", Block::Context,
       with([](auto& in) { in.agent = Agent::Custom; in.readings.metrics = pd::AgentReading{.context_tokens = 1}; }), std::nullopt},
      {"five connectors", Block::Connectors, with([&](auto& in) { in.readings.connectors = connectors(5, 0); }),
       Summary{"5", Tone::Muted}},
      {"two of five failing", Block::Connectors, with([&](auto& in) { in.readings.connectors = connectors(3, 2); }),
       Summary{"5 · 2 failed", Tone::Bad}},
      {"connectors only for Claude Code", Block::Connectors,
       with([&](auto& in) { in.agent = Agent::Codex; in.readings.connectors = connectors(5, 0); }), std::nullopt},
      {"no live list, no count", Block::Connectors,
       with([&](auto& in) { in.readings.connectors = pd::ConnectorReading{std::vector<std::string>{"a"}, std::unexpected(pd::Absent{"x", {}})}; }),
       std::nullopt},
      {"changes", Block::Changes, with([](auto& in) { in.readings.git = pd::GitReading{.branch_files = 4, .uncommitted = 1}; }),
       Summary{"4 files in branch · 1 uncommitted", Tone::Muted}},
      {"knowledge base not followed", Block::KnowledgeBase, with([](auto&) {}), std::nullopt},
      {"knowledge base not built yet", Block::KnowledgeBase, with([](auto& in) { in.kb_shown = true; }),
       Summary{"no map yet", Tone::Muted}},
      {"knowledge base building", Block::KnowledgeBase,
       with([](auto& in) { in.kb_shown = true; in.kb = pd::KbBuilding{}; }), Summary{"Building…", Tone::Muted}},
      {"knowledge base ready", Block::KnowledgeBase,
       with([](auto& in) { in.kb_shown = true; in.kb = pd::KbReady{12345}; }), Summary{"12,345 symbols", Tone::Muted}},
      {"knowledge base failed", Block::KnowledgeBase,
       with([](auto& in) { in.kb_shown = true; in.kb = pd::KbFailed{"x"}; }), Summary{"error", Tone::Bad}},
      {"plan 3 of 4", Block::Progress,
       with([](auto& in) { in.readings.plan = tarnwick_core::progress::Checklist{items(3, 4)}; }), Summary{"3/4", Tone::Muted}},
      {"plan all done", Block::Progress,
       with([](auto& in) { in.readings.plan = tarnwick_core::progress::Checklist{items(4, 4)}; }), Summary{"4/4", Tone::Good}},
      {"empty plan", Block::Progress, with([](auto& in) { in.readings.plan = tarnwick_core::progress::Checklist{}; }),
       std::nullopt},
      {"nothing unpushed", Block::Git, with([](auto& in) { in.readings.git = pd::GitReading{}; }),
       Summary{"0 unpushed", Tone::Muted}},
      {"three unpushed", Block::Git, with([](auto& in) { in.readings.git = pd::GitReading{.unpushed = 3}; }),
       Summary{"⚠ 3 unpushed", Tone::Strong}},
      {"failed pull request reading", Block::GitHub, with([](auto& in) { in.readings.pr = pd::PrReading{pd::Absent{"command failed", "gh"}}; }),
       std::nullopt},
      {"no pull request", Block::GitHub, with([](auto& in) { in.readings.pr = pd::NoPullRequest{}; }),
       Summary{"no PR", Tone::Muted}},
      {"failing checks", Block::GitHub,
       with([](auto& in) { in.readings.pr = pd::PullRequest{.number = 7, .passing = 2, .failing = 1}; }),
       Summary{"#7 · 1 failing", Tone::Bad}},
      {"green checks", Block::GitHub, with([](auto& in) { in.readings.pr = pd::PullRequest{.number = 7, .passing = 2}; }),
       Summary{"#7", Tone::Good}},
      {"pending checks", Block::GitHub,
       with([](auto& in) { in.readings.pr = pd::PullRequest{.number = 7, .passing = 2, .pending = 1}; }),
       Summary{"#7", Tone::Muted}},
      {"no checks", Block::GitHub, with([](auto& in) { in.readings.pr = pd::PullRequest{.number = 7}; }),
       Summary{"#7", Tone::Muted}},
      {"subagents working", Block::Subagents,
       with([&](auto& in) {
         // Only the list filed under the input's session counts, and in it only the working ones:
         // two of the three in "s1". Adding "s2" would make it three.
         in.readings.subagents = pd::SubagentReports{{"s1", std::vector{working, done, working}}, {"s2", std::vector{working}}};
       }),
       Summary{"2 working", Tone::Muted}},
      {"subagents of another session only", Block::Subagents,
       with([&](auto& in) { in.readings.subagents = pd::SubagentReports{{"s2", std::vector{working}}}; }), std::nullopt},
      {"subagents unreadable", Block::Subagents,
       with([&](auto& in) { in.readings.subagents = pd::SubagentReports{{"s1", std::unexpected(pd::Absent{"x", {}})}}; }), std::nullopt},
      {"MCP servers", Block::McpServers,
       with([](auto& in) { in.readings.metrics = pd::AgentReading{.mcp = {{"a", "t", 1}, {"b", "t", 2}}}; }),
       Summary{"2 servers", Tone::Muted}},
      {"skills unknown", Block::Skills, with([](auto& in) { in.readings.metrics = pd::AgentReading{.skills = {{"a"}}}; }),
       std::nullopt},
      {"skills", Block::Skills,
       with([](auto& in) { in.readings.metrics = pd::AgentReading{.skills = {{"a"}, {"b"}}, .skills_known = true}; }),
       Summary{"2 skills", Tone::Muted}},
      {"skills read", Block::Skills,
       with([](auto& in) {
         // With skills_read set, the same list is worded as skills read instead of skills
         // available. skills_known is needed for a count in the case above; without it the list is
         // not trusted and gives no summary.
         in.readings.metrics = pd::AgentReading{.skills = {{"a"}}, .skills_known = true, .skills_read = true};
       }),
       Summary{"1 read", Tone::Muted}},
      {"no commands", Block::Commands,
       with([](auto& in) { in.readings.commands = std::vector<pd::Command>{}; }), Summary{"0 running", Tone::Muted}},
      {"commands running", Block::Commands,
       with([](auto& in) {
         // The second command leaves `running` at its default, so the count is of running commands
         // and not of the list's length.
         in.readings.commands = std::vector<pd::Command>{{.command = "a", .running = true}, {.command = "b"}};
       }),
       Summary{"1 running", Tone::Muted}},
      {"commands unreadable", Block::Commands,
       with([](auto& in) { in.readings.commands = std::unexpected(pd::Absent{"x", {}}); }), std::nullopt},
      {"a shell has no commands summary", Block::Commands,
       with([](auto& in) { in.agent = Agent::Shell; in.readings.commands = std::vector<pd::Command>{}; }), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(block_summary(c.block, c.in), c.want) << c.what;
  // Declared after the loop, since the table's expected texts are English. The two checks below
  // cover wording that changes with the language while the counts and tones stay the same.
  Spanish es;
  EXPECT_EQ(block_summary(Block::Connectors, with([&](auto& in) { in.readings.connectors = connectors(3, 2); })),
            (Summary{"5 · 2 con fallo", Tone::Bad}));
  EXPECT_EQ(block_summary(Block::Git, with([](auto& in) { in.readings.git = pd::GitReading{.unpushed = 3}; })),
            (Summary{"⚠ 3 sin subir", Tone::Strong}));
}

TEST(PanelSummary, ConnectorCountsMergeUsesAndConfiguredNames) {
  // "beta" is both configured and live, "gamma" only configured and "delta" only live, so the
  // merge by name has one case of each kind.
  pd::SummaryInput in{.agent = Agent::ClaudeCode};
  in.readings.connectors = pd::ConnectorReading{
      std::vector<std::string>{"beta", "gamma"},
      std::vector<pd::Connector>{{.state = ConnectorState::NeedsAuth, .name = "beta"},
                                 {.state = ConnectorState::Warning, .message = "slow", .name = "delta"}}};
  // The pair is total and failing. The names merge to beta, gamma and delta, which makes three,
  // not four. NeedsAuth and Warning both count as failing, while "gamma", with no live state, does
  // not.
  EXPECT_EQ(connector_counts(in), (std::pair<std::size_t, std::size_t>{3, 2}));
  // An unreadable configured list does not spoil the count: the live entries still give two
  // connectors, both failing, and only "gamma" is lost.
  in.readings.connectors->configured = std::unexpected(pd::Absent{"unreadable", {}});
  EXPECT_EQ(connector_counts(in), (std::pair<std::size_t, std::size_t>{2, 2}));
}

// The rows the filter looks at, one block each.
pd::SummaryInput rows() {
  // Each searched text belongs to a single block, so a match tells which reading it came from.
  // There is no plan and no pull request reading, which lets the blank filter below show that
  // blocks without data are kept as well.
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
  in.readings.metrics = pd::AgentReading{.mcp = {{"postgres", "query", 1}}, .skills = {{"pdf"}}, .skills_known = true};
  in.readings.connectors = pd::ConnectorReading{std::vector<std::string>{"Écoles"}, std::vector<pd::Connector>{}};
  in.readings.changed_files = {"src/main.rs"};
  in.readings.subagents = pd::SubagentReports{{"s1", std::vector{pd::Subagent{.name = "reviewer", .kind = "k"}}}};
  in.readings.commands = std::vector<pd::Command>{{.command = "make", .description = "build it"}};
  in.readings.git = pd::GitReading{.unpushed = 1};
  return in;
}

// shown_blocks gives pairs of a block and whether it is drawn open, in the order of the layout. A
// block passes when one of its rows holds the filter.
TEST(PanelFilter, ShownBlocks) {
  using V = std::vector<std::pair<Block, bool>>;
  const Blocks d = Blocks::defaults();
  struct Case {
    const char* filter;
    // When set, a matching block is opened even if it is saved as folded. The "pdf" case leaves it
    // off, so Skills is found but stays folded as in the defaults.
    bool force_open;
    V want;
  };
  const std::vector<Case> cases = {
      {"école", true, {{Block::Connectors, true}}},  // accented capitals match on both sides
      {"ÉCOLES", true, {{Block::Connectors, true}}},
      {"main", true, {{Block::Changes, true}}},
      {"REVIEW", true, {{Block::Subagents, true}}},
      {"fleet-two", true, {{Block::Subagents, true}}},
      {"postgres", true, {{Block::McpServers, true}}},  // a use names no connector row
      {"pdf", false, {{Block::Skills, false}}},
      {"build", true, {{Block::Commands, true}}},
      {"nothing", true, {}},
  };
  // Fleet names come in beside the readings and are searched as rows of the Subagents block, which
  // is why "fleet-two" finds it although no subagent has that name.
  const std::vector<std::string> fleet = {"fleet-one", "fleet-two"};
  for (const Case& c : cases) EXPECT_EQ(panel_filter::shown_blocks(d, c.filter, c.force_open, rows(), fleet), c.want) << c.filter;
  // Spaces only: every block but the knowledge base, folded as saved.
  const V all = panel_filter::shown_blocks(d, "  ", false, rows(), fleet);
  // Fourteen kinds less the knowledge base, which is left out while kb_shown is false. This is an
  // ASSERT because the next lines index into the result.
  ASSERT_EQ(all.size(), 13u);
  // With force_open off, the flags follow the saved folds: Status is open by default and
  // Environment is folded.
  EXPECT_EQ(all[0], (std::pair{Block::Status, true}));
  EXPECT_EQ(all[1], (std::pair{Block::Environment, false}));
  pd::SummaryInput kb = rows();
  // kb_shown alone brings the block in; no knowledge base state has to be set.
  kb.kb_shown = true;
  EXPECT_EQ(panel_filter::shown_blocks(d, "", true, kb, {}).size(), 14u);
  // Connectors rows only for Claude Code; MCP and skills only with metrics.
  pd::SummaryInput codex = rows();
  // The connector reading is still there and still holds "Écoles". Only the agent has changed, so
  // the block must be skipped because of the agent and not for lack of data.
  codex.agent = Agent::Codex;
  EXPECT_EQ(panel_filter::shown_blocks(d, "écoles", true, codex, {}), V{});
  pd::SummaryInput bare = rows();
  // The skill names live inside the metrics reading, so dropping it takes away the row that "pdf"
  // matched.
  bare.readings.metrics.reset();
  EXPECT_EQ(panel_filter::shown_blocks(d, "pdf", true, bare, {}), V{});
  // An unreadable command list has no rows, so "make" finds nothing; the error it carries is not
  // searched.
  bare.readings.commands = std::unexpected(pd::Absent{"x", {}});
  EXPECT_EQ(panel_filter::shown_blocks(d, "make", true, bare, {}), V{});
}

}  // namespace
}  // namespace tarnwick::panel_summary

namespace tarnwick::metrics_panel {
namespace {

using panel_blocks::Block;
using panel_blocks::Blocks;
using panel_header::HeaderState;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::Agent;

TEST(MetricsHeader, StateFromLifeAndTurn) {
  struct Case {
    std::optional<app::Status> life;
    std::optional<AgentState> turn;
    Agent agent;
    std::optional<HeaderState> want;
  };
  // The life is looked at first: unknown gives no state, and Resumable or Stopped wins over
  // whatever the turn says, even Busy. Only for an active session does the turn decide, and a
  // shell has none to show. Question and Permission both become WaitingReply.
  const std::vector<Case> cases = {
      {std::nullopt, AgentState::Busy, Agent::ClaudeCode, std::nullopt},
      {app::Status::Resumable, AgentState::Busy, Agent::ClaudeCode, HeaderState::Resumable},
      {app::Status::Stopped, std::nullopt, Agent::Shell, HeaderState::Stopped},
      {app::Status::Active, std::nullopt, Agent::ClaudeCode, std::nullopt},
      {app::Status::Active, AgentState::Busy, Agent::Shell, std::nullopt},
      {app::Status::Active, AgentState::Busy, Agent::Codex, HeaderState::Working},
      {app::Status::Active, AgentState::Idle, Agent::Codex, HeaderState::Finished},
      {app::Status::Active, AgentState::Question, Agent::Codex, HeaderState::WaitingReply},
      {app::Status::Active, AgentState::Permission, Agent::ClaudeCode, HeaderState::WaitingReply},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(header_state({.liveness = c.life, .agent_state = c.turn}, c.agent), c.want);
  }
  // The note splits one state into three wordings, so a finished turn can say whether it left
  // something to look at.
  EXPECT_EQ(panel_header::state_text(HeaderState::Finished, panel_header::FinishNote::AwaitsReview), "Waits for your review");
  EXPECT_EQ(panel_header::state_text(HeaderState::Finished, panel_header::FinishNote::NoChanges), "Finished without changes");
  EXPECT_EQ(panel_header::state_text(HeaderState::Finished, panel_header::FinishNote::Plain), "Finished its turn");
}

TEST(MetricsHeader, ModelTitleContextAndChips) {
  panel_data::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1", .context_windows = {{"opus", 1000}}};
  // The session is idle, so its turn is finished, and branch_changes then makes the finish note
  // ask for a review.
  SessionLook look{.liveness = app::Status::Active, .agent_state = AgentState::Idle, .branch_changes = true,
                   .agent_name = "Claude Code"};
  // No readings have been set yet. The title falls back to the agent's name alone, and missing
  // readings leave out the context and the chips instead of showing empty ones.
  panel_header::HeaderModel bare = header_model(look, in);
  EXPECT_EQ(bare.title, "Claude Code");
  EXPECT_EQ(bare.finish, panel_header::FinishNote::AwaitsReview);
  EXPECT_EQ(bare.context, std::nullopt);
  EXPECT_TRUE(bare.chips.empty());

  // 2500 tokens against the settings' window of 1000 overshoot on purpose: the text keeps the true
  // 250.0%, while the bar's fraction must stop at 1.
  in.readings.metrics = panel_data::AgentReading{.model = "opus", .context_tokens = 2500};
  // One git reading feeds two chips: the branch name, which leads to the Git block, and the file
  // counts, which lead to Changes.
  in.readings.git = panel_data::GitReading{.branch = "feature", .branch_files = 2, .uncommitted = 1};
  in.readings.subagents = panel_data::SubagentReports{
      {"s1", std::vector{panel_data::Subagent{.working = true}, panel_data::Subagent{.working = true}}}};
  std::vector<panel_data::Connector> live = {{.state = tarnwick_core::metrics::connectors::ConnectorState::Failed, .name = "x"}};
  in.readings.connectors = panel_data::ConnectorReading{std::vector<std::string>{}, live};
  in.readings.pr = panel_data::PullRequest{.number = 12, .passing = 1};
  // "b" gives no state and counts as not done, hence 1/2.
  in.readings.plan = tarnwick_core::progress::Checklist{{{"a", tarnwick_core::progress::ItemState::Done}, {"b"}}};
  const panel_header::HeaderModel full = header_model(look, in);
  EXPECT_EQ(full.title, "Claude Code · opus");
  // A fatal check, because the lines below dereference the optional.
  ASSERT_TRUE(full.context);
  EXPECT_EQ(full.context->text, "250.0%");
  EXPECT_EQ(full.context->fraction, 1.0f);  // capped
  using Tone = panel_summary::Tone;
  // Compared as a whole, so the order of the chips matters too, along with the tone and the block
  // each click leads to. A count of one takes the singular "connector".
  EXPECT_EQ(full.chips, (std::vector<panel_header::Chip>{{"feature", Tone::Muted, Block::Git},
                                                         {"2 files · 1 uncommitted", Tone::Muted, Block::Changes},
                                                         {"2 subagents working", Tone::Muted, Block::Subagents},
                                                         {"1 connector failing", Tone::Bad, Block::Connectors},
                                                         {"#12", Tone::Good, Block::GitHub},
                                                         {"plan 1/2", Tone::Muted, Block::Progress}}));
  // Codex without a reported window: the line, no bar.
  in.agent = Agent::Codex;
  // The settings still hold a window of 1000 for "opus", but Codex goes by its own reported
  // window, and none is set here. The tokens are known and the share is not, so the fraction stays
  // empty.
  const panel_header::HeaderModel codex = header_model(look, in);
  ASSERT_TRUE(codex.context);
  EXPECT_EQ(codex.context->text, "2,500 tokens");
  EXPECT_EQ(codex.context->fraction, std::nullopt);
}

TEST(MetricsHeader, AWorkingTurnShowsHowLongItHasRun) {
  using std::chrono::seconds;
  // 08:00 UTC, the same moment as most stamps below, so `later` is the expected elapsed time.
  const auto start = std::chrono::sys_days(std::chrono::year(2025) / 6 / 1) + std::chrono::hours(8);
  // At most two units are shown and the rest is cut: 3909 seconds are 1h 5m 9s and show as "1h
  // 5m", and 13832 hours are 576 days and 8 hours, with the 6 minutes dropped. The stamp's
  // fraction is ignored, so 58.25 real seconds read "59s". A +02:00 offset is converted to UTC
  // first. A future or unreadable stamp gives no text rather than a negative or zero time.
  const struct {
    const char* stamp;
    seconds later;
    std::optional<std::string> want;
  } cases[] = {
      {"2025-06-01T08:00:00Z", seconds(0), "0s"},
      {"2025-06-01T08:00:00.750Z", seconds(59), "59s"},
      {"2025-06-01T08:00:00Z", seconds(60), "1m 0s"},
      {"2025-06-01T08:00:00Z", seconds(3599), "59m 59s"},
      {"2025-06-01T08:00:00Z", seconds(3600 + 5 * 60 + 9), "1h 5m"},
      {"2025-06-01T08:00:00Z", seconds(86399), "23h 59m"},
      {"2025-06-01T08:00:00Z", seconds(86400), "1d 0h"},
      {"2025-06-01T08:00:00Z", seconds(13832 * 3600 + 6 * 60), "576d 8h"},  // a turn left running for months
      {"2025-06-01T10:00:00+02:00", seconds(42), "42s"},
      {"2025-06-01T08:00:01Z", seconds(0), std::nullopt},  // in the future
      {"yesterday", seconds(10), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(elapsed_text(c.stamp, start + c.later), c.want) << c.stamp << " +" << c.later.count();

  panel_data::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
  in.readings.metrics = panel_data::AgentReading{.turn_started = "2025-06-01T08:00:00Z"};
  // The clock is passed in through `now`, so the result does not depend on when the test runs: 75
  // seconds after the start is 1m 15s.
  SessionLook look{.liveness = app::Status::Active, .agent_state = AgentState::Busy, .now = start + seconds(75)};
  EXPECT_EQ(header_model(look, in).detail, "1m 15s");
  // turn_started is still set, so it is the state alone that removes the time.
  look.agent_state = AgentState::Idle;
  EXPECT_EQ(header_model(look, in).detail, std::nullopt) << "only a working turn counts its time";
}

TEST(MetricsBlocks, HeaderAndCardClicks) {
  // One set of blocks goes through the whole test, so each step starts from what the step before
  // left, and their order matters. apply edits the blocks, the filter and the scroll target in
  // place and returns whether the blocks changed and the layout needs saving.
  Blocks blocks = Blocks::defaults();
  std::string filter = "abc";
  std::optional<Block> scroll;
  // A chip to an open block: only the filter and the scroll.
  EXPECT_FALSE(apply(blocks, panel_header::HeaderAction{panel_header::ShowBlock{Block::Status}}, filter, scroll));
  // The filter is emptied because it could hide the very block the chip leads to.
  EXPECT_EQ(filter, "");
  EXPECT_EQ(scroll, Block::Status);
  // To a folded one: unfolded and saved.
  filter = "x";
  // Git is folded by default, so showing it has to change the folds and the result turns true.
  EXPECT_TRUE(apply(blocks, panel_header::HeaderAction{panel_header::ShowBlock{Block::Git}}, filter, scroll));
  EXPECT_EQ(scroll, Block::Git);
  EXPECT_EQ(std::count(blocks.collapsed.begin(), blocks.collapsed.end(), Block::Git), 0);
  // A card click folds and unfolds.
  EXPECT_TRUE(apply(blocks, FoldBlock{Block::Status}, filter, scroll));
  // A newly folded block is appended, so the fold list keeps the order of folding and not that of
  // the panel.
  EXPECT_EQ(blocks.collapsed.back(), Block::Status);
  EXPECT_TRUE(apply(blocks, FoldBlock{Block::Status}, filter, scroll));
  EXPECT_EQ(std::count(blocks.collapsed.begin(), blocks.collapsed.end(), Block::Status), 0);
  // Fold all, then unfold all.
  EXPECT_TRUE(apply(blocks, panel_header::HeaderAction{panel_header::ToggleFold{}}, filter, scroll));
  // Status and Git were open before, so the first toggle folds. It unfolds only when everything is
  // folded already, as in the next step.
  EXPECT_TRUE(Blocks::all_folded(blocks.collapsed));
  EXPECT_TRUE(apply(blocks, panel_header::HeaderAction{panel_header::ToggleFold{}}, filter, scroll));
  EXPECT_TRUE(blocks.collapsed.empty());
  // Reset.
  std::swap(blocks.order[0], blocks.order[5]);
  // By now two blocks are swapped and no block is folded, so this checks that both the order and
  // the default folds come back.
  EXPECT_TRUE(apply(blocks, panel_header::HeaderAction{panel_header::Reset{}}, filter, scroll));
  EXPECT_EQ(blocks, Blocks::defaults());
}

}  // namespace
}  // namespace tarnwick::metrics_panel
