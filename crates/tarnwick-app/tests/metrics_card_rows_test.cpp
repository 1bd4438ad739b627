// The rows of the MCP servers, Skills, Subagents and GitHub cards as the
// readings give them, and the copy button's strip at a row's right edge,
// clicked in headless frames.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "absent_print.hpp"
#include "imgui_headless.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/workspace/panels/block_body.hpp>
#include <tarnwick_app/workspace/panels/metrics_column.hpp>
#include <tarnwick_app/workspace/panels/tool_cards.hpp>
#include <platform/window/motion.hpp>

namespace tarnwick::block_body {
namespace {

using panel_blocks::Block;
using panel_summary::Tone;
using tarnwick_core::model::Agent;
namespace pd = panel_data;

// Sets the interface language for one scope. The destructor resets it even when an ASSERT returns
// from a test early. It sets English back outright, not the language found at the start, so an
// inner Spanish that ends would switch an outer one off too.
struct Spanish {
  Spanish() { platform::lang::set_spanish(true); }
  ~Spanish() { platform::lang::set_spanish(false); }
};

// Keeps the text of each row, in order, and drops everything else. Labels, tones and hovers
// therefore need checks of their own beside a comparison made with this.
std::vector<std::string> texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) out.push_back(row.text);
  return out;
}

// Stores a reading even when fill changes nothing. That is what tells "read, but empty" from "not
// read yet": an untouched reading gives "This session made no MCP calls.", while an input without
// metrics gives "loading…".
pd::SummaryInput with_agent(const std::function<void(pd::AgentReading&)>& fill) {
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
  pd::AgentReading m;
  fill(m);
  in.readings.metrics = m;
  return in;
}

TEST(McpAndSkillsCards, EachEntryWithItsRowsAndTheNotesThatStandInForNone) {
  using tarnwick_core::metrics::SkillUse;
  using tarnwick_core::metrics::connectors::McpUse;
  struct Case {
    const char* name;
    pd::SummaryInput in;
    Block block;
    std::string filter;
    std::vector<std::string> want;
  };
  // Has a failure and no metrics. The first string is the short reason that becomes the row's
  // text; the second is the long form, which must not show up among the texts.
  pd::SummaryInput failed{.agent = Agent::ClaudeCode, .session_id = "s1"};
  failed.readings.agent_failed = pd::Absent{"could not read", "could not read /t.jsonl: denied"};
  // Made for the filter cases: "alpha" is held by the first server's name and by the second one's
  // tool, "alphabet". The second also has no time, so one table row covers a dated and an undated
  // entry.
  const auto two_servers = with_agent([](pd::AgentReading& m) {
    m.mcp = {McpUse{"alpha", "search", 2, 0, "2025-01-31T14:05:09.123Z"}, McpUse{"beta", "alphabet", 1, 1, std::nullopt}};
  });
  // The two flags choose the wording: reads switches between "Skill reads" with "1 read" and
  // "Skills used" with "2 uses", and known = false puts the Codex note in place of the entries,
  // even when uses is not empty.
  const auto skill = [](bool known, bool reads, std::vector<SkillUse> uses) {
    return with_agent([=](pd::AgentReading& m) {
      m.skills_known = known;
      m.skills_read = reads;
      m.skills = uses;
    });
  };
  // An MCP entry gives five texts: name, calls, errors, last tool, time. An empty tool and a
  // missing time both become "no value in the file". A time ending in Z loses its fraction and
  // gains " UTC"; one with an offset keeps its own clock digits, unconverted and without a zone,
  // so 14:05:09+02:00 stays 14:05:09. The filter " ALPHA " matches with its spaces trimmed and its
  // case ignored. When nothing matches, Skills still shows its heading, while McpServers gives no
  // rows at all.
  const std::vector<Case> cases = {
      {"mcp not read yet", {.agent = Agent::ClaudeCode, .session_id = "s1"}, Block::McpServers, "", {"loading…"}},
      {"skills not read yet", {.agent = Agent::ClaudeCode, .session_id = "s1"}, Block::Skills, "", {"loading…"}},
      {"mcp unreadable", failed, Block::McpServers, "", {"could not read"}},
      {"skills unreadable", failed, Block::Skills, "", {"could not read"}},
      {"no MCP calls", with_agent([](pd::AgentReading&) {}), Block::McpServers, "", {"This session made no MCP calls."}},
      {"calls, errors, the latest tool and time",
       with_agent([](pd::AgentReading& m) { m.mcp = {McpUse{"docs", "", 3, 1, "2025-01-31T14:05:09Z"}}; }),
       Block::McpServers,
       "",
       {"docs", "3", "1", "no value in the file", "2025-01-31 14:05:09 UTC"}},
      // One entry holds the filter in its name, the other in its last tool.
      {"filter on name and tool", two_servers, Block::McpServers, " ALPHA ",
       {"alpha", "2", "0", "search", "2025-01-31 14:05:09 UTC", "beta", "1", "1", "alphabet", "no value in the file"}},
      {"filter that no entry holds", two_servers, Block::McpServers, "zzz", {}},
      {"a skill read once", skill(true, true, {{"pdf", 1, std::nullopt}}), Block::Skills, "",
       {"Skill reads", "pdf", "1 read", "no value in the file"}},
      {"a skill used twice", skill(true, false, {{"pdf", 2, "2025-01-31T14:05:09+02:00"}}), Block::Skills, "",
       {"Skills used", "pdf", "2 uses", "2025-01-31 14:05:09"}},
      {"skill use not recorded", skill(false, true, {{"pdf", 1, std::nullopt}}), Block::Skills, "",
       {"Skill reads", "Codex does not record skill use in its session file."}},
      {"no SKILL.md read", skill(true, true, {}), Block::Skills, "", {"Skill reads", "This session read no SKILL.md."}},
      {"no skill used", skill(true, false, {}), Block::Skills, "", {"Skills used", "This session used no skills."}},
      {"a filter that no skill holds", skill(true, false, {{"pdf", 1, std::nullopt}}), Block::Skills, "web", {"Skills used"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(rows(c.block, c.in, c.filter)), c.want) << c.name;

  // The values are labelled; a placeholder is drawn as an absence.
  const auto docs = rows(Block::McpServers, cases[5].in, "");
  // The rows come from cases[5], the "docs" entry, picked by position: a case inserted ahead of it
  // would put another card under these checks. The size is asserted because the lines below index
  // up to 4.
  ASSERT_EQ(docs.size(), 5u);
  EXPECT_TRUE(docs[0].item) << "the server's name is an entry's name";
  EXPECT_EQ(docs[1].label, "Calls");
  EXPECT_EQ(docs[2].label, "Errors");
  EXPECT_EQ(docs[3].label, "Last tool");
  // Faint since this entry's tool is an empty string, so the row holds the placeholder and not a
  // value.
  EXPECT_EQ(docs[3].tone, Tone::Faint);
  EXPECT_EQ(docs[4].label, "Time");

  // Holds to the end of the test, so the English table has to be compared before it. The rows
  // already built in docs keep the texts they were made with.
  Spanish es;
  const auto uses = rows(Block::Skills, skill(true, false, {{"pdf", 3, std::nullopt}}), "");
  // Heading, skill name, count and time, in that order; the indexes below rely on it.
  ASSERT_EQ(uses.size(), 4u);
  EXPECT_EQ(uses[0].text, "Skills usadas");
  EXPECT_EQ(uses[2].label, "Usos");
  EXPECT_EQ(uses[2].text, "3 usos");
  EXPECT_EQ(uses[3].label, "Hora");
  // A count of one takes the singular in Spanish as well, and reads = true picks "lectura" over
  // "uso".
  EXPECT_EQ(rows(Block::Skills, skill(true, true, {{"pdf", 1, std::nullopt}}), "")[2].text, "1 lectura");
}

TEST(SubagentsCard, EachSessionOfTheFleetWithItsStateAndItsWorkingSubagents) {
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1", .agent_id_known = true};
  in.fleet = {{"s1", "Mine"}, {"s2", "Other"}, {"s3", "Third"}, {"s4", "Fourth"}};
  // The want table below shows how these numbers read: 0 is Active, 1 Resumable, 2 Stopped. s4 is
  // left out on purpose, which gives "Checking…".
  in.liveness = {{"s1", 0}, {"s2", 1}, {"s3", 2}};
  const auto now = std::chrono::system_clock::now();
  // One session of the fleet, folded together from its two rows: the name comes from the first,
  // the other fields from the second.
  struct Line {
    std::string name, state, detail, hover;
    Tone tone;
  };
  // Builds the rows anew at each call from in, which it holds by reference, so later changes to
  // the readings or the language show up in the next call. The rows up to the separator belong to
  // this session alone and are skipped.
  const auto fleet = [&] {
    const auto got = tool_cards::subagent_rows(in, "", now);
    std::vector<Line> out;
    const auto all = std::find_if(got.begin(), got.end(), [](const Row& r) { return r.separator; });
    EXPECT_NE(all, got.end());
    // Without a separator the search ends at end(), which must not be dereferenced. The empty
    // result then fails the caller's size assertion.
    if (all == got.end()) return out;
    EXPECT_TRUE(all->separator) << "a line parts this session from all of them";
    // Steps over pairs of rows, a name and then its state. Testing it + 1 as well keeps a lone
    // last row from being read as a pair and keeps the step of two from passing end().
    for (auto it = all + 1; it != got.end() && it + 1 != got.end(); it += 2) {
      EXPECT_TRUE(it->item);
      EXPECT_EQ((it + 1)->detail_tone, Tone::Muted);
      out.push_back({it->text, (it + 1)->text, (it + 1)->detail, (it + 1)->hover, (it + 1)->tone});
    }
    return out;
  };
  // Before any fleet reply every session is still being read.
  auto got = fleet();
  ASSERT_EQ(got.size(), 4u);
  for (const Line& line : got) EXPECT_EQ(line.detail, "loading…") << line.name;

  // Only working subagents are counted: s1 gets two working and one finished, and its detail reads
  // "2 subagents working".
  pd::Subagent working{.kind = "Explore", .working = true}, done{.kind = "Plan", .finished = true};
  // Keyed by session, so one session can fail while the others succeed. The reply has no entry for
  // s4, and a session missing from a reply still reads "loading…".
  in.readings.subagents = pd::SubagentReports{
      {"s1", std::vector{working, working, done}},
      {"s2", std::vector{working}},
      {"s3", std::unexpected(pd::Absent{"could not read", "could not read /p/subagents: denied"})},
  };
  got = fleet();
  ASSERT_EQ(got.size(), 4u);
  // In the order of in.fleet, since the rows are matched to it by index.
  struct Want {
    const char* state;
    Tone tone;
    const char* detail;
    const char* hover;
  } want[] = {{"Active", Tone::Good, "2 subagents working", ""},
              {"Resumable", Tone::Muted, "1 subagent working", ""},
              {"Stopped", Tone::Faint, "could not read", "could not read /p/subagents: denied"},
              {"Checking…", Tone::Faint, "loading…", ""}};  // not reported, and missing from the reply
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].state, want[i].state) << got[i].name;
    EXPECT_EQ(got[i].tone, want[i].tone) << got[i].name;
    EXPECT_EQ(got[i].detail, want[i].detail) << got[i].name;
    EXPECT_EQ(got[i].hover, want[i].hover) << got[i].name;
  }
  // A filter keeps the sessions whose names hold it.
  EXPECT_EQ(texts(tool_cards::subagent_rows(in, "thi", now)).back(), "Stopped");

  Spanish es;
  got = fleet();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].state, "Activa");
  EXPECT_EQ(got[0].detail, "2 subagentes trabajando");
  EXPECT_EQ(got[1].detail, "1 subagente trabajando");
  EXPECT_EQ(got[3].state, "Comprobando…");
}

// A session's MCP calls are joined to a connector by name. The badge passes over a prefix, so
// "claude.ai Gmail" and "plugin:github:github" both give G; it is upper case, so "docs" gives D;
// and a name without a letter, "---", gives a question mark.
TEST(ConnectorsCard, EachRowHasItsBadgeItsUsesAndItsStateAtTheRight) {
  using tarnwick_core::metrics::connectors::ConnectorState;
  using tarnwick_core::metrics::connectors::McpUse;
  struct Case {
    pd::Connector connector;
    std::uint32_t uses;
    const char *badge, *uses_text, *state;
    Tone tone;
    const char* hover;
  } cases[] = {
      {{.state = ConnectorState::Connected, .name = "claude.ai Gmail"}, 0, "G", "", "Connected", Tone::Strong, ""},
      {{.state = ConnectorState::NeedsAuth, .name = "plugin:github:github"}, 1, "G", "1 uses", "⚠ Not authenticated",
       Tone::Strong, ""},
      {{.state = ConnectorState::Warning, .message = "", .name = "docs"}, 3, "D", "3 uses", "⚠ With warnings", Tone::Strong, ""},
      {{.state = ConnectorState::Failed, .message = "401", .name = "mail"}, 0, "M", "", "Failed", Tone::Bad, "401"},
      {{.state = ConnectorState::Unknown, .name = "---"}, 0, "?", "", "Unknown", Tone::Muted, ""},
  };
  for (const Case& c : cases) {
    pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
    in.readings.connectors = pd::ConnectorReading{std::vector<std::string>{}, std::vector<pd::Connector>{c.connector}};
    pd::AgentReading m;
    // With zero uses no McpUse is added at all, and the row's detail must then be empty rather
    // than a count of 0. The metrics are still set, so the card counts as read.
    if (c.uses > 0) m.mcp = {McpUse{c.connector.name, "t", c.uses, 0, std::nullopt}};
    in.readings.metrics = m;
    const auto got = tool_cards::connector_rows(in, "", false);
    ASSERT_EQ(got.size(), 1u) << c.connector.name;
    EXPECT_EQ(got[0].text, c.connector.name) << "the whole name, as stored";
    EXPECT_EQ(got[0].badge, c.badge) << c.connector.name;
    EXPECT_EQ(got[0].detail, c.uses_text) << c.connector.name;
    EXPECT_EQ(got[0].right, c.state) << c.connector.name;
    EXPECT_EQ(got[0].right_tone, c.tone) << c.connector.name;
    // A missing message and an empty one both end as an empty hover; only text such as "401"
    // becomes a tooltip.
    EXPECT_EQ(got[0].right_hover, c.hover) << c.connector.name << ": an empty detail has no tooltip";
  }
}

TEST(GitHubCard, TheTitleWrapsWithTheAddressOnHoverAndAFailedOpenIsADangerLine) {
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
  EXPECT_EQ(texts(rows(Block::GitHub, in, "")), std::vector<std::string>{"loading…"});
  // No check results are given, so their line reads "0 ok · 0 failing · 0 pending". The draft flag
  // is joined to the state as "OPEN · draft".
  in.readings.pr = pd::PrReading{pd::PullRequest{.number = 7, .title = "Fix the long title", .state = "OPEN",
                                                 .url = "https://x.test/pr/7", .draft = true}};
  in.readings.gh_account = std::expected<std::string, pd::Absent>("octo");
  // A failed open adds a line between the pull request's rows and the account, which moves the
  // account to index 5.
  in.facts.open_error = "Error: could not open the PR: boom";
  const auto got = rows(Block::GitHub, in, "");
  EXPECT_EQ(texts(got), (std::vector<std::string>{"#7", "Fix the long title", "OPEN · draft", "0 ok · 0 failing · 0 pending",
                                                  "Error: could not open the PR: boom", "octo"}));
  ASSERT_EQ(got.size(), 6u);
  EXPECT_TRUE(got[1].wrap);
  EXPECT_EQ(got[1].hover, "https://x.test/pr/7");
  EXPECT_EQ(got[1].tone, Tone::Strong);
  EXPECT_TRUE(got[4].wrap) << "the failure wraps above the account";
  EXPECT_EQ(got[4].tone, Tone::Bad);
  EXPECT_EQ(got[5].label, "Account");
}

// A row with a copy button keeps an 18-point strip at its right edge: a
// click anywhere in it copies, also left of where a strip one line high
// would have started.
TEST(CopyStrip, AClickInTheEighteenPointStripCopiesTheRowsValue) {
  tw_test::HeadlessImGui ui;
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
  in.readings.git = pd::GitReading{.branch = "feature/x"};
  const std::vector<Row> shown = rows(Block::Git, in, "");
  ASSERT_TRUE(shown[0].copyable);
  // Filled in while a frame is drawn and read between frames to aim the pointer, so one frame has
  // to run before the first click position is worked out.
  ImVec2 top, right;
  // Each call is one full frame; input set on io beforehand takes effect in it.
  const auto draw = [&] {
    ui.frame(0.1f, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(400, 300));
      // In an area of a known width: its right edge is the rows'.
      ImGui::BeginChild("rows", ImVec2(300, 200), false, ImGuiWindowFlags_NoScrollbar);
      top = ImGui::GetCursorScreenPos();
      right = ImVec2(top.x + 300, 0);
      show(Block::Git, shown);
      ImGui::EndChild();
    });
  };
  ImGuiIO& io = ImGui::GetIO();
  // Outside the 300 by 200 child, so the first frame measures the layout without hovering the row.
  io.MousePos = ImVec2(390, 250);
  draw();
  // Emptied just before the click, so the branch name found at the end can only have come from it.
  ImGui::SetClipboardText("");
  // Keeps the click below meaningful. The pointer goes 17 points left of the edge: inside a strip
  // of 18, but outside one that is as wide as a line is high. With taller text both would be hit
  // and the test would prove nothing.
  ASSERT_LT(ImGui::GetTextLineHeight(), 17.0f);
  io.MousePos = ImVec2(right.x - 17, top.y + ImGui::GetTextLineHeight() / 2);
  // A frame with the pointer over the strip and the button still up, so that the row is already
  // hovered when the press arrives.
  draw();
  // Press and release go in separate frames, because ImGui sees a click as a change of the button
  // between frames.
  for (bool down : {true, false}) {
    io.MouseDown[ImGuiMouseButton_Left] = down;
    draw();
  }
  io.MousePos = ImVec2(390, 250);
  draw();
  EXPECT_STREQ(ImGui::GetClipboardText(), "feature/x");
}

// Where a row's value lands: a labelled value ends at the row's right edge
// (before the copy strip when it has one); a line without a label starts
// at the left. Measured on the vertices the row adds to the draw list.
TEST(RowLayout, ALabelledValueSitsAtTheRightEdge) {
  tw_test::HeadlessImGui ui;
  struct Case {
    const char* what;
    Row row;
    float right_gap;  ///< how far the ink may end from the right edge, at most
    bool at_left;     ///< the ink ends well before the middle
  };
  // Given by position: text, an empty second field, tone, the copy flag, then the label. Only this
  // row sets the flag, so only it keeps the strip.
  Row copyable{"feature/x", "", Tone::Strong, true, "Branch"};
  Row agent{"Codex", "", Tone::Strong, false, "Agent"};
  agent.logo = Agent::Codex;
  // With the right edge at 300, a plain value must end within 3 points of 298.5. The copyable one
  // must end within 3 points of 300 - 19.5 = 280.5, which leaves the 18-point strip free.
  const std::vector<Case> cases = {
      {"a labelled value", {"3", "", Tone::Strong, false, "Calls"}, 1.5f, false},
      {"a copyable value keeps the strip", copyable, 18 + 1.5f, false},
      {"the agent's name after its logo", agent, 1.5f, false},
      {"an unlabelled note", {"no calls", "", Tone::Muted}, 0, true},
  };
  ImGui::GetIO().MousePos = ImVec2(395, 295);  // away from the rows: no copy glyph
  for (const Case& c : cases) {
    float right = 0, ink = 0, left = 0;
    // The second frame's measurements overwrite the first's, which gives ImGui a frame to settle a
    // new window's layout.
    for (int i = 0; i < 2; ++i) {
      ui.frame(0.1f, [&] {
        ImGui::SetWindowPos(ImVec2(0, 0));
        ImGui::SetWindowSize(ImVec2(400, 300));
        ImGui::BeginChild("rows", ImVec2(300, 200), false, ImGuiWindowFlags_NoScrollbar);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        left = ImGui::GetCursorScreenPos().x;
        right = left + ImGui::GetContentRegionAvail().x;
        // Vertices already in the list belong to the window itself; starting from this count
        // leaves only what the row adds.
        const int before = draw->VtxBuffer.Size;
        show(Block::Git, {c.row});
        // Reset in each frame, or the maximum could carry over from the first one.
        ink = 0;
        for (int v = before; v < draw->VtxBuffer.Size; ++v) ink = std::max(ink, draw->VtxBuffer[v].pos.x);
        ImGui::EndChild();
      });
    }
    // For a note right_gap plays no part: the ink only has to end before the middle, 150 points
    // into a width of 300.
    if (c.at_left) {
      EXPECT_LT(ink, left + (right - left) / 2) << c.what;
    } else {
      // Both bounds are needed: the upper one catches ink that runs into the strip or past the
      // edge, the lower one a value that stops short of it.
      EXPECT_LE(ink, right - c.right_gap + 3.0f) << c.what;
      EXPECT_GE(ink, right - c.right_gap - 3.0f) << c.what;
    }
  }
}

// The Environment card: the computer's name in one line with its piece,
// the agent's name with its logo, and a model that cannot be read shown by
// its reason alone.
TEST(EnvironmentCard, TheComputerTheAgentAndTheModel) {
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1", .agent_name = "Claude Code", .folder = "/srv/app"};
  in.computer = "build-box";
  in.readings.agent_failed = pd::Absent{"file not found", "session file does not exist: /x.jsonl"};
  const std::vector<Row> got = rows(Block::Environment, in, "");
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0].text, "This computer · build-box");
  EXPECT_TRUE(got[0].wrap);
  // Found by its label and not by an index, so rows added above it do not disturb the check.
  const auto agent = std::find_if(got.begin(), got.end(), [](const Row& r) { return r.label == "Agent"; });
  ASSERT_NE(agent, got.end());
  EXPECT_EQ(agent->logo, Agent::ClaudeCode);
  EXPECT_EQ(agent->hover, "Claude Code");
  // Refers into got, which stays unchanged to the end of the test. The model is expected to be the
  // last row.
  const Row& model = got.back();
  EXPECT_EQ(model.label, "Model");
  EXPECT_EQ(model.text, "file not found");
  EXPECT_TRUE(model.paragraph.empty()) << "the model's row has the reason without its detail";
  // The failure is cleared before an empty reading is put in, so the last row now shows the
  // placeholder for a model that was read but not found, not a reason.
  in.readings.agent_failed.reset();
  in.readings.metrics = pd::AgentReading{};
  EXPECT_EQ(rows(Block::Environment, in, "").back().tone, Tone::Faint) << "the placeholder is drawn as an absence";
  in.computer.clear();
  // Copied on purpose: the vector is a temporary, and a reference to its element would dangle
  // after this line. Without a name, "This computer" moves from the text into the label.
  const Row unnamed = rows(Block::Environment, in, "")[0];
  EXPECT_EQ(unnamed.label, "This computer");
  EXPECT_EQ(unnamed.text, "no computer name");
  EXPECT_EQ(unnamed.tone, Tone::Faint);
}

TEST(LoadingRow, DrawsOneLineWithItsSpinner) {
  tw_test::HeadlessImGui ui;
  float height = 0;
  for (int i = 0; i < 2; ++i) {
    ui.frame(0.1f, [&] {
      // The cursor's advance is the height the row takes up in the layout.
      const float before = ImGui::GetCursorPosY();
      show(Block::Git, {loading_row()});
      height = ImGui::GetCursorPosY() - before;
    });
  }
  EXPECT_GT(height, 0.0f);
  // Under two lines, which rules out a spinner that sits on a line of its own above or below the
  // text.
  EXPECT_LT(height, 2 * ImGui::GetTextLineHeightWithSpacing());
}

// A card folds and unfolds with its spring: the column's height moves
// between the open and the folded height over several frames, never past
// them, and settles; a card unfolded for the first time shows none of its
// body in that first frame, as its height is not known yet.
TEST(CardFold, TheBodyShrinksAndGrowsFromItsLastHeight) {
  tw_test::HeadlessImGui ui;
  // REDUCED is shared by the whole process, so a value left by another test would carry over. The
  // checks below count frames between the two heights, which need the motion to run.
  platform::window::motion::REDUCED.store(false);
  platform::window::motion::reset_all();
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
  in.readings.git = pd::GitReading{.branch = "feature/x", .unpushed = 2, .branch_files = 3};
  // Both cards start folded and Environment stays so throughout, so each change in height comes
  // from Git alone.
  panel_blocks::Blocks blocks{.order = {Block::Git, Block::Environment}, .collapsed = {Block::Environment, Block::Git}};
  // Draws one frame and returns the column's height in it. It reads blocks by reference, so
  // setting collapsed between calls is all it takes to fold or unfold a card.
  const auto column = [&] {
    float height = 0;
    ui.frame(0.016f, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(420, 800));
      const float top = ImGui::GetCursorPosY();
      metrics_panel::cards(blocks, "", in, {}, std::nullopt);
      height = ImGui::GetCursorPosY() - top;
    });
    return height;
  };
  // The heights of the next 150 frames (2.4 s of the toolkit's clock: the
  // spring is at rest well before).
  const auto settle = [&] {
    std::vector<float> seen;
    for (int i = 0; i < 150; ++i) seen.push_back(column());
    return seen;
  };
  // The resting height after 150 frames, used as the exact baseline for the rest of the test.
  const float folded = settle().back();
  blocks.collapsed = {Block::Environment};  // Git unfolded for the first time
  const auto opening = settle();
  EXPECT_EQ(opening.front(), folded) << "the first frame knows no height for the body";
  const float open = opening.back();
  // Also makes sure there is a real span between the two heights; without it the count of frames
  // in between would mean nothing.
  ASSERT_GT(open, folded + 3 * ImGui::GetTextLineHeight()) << "four rows under the header";
  // A card that jumped straight to its open height would have no frame strictly between the two.
  EXPECT_GT(std::count_if(opening.begin(), opening.end(), [&](float h) { return h > folded && h < open; }), 2)
      << "it grows over frames";
  // The last frame is the open height, so no frame above it means that the spring does not
  // overshoot.
  for (float h : opening) EXPECT_LE(h, open);
  blocks.collapsed = {Block::Environment, Block::Git};
  const auto closing = settle();
  EXPECT_EQ(closing.back(), folded);
  EXPECT_GT(std::count_if(closing.begin(), closing.end(), [&](float h) { return h > folded && h < open; }), 2)
      << "it shrinks over frames from its last height";
  // Stricter than the check on opening: each frame is compared with the one before it, so the card
  // may pause while it folds but never grow back.
  for (std::size_t i = 1; i < closing.size(); ++i) EXPECT_LE(closing[i], closing[i - 1]);
  // Unfolded again, it grows from the height it had.
  blocks.collapsed = {Block::Environment};
  // Unlike the first opening, the body's height is known by now. Growth is looked for in the
  // second frame, index 1, and the card must settle at exactly the same open height as before.
  const auto again = settle();
  EXPECT_GT(again[1], folded) << "the remembered height lets it grow at once";
  EXPECT_EQ(again.back(), open);
}

}  // namespace
}  // namespace tarnwick::block_body
