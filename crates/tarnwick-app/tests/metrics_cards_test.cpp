// The Activity and Context cards and the panel's one-shot jobs: the short
// texts and segments the cards show, the rows of the Activity card, the
// Context card drawn in headless frames with its "Update breakdown" button,
// the pull request opened through a fake xdg-open that records its argv,
// the folder reveal's failure, and /context typed into a real tmux pane.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drawn_text.hpp"
#include "imgui_headless.hpp"
#include "temp_home.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/workspace/panels/activity_card.hpp>
#include <tarnwick_app/workspace/panels/block_body.hpp>
#include <tarnwick_app/workspace/panels/card_text.hpp>
#include <tarnwick_app/workspace/panels/context_card.hpp>
#include <tarnwick_app/workspace/panels/changes_card.hpp>
#include <tarnwick_app/workspace/panels/command_cards.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/panels/panel_jobs.hpp>
#include <tarnwick_app/workspace/panels/progress_card.hpp>
#include <tarnwick_app/workspace/panels/tool_cards.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include "absent_print.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
namespace pd = panel_data;
using tarnwick_core::metrics::context::ContextBreakdown;
using tarnwick_core::metrics::context::ContextCategory;
using tarnwick_core::model::Agent;

// Puts the shared language setting into Spanish until the end of the enclosing scope. Tests
// declare it after their English checks, and the destructor runs even when an ASSERT leaves the
// test early, so the next test starts in English. It sets English back rather than the earlier
// value, so two of these must not be nested.
struct Spanish {
  Spanish() { platform::lang::set_spanish(true); }
  ~Spanish() { platform::lang::set_spanish(false); }
};

// Gives the whole file as one string. A file that can't be opened reads as an empty string, just
// like an empty one, so tests that need to know that nothing was written ask fs::exists instead.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `done` for up to 20 s.
template <typename F>
bool eventually(F done) {
  // The steady clock keeps the 20 s limit right when the wall clock is changed during a run.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    // The condition runs on the test's own thread and before the first sleep, so it may change the
    // test's objects, and one that already holds costs no wait.
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(CardText, ShortTokens) {
  // A whole number of thousands or millions drops its decimal: 1000 gives "1k", not "1.0k". The
  // unit is chosen before rounding: 999999 is below a million, so it stays in thousands, and
  // 999.999 rounded to one decimal gives "1000k".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1k"}, {1500, "1.5k"}, {2000000, "2M"}, {999999, "1000k"}, {45200, "45.2k"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(session_view::short_tokens(n), want) << n;
  // From here on the decimal mark is a comma; the unit letters stay the same.
  Spanish es;
  EXPECT_EQ(session_view::short_tokens(1500), "1,5k");
  EXPECT_EQ(session_view::short_tokens(2500000), "2,5M");
}

TEST(CardText, ShortTimestamp) {
  // A time ending in Z gets "UTC"; one with an offset keeps its own clock time, unconverted and
  // without a zone. Text that is too short or has another shape comes back unchanged. The last
  // case has 18 ASCII bytes and then a two-byte character, so a cut after 19 bytes would split
  // that character.
  const std::pair<const char*, const char*> cases[] = {
      {"2025-01-31T14:05:09.123Z", "2025-01-31 14:05:09 UTC"},
      {"2025-01-31T14:05:09.123+02:00", "2025-01-31 14:05:09"},
      {"2025-01-31T14:05", "2025-01-31T14:05"},
      {"yesterday at noon, roughly", "yesterday at noon, roughly"},
      {"", ""},
      {"2025-01-31T14:05:0\xC3\xA9", "2025-01-31T14:05:0\xC3\xA9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(metrics_panel::short_timestamp(in), want) << in;
}

TEST(CardText, ShareText) {
  // The argument is in tenths of a percent: 125 is 12.5 %. The decimal is kept even for zero.
  EXPECT_EQ(metrics_panel::share_text(125), "12.5%");
  EXPECT_EQ(metrics_panel::share_text(0), "0.0%");
  Spanish es;
  EXPECT_EQ(metrics_panel::share_text(125), "12,5 %");
}

TEST(CardText, SegmentsLeaveOutFreeSpaceAndDeferredAndNeverPassTheWindow) {
  // Each category holds a name, its tokens, its share in tenths of a percent and whether it is
  // deferred: 60000 of 200000 is 300, that is 30 %.
  ContextBreakdown b{.categories = {{"System", 60000, 300, false},
                                    {"Free space", 100000, 500, false},
                                    {"Messages", 50000, 250, false},
                                    {"MCP (deferred)", 9000, 45, true}},
                     .total = 200000};
  // A segment holds the category's index in the full list, not its place among the drawn ones:
  // "Messages" keeps 2 although "Free space" before it is left out. The shares are 60000 / 200000
  // = 0.3 and 50000 / 200000 = 0.25.
  EXPECT_EQ(session_view::segments(b), (std::vector<session_view::Segment>{{0, 0.3f}, {2, 0.25f}}));
  // These categories add up to 250005 tokens in a window of 200000. Their stored shares are 0, so
  // the result has to come from the tokens.
  b.categories = {{"A", 150000, 0, false}, {"B", 100000, 0, false}, {"C", 5, 0, false}};
  const auto over = session_view::segments(b);
  ASSERT_EQ(over.size(), 3u);
  // A takes 150000 / 200000 = 0.75, and B, which would need 0.5, gets the 0.25 that is left.
  EXPECT_FLOAT_EQ(over[0].share + over[1].share, 1.0f);
  // C finds no room left but still has its entry, with a share of zero.
  EXPECT_EQ(over[2].share, 0.0f);
  // A window of zero tokens gives no segments, since no share can be worked out from it.
  b.total = 0;
  EXPECT_TRUE(session_view::segments(b).empty());
  tw_test::HeadlessImGui ui;  // the colours are the current theme's
  // Colours go by index and come round again after five, so a sixth category looks like the first.
  EXPECT_EQ(session_view::segment_color(0), session_view::segment_color(5));
  EXPECT_NE(session_view::segment_color(0), session_view::segment_color(1));
}

TEST(CardText, SendGate) {
  struct Case {
    Agent agent;
    bool running;
    std::optional<bool> working;
    bool enabled;
    std::string text;
  };
  // The rows pin the order of the checks: a stopped session is reported before the agent's kind,
  // as the first Codex row shows, and the kind before the working state. An empty state means
  // unknown and blocks the button just as a working agent does.
  const Case cases[] = {
      {Agent::Codex, false, false, false, "The session is not running"},
      {Agent::Codex, true, false, false, "Not verified in Codex"},
      {Agent::Shell, true, false, false, "a terminal has no context to compact"},
      {Agent::Custom, true, false, false, "a terminal has no context to compact"},
      {Agent::ClaudeCode, true, std::nullopt, false, "Agent state unknown"},
      {Agent::ClaudeCode, true, true, false, "The agent is working"},
      {Agent::ClaudeCode, true, false, true, "Sends /context to the agent. Asks for confirmation first."},
      {Agent::Gemini, true, false, true, "Sends /context to the agent. Asks for confirmation first."},
  };
  for (const Case& c : cases) {
    const auto gate = progress_view::context_button(c.agent, c.running, c.working);
    EXPECT_EQ(gate.enabled, c.enabled) << c.text;
    EXPECT_EQ(gate.text, c.text);
  }
  // The compact button gives the same kind of sentence for an idle Claude Code session, with its
  // own command in it.
  EXPECT_EQ(progress_view::compact_button(Agent::ClaudeCode, true, false).text,
            "Sends /compact to the agent. Asks for confirmation first.");
}

// The shared starting input: 50000 tokens used, with a window of 200000 found under the model's
// name. Zero cache reads and the empty last activity are there on purpose, since a zero that was
// read must show differently from a value that is absent.
pd::SummaryInput claude_session() {
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1", .context_windows = {{"opus", 200000}}};
  in.readings.metrics = pd::AgentReading{
      .model = "opus",
      .context_tokens = 50000,
      .activity = {.input_tokens = 1234567, .cache_write_tokens = 2000, .cache_read_tokens = 0, .output_tokens = 999,
                   .user_turns = 3, .tool_calls = 12, .started = "2025-03-01T10:00:00.000Z", .last_activity = std::nullopt}};
  return in;
}

// Keeps just the label and text of each row, so that a whole card can be compared in one check;
// tone, paragraph and loading flag are checked separately where they matter.
std::vector<std::pair<std::string, std::string>> labelled(const std::vector<block_body::Row>& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : rows) out.emplace_back(row.label, row.text);
  return out;
}

TEST(AbsentRow, TheReasonInPlaceOfTheValueAndAtMostThreeLinesOfDetail) {
  tw_test::HeadlessImGui imgui;
  // Text can be measured only with a font in use, so the wrapping cases run inside a frame.
  imgui.frame(0.016f, [&] {
    // Room for about ten characters, with two pixels to spare. "abcde fghij" has eleven and has to
    // break, while "fghij klm" has nine and stays on one line.
    const float w = ImGui::CalcTextSize("abcdefghij").x + 2;
    struct Case {
      const char* name;
      std::string text;
      std::vector<std::string> want;
    };
    const Case cases[] = {
        {"fits", "abc", {"abc"}},
        {"its own lines", "abc\ndef", {"abc", "def"}},
        {"wrapped at words", "abcde fghij klm", {"abcde", "fghij klm"}},
        {"three lines exactly", "aaa bbb ccc", {"aaa bbb", "ccc"}},
        {"cut after three", "one two three four five six seven eight nine ten", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
      const auto got = metrics_panel::wrapped_lines(c.text, w, 3);
      // Where the text is cut depends on the font's widths, so this case checks the number of
      // lines, the ellipsis and the fit rather than exact strings. The string_view makes the
      // comparison one of characters, not of pointers.
      if (std::string_view(c.name) == "cut after three") {
        // Guards the access to got[2] below. On failure it returns from the lambda alone, so the
        // checks after the frame still run.
        ASSERT_EQ(got.size(), 3u) << c.name;
        EXPECT_TRUE(got[2].ends_with("…")) << got[2];
        for (const auto& line : got) EXPECT_LE(ImGui::CalcTextSize(line.c_str()).x, w) << line;
      } else {
        EXPECT_EQ(got, c.want) << c.name;
      }
    }
  });
  // The reason takes the place of the value and the detail goes into the paragraph, uncut:
  // shortening to three lines is left to the drawing. The 400 letters have no space, so there is
  // no word boundary to wrap at.
  const block_body::Row row = block_body::absent_row("Branch", pd::Absent{"command failed", std::string(400, 'x')});
  EXPECT_EQ(row.text, "command failed");
  EXPECT_EQ(row.label, "Branch");
  EXPECT_EQ(row.tone, panel_summary::Tone::Faint);
  EXPECT_EQ(row.paragraph, std::string(400, 'x'));
  EXPECT_TRUE(block_body::absent_row("", pd::Absent{"no git", std::nullopt}).paragraph.empty());
  // Drawn: one row without a detail, at most four lines with a long one.
  const auto drawn_height = [&](const block_body::Row& r) {
    float height = 0;
    imgui.frame(0.016f, [&] {
      ImGui::SetNextWindowSize(ImVec2(200, 400));
      ImGui::Begin("absent");
      const float top = ImGui::GetCursorPosY();
      block_body::show(panel_blocks::Block::Git, {r});
      height = ImGui::GetCursorPosY() - top;
      ImGui::End();
    });
    return height;
  };
  const float line = ImGui::GetTextLineHeightWithSpacing();
  // The half pixel allows for rounding in the layout.
  EXPECT_LE(drawn_height(block_body::absent_row("", pd::Absent{"no git", std::nullopt})), line + 0.5f);
  const float tall = drawn_height(row);
  EXPECT_GT(tall, 2 * line);
  // One line for the reason and at most three for the detail.
  EXPECT_LE(tall, 4 * line + 0.5f);
}

TEST(ActivityCard, RowsByAgentKind) {
  using L = std::vector<std::pair<std::string, std::string>>;
  pd::SummaryInput in = claude_session();
  // All eight rows in their order, which the index checks further down rely on. A count of zero
  // prints as "0", while the absent last activity gets a sentence in its place.
  EXPECT_EQ(labelled(activity_card::rows(in)), (L{{"Input", "1,234,567"},
                                                  {"Cache written", "2,000"},
                                                  {"Cache read", "0"},
                                                  {"Output", "999"},
                                                  {"User turns", "3"},
                                                  {"Tools", "12"},
                                                  {"Started", "2025-03-01 10:00:00 UTC"},
                                                  {"Last activity", "no value in the file"}}));
  in.agent = Agent::Codex;
  const auto codex = activity_card::rows(in);
  // Row 1 is "Cache written". The input still holds 2000 for it, yet the agent's kind decides that
  // a reason is shown instead of the number.
  EXPECT_EQ(codex[1].text, "Codex does not report it");
  EXPECT_EQ(codex[1].tone, panel_summary::Tone::Faint) << "a placeholder is drawn as an absence";
  // Only the cache written depends on the agent: the other rows show what was read.
  for (const auto& [agent, reason] : std::vector<std::pair<Agent, std::string>>{
           {Agent::Shell, "a terminal has no agent metrics"},
           {Agent::Custom, "a terminal has no agent metrics"},
           {Agent::Gemini, "tarnwick does not read metrics for this agent"},
           {Agent::Cursor, "tarnwick does not read metrics for this agent"}}) {
    in.agent = agent;
    const auto got = activity_card::rows(in);
    // Guards the indexed reads below, and shows that no row is dropped for agents without metrics
    // of their own.
    ASSERT_EQ(got.size(), 8u) << reason;
    EXPECT_EQ(got[0].text, "1,234,567") << reason;
    EXPECT_EQ(got[1].text, reason);
    EXPECT_EQ(got[1].tone, panel_summary::Tone::Faint) << reason;
    EXPECT_EQ(got[4].text, "3") << reason;
  }
  in.agent = Agent::ClaudeCode;
  // The metrics are still set at this point, so this also shows that a failed reading takes
  // precedence over them: the eight rows give way to one row without a label.
  in.readings.agent_failed = pd::Absent{"file not found", "session file does not exist: /x.jsonl"};
  EXPECT_EQ(labelled(activity_card::rows(in)), (L{{"", "file not found"}}));
  EXPECT_EQ(activity_card::rows(in)[0].paragraph, "session file does not exist: /x.jsonl");
  // Clears the failure as well as the metrics. With neither a value nor an error the card counts
  // as not yet read.
  in.readings = {};
  const auto unread = activity_card::rows(in);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_TRUE(unread[0].loading) << "the loading line until the transcript is read";
  Spanish es;
  // A fresh input, since the readings of the first one were cleared above. Row 4 is the user turns
  // in English too, so the language changes the words and not the order.
  EXPECT_EQ(labelled(activity_card::rows(claude_session()))[4], (std::pair<std::string, std::string>{"Turnos del usuario", "3"}));
}

TEST(CardLinks, ThePullRequestAndTheFolderAreLinksAndTheirFailuresShowBelowThem) {
  pd::SummaryInput in = claude_session();
  in.folder = "/srv/work/app";
  in.readings.pr = pd::PrReading{pd::PullRequest{.number = 7, .title = "Fix", .state = "OPEN", .url = "https://x.test/pr/7"}};
  // Both errors are put in by hand as card facts, the form in which panel_jobs::fill_facts hands
  // them to the cards.
  in.facts.open_error = "Error: could not open the PR: boom";
  in.facts.reveal_error = "Error: could not open the file manager: Does not exist: /srv/work/app";
  const auto github = block_body::rows(panel_blocks::Block::GitHub, in, "");
  ASSERT_FALSE(github.empty());
  EXPECT_TRUE(github[0].link);
  EXPECT_EQ(github[0].copy_text, "https://x.test/pr/7");
  EXPECT_EQ(github[0].hover, "https://x.test/pr/7 · open in the browser");
  // Searches all rows, so the error may stand at any place in the card, as long as it has the tone
  // of a failure.
  EXPECT_TRUE(std::any_of(github.begin(), github.end(), [&](const block_body::Row& r) {
    return r.text == *in.facts.open_error && r.tone == panel_summary::Tone::Bad;
  }));
  const auto env = block_body::rows(panel_blocks::Block::Environment, in, "");
  // Guards the two reads below: the folder is expected in row 1 and its error directly under it in
  // row 2.
  ASSERT_GE(env.size(), 3u);
  EXPECT_TRUE(env[1].link);
  EXPECT_EQ(env[1].hover, "/srv/work/app · open in the file manager");
  EXPECT_EQ(env[2].text, *in.facts.reveal_error);
}

// The Context card in headless frames: where its button lies, and what a
// click there gives.
class ContextCard : public ::testing::Test {
 protected:
  // Starts from a running, idle Claude Code session, the state in which the button is enabled. The
  // pointer is parked outside the 420 by 600 window so that nothing is hovered, and the first draw
  // fills button_ for a later click.
  void SetUp() override {
    in_ = claude_session();
    in_.facts.running = true;
    in_.facts.working = false;
    ImGui::GetIO().MousePos = ImVec2(900, 700);
    draw();
  }
  // Draws one frame and returns what the card asked for in it. The fixed position and size keep
  // the layout the same from frame to frame, so a rectangle measured in one frame is still right
  // in the next.
  std::optional<card_action::CardAction> draw() {
    std::optional<card_action::CardAction> got;
    ui_.frame(0.05f, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(420, 600));
      got = context_card::show(in_);
      // ImGui gives the rectangle of the item submitted last, so this relies on the button being
      // the last thing the card draws. For a card without a button it is the rectangle of whatever
      // came last.
      button_ = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    });
    return got;
  }
  // Plays a click over three frames: hover, press, release. ImGui needs the item hovered before
  // the press and by default reports a button on release. An action from any of the three frames
  // is returned, so one that comes too early is noticed too.
  std::optional<card_action::CardAction> click() {
    ImGuiIO& io = ImGui::GetIO();
    // Aims at the place measured by the previous draw, so a test that changes in_ has to draw once
    // before it clicks.
    io.MousePos = button_.GetCenter();
    std::optional<card_action::CardAction> got = draw();
    io.MouseDown[ImGuiMouseButton_Left] = true;
    if (auto a = draw()) got = a;
    io.MouseDown[ImGuiMouseButton_Left] = false;
    if (auto a = draw()) got = a;
    // Moves the pointer away again so that the next draw starts with nothing hovered.
    io.MousePos = ImVec2(900, 700);
    return got;
  }
  // Made together with the fixture, so an ImGui context is already there when SetUp asks for its
  // IO.
  tw_test::HeadlessImGui ui_;
  pd::SummaryInput in_;
  ImRect button_;
};

TEST_F(ContextCard, AnIdleAgentsButtonAsksForTheConfirmation) {
  // A stale breakdown with a free and a deferred category, so the card has its full content and
  // the button must still work below it.
  in_.readings.metrics->breakdown = ContextBreakdown{
      .categories = {{"Messages", 30000, 150, false}, {"Free space", 150000, 750, false}, {"Tools (deferred)", 1200, 6, true}},
      .reported_at = "2025-03-01T10:00:00Z",
      .used = 30000,
      .total = 200000,
      .stale = true};
  // The breakdown changes the height of the card and can move the button, so its place is measured
  // anew before the click.
  draw();
  ASSERT_GT(button_.GetWidth(), 1.0f);
  const auto got = click();
  ASSERT_TRUE(got);
  // The card merely returns the request; nothing is sent from here.
  EXPECT_TRUE(std::holds_alternative<card_action::SendContext>(*got));
}

TEST_F(ContextCard, NoClickGetsThroughWhileTheAgentWorksOrItsStateIsUnknown) {
  // The two states other than idle: true is working, the empty optional is unknown.
  for (std::optional<bool> working : {std::optional<bool>(true), std::optional<bool>()}) {
    in_.facts.working = working;
    draw();
    EXPECT_FALSE(click());
  }
}

TEST_F(ContextCard, CodexAndTerminalsHaveNoButtonAndBadReadingsNeverCrash) {
  in_.agent = Agent::Codex;
  // Sets the window on the reading itself, next to the table by model name that the other tests
  // use.
  in_.readings.metrics->context_window = 272000;
  draw();
  // The click lands on the last item of the card, whatever that is for this agent, and must ask
  // for nothing.
  EXPECT_FALSE(click());
  in_.agent = Agent::Shell;
  draw();
  EXPECT_FALSE(click());
  // Outside input at its edges: tokens far past the window, a window of 0,
  // a breakdown with a window of 0 and no categories, a failed sending.
  in_.agent = Agent::ClaudeCode;
  in_.readings.metrics->context_tokens = UINT64_MAX;
  in_.readings.metrics->breakdown = ContextBreakdown{.categories = {}, .total = 0, .stale = true};
  // Two optionals, one inside the other: the outer one says that there is a send to report, the
  // inner one holds its failure. Set and empty inside means still under way.
  in_.facts.context_send = std::optional<std::string>("Error: could not send /context to «a»: no server");
  draw();
  in_.context_windows["opus"] = 0;
  draw();
  // Has to come last, because the steps above write through metrics.
  in_.readings.metrics.reset();
  EXPECT_FALSE(draw());
}

// A fake xdg-open first on PATH that writes its arguments, one a line, and
// exits with `status`.
class PanelJobs : public ::testing::Test {
 protected:
  // Puts the temporary folder in front of the old PATH, so the fake is found first and other
  // programs are still found. A missing PATH is turned into an empty string, because a std::string
  // can't be made from a null pointer.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_ = path ? path : "";
    setenv("PATH", (tmp_.path().string() + ":" + saved_).c_str(), 1);
  }
  // Runs after a failed ASSERT as well, so later tests don't look in this fixture's folder.
  void TearDown() override { setenv("PATH", saved_.c_str(), 1); }
  // Writes the script. The text for stderr becomes a printf format inside single quotes, so it
  // must hold neither a quote nor a percent sign, and a backslash followed by n in it comes out as
  // a line break.
  void install(int status, const std::string& err) {
    const fs::path script = tmp_.path() / "xdg-open";
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // before it is made executable and run. Each argument goes on its own line, so an extra
    // argument would show up as an extra line.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log().string()
                          << "'; done\nprintf '" << err << "' >&2\nexit " << status << "\n";
    chmod(script.c_str(), 0755);
  }
  // The script creates this file when it is called with an argument. Tests take its absence as
  // proof that xdg-open was not called.
  fs::path log() const { return tmp_.path() / "argv"; }
  // Takes results until no job runs.
  bool settle(panel_jobs::Jobs& jobs) {
    return eventually([&] {
      // Results reach the Jobs object through this call, so it has to be repeated: waiting alone
      // would leave the job fields set.
      panel_jobs::take_results(jobs);
      // A failed context send keeps its entry after the job has ended, so the job inside is looked
      // at and not the entry. A compaction is not waited for here.
      return !jobs.open_job && !jobs.reveal_job && !(jobs.context_send && jobs.context_send->job);
    });
  }
  tw_test::TempHome tmp_;
  std::string saved_;
};

TEST_F(PanelJobs, ThePullRequestOpensWithTheAddressAsXdgOpensOnlyArgument) {
  install(0, "");
  panel_jobs::Jobs jobs;
  // The semicolon and the $(x) would be acted on by a shell. Coming through unchanged shows that
  // the address is passed as a plain argument.
  panel_jobs::start_open(jobs, "https://github.com/o/r/pull/7?a=1;b=$(x)");
  ASSERT_TRUE(jobs.open_job);
  ASSERT_TRUE(settle(jobs));
  // One single line in the log means one single argument.
  EXPECT_EQ(read(log()), "https://github.com/o/r/pull/7?a=1;b=$(x)\n");
  EXPECT_FALSE(jobs.open_error);
}

TEST_F(PanelJobs, AnAddressThatIsNotHttpsStartsNothing) {
  install(0, "");
  for (const char* refused : {"http://github.com/x", "HTTPS://x.y", "https:/", "", "file:///etc/passwd"}) {
    // A new object for each address, so the error that is read belongs to this one.
    panel_jobs::Jobs jobs;
    panel_jobs::start_open(jobs, refused);
    EXPECT_FALSE(jobs.open_job) << refused;
    ASSERT_TRUE(jobs.open_error);
    EXPECT_EQ(*jobs.open_error, std::string("Error: not opened, the address is not https: ") + refused);
  }
  // Checked once after the loop, since a call for any of the addresses would have left the file.
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(PanelJobs, AFailedOpenIsKeptForTheCardAndAnotherSessionForgetsIt) {
  // The doubled backslash reaches the script's printf as an escape, so stderr ends in a line
  // break, which the message expected below no longer has.
  install(3, "no browser\\n");
  panel_jobs::Jobs jobs;
  panel_jobs::start_open(jobs, "https://x.test/pr/1");
  ASSERT_TRUE(settle(jobs));
  ASSERT_TRUE(jobs.open_error);
  // The message names the command with its argument, the exit status and what the program wrote to
  // stderr.
  EXPECT_EQ(*jobs.open_error, "Error: could not open the PR: xdg-open https://x.test/pr/1 failed (exit status 3): no browser");
  pd::CardFacts facts;
  panel_jobs::fill_facts(jobs, "s1", facts);
  EXPECT_EQ(facts.open_error, jobs.open_error);
  // The error has no session of its own in these calls, so it is cleared explicitly when another
  // session is shown.
  panel_jobs::forget_open(jobs);
  EXPECT_FALSE(jobs.open_error);
}

TEST_F(PanelJobs, RevealingAFolderThatIsGoneSaysSo) {
  install(0, "");
  panel_jobs::Jobs jobs;
  const fs::path gone = tmp_.path() / "gone";
  panel_jobs::start_reveal(jobs, gone);
  // Starting succeeds even though the folder was not created: the job finds out that it is
  // missing, so the error arrives with the results.
  ASSERT_TRUE(jobs.reveal_job);
  ASSERT_TRUE(settle(jobs));
  ASSERT_TRUE(jobs.reveal_error);
  EXPECT_EQ(*jobs.reveal_error, "Error: could not open the file manager: Does not exist: " + gone.string());
  // The folder is checked before the file manager is called, so the fake program did not run.
  EXPECT_FALSE(fs::exists(log()));
}

// A request that meets all the conditions for a send: its session is the selected one, it runs,
// and its Claude Code agent is idle. The refusal tests start from this and spoil what they are
// about, so the answer can be traced to that change.
panel_jobs::ContextAsk idle_ask(std::string tmux) {
  return {.session_id = "s1", .selected = "s1", .name = "Fix build", .tmux_name = std::move(tmux),
          .agent = Agent::ClaudeCode, .running = true, .working = false};
}

TEST(ContextSend, RefusalsSendNothing) {
  struct Case {
    std::string name;
    panel_jobs::ContextAsk ask;
    std::string want;
  };
  std::vector<Case> cases;
  // Builds a case from a fresh idle request and applies the change at once, so no change leaks
  // into the next case.
  auto add = [&](std::string name, auto change, std::string want) {
    panel_jobs::ContextAsk ask = idle_ask("tarnwick-abcd1234");
    change(ask);
    cases.push_back({std::move(name), ask, std::move(want)});
  };
  add("another session selected", [](auto& a) { a.selected = "s2"; },
      "Error: the session is no longer selected; /context was not sent.");
  add("none selected", [](auto& a) { a.selected.reset(); },
      "Error: the session is no longer selected; /context was not sent.");
  add("not running", [](auto& a) { a.running = false; }, "/context was not sent: The session is not running.");
  add("working", [](auto& a) { a.working = true; }, "/context was not sent: The agent is working.");
  add("Codex", [](auto& a) { a.agent = Agent::Codex; }, "/context was not sent: Not verified in Codex.");
  // The name has to begin with "tarnwick-". The refusal quotes the name as it was given.
  add("a tmux session of another program", [](auto& a) { a.tmux_name = "work; rm -rf ~"; },
      "Error: «work; rm -rf ~» is not a tarnwick-* session; nothing is sent.");
  for (const Case& c : cases) {
    panel_jobs::Jobs jobs;
    // The return value is an optional error: a text means refused, an empty one means that the
    // send was started.
    EXPECT_EQ(panel_jobs::start_context(jobs, c.ask), c.want) << c.name;
    EXPECT_FALSE(jobs.context_send) << c.name;
  }
}

// Real tmux with its sockets in a private folder.
class ContextSendTmux : public ::testing::Test {
 protected:
  // TMUX_TMPDIR places the sockets in the temporary home, HOME keeps the user's own tmux
  // configuration out, and TMUX is cleared because it would point commands at the server of a
  // surrounding session.
  void SetUp() override {
    ::setenv("TMUX_TMPDIR", home_.path().c_str(), 1);
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("TMUX");
  }
  // The server is stopped while TMUX_TMPDIR still points to the private folder; once it is unset
  // the command would address another socket. The result is ignored because a test may end without
  // a server running.
  void TearDown() override {
    (void)tarnwick_core::tmux::run(tarnwick_core::tmux::TmuxServer::Own, {"kill-server"});
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::unsetenv("TMUX_TMPDIR");
  }
  tw_test::TempHome home_;
  std::string saved_home_;
};

TEST_F(ContextSendTmux, ConfirmedContextIsTypedIntoThePaneAndForgottenOnceSent) {
  using tarnwick_core::tmux::TmuxServer;
  // The session has to exist before the send. It runs cat, so typed text stays visible in the
  // pane, and 80 columns leave room for the command on one line.
  ASSERT_TRUE(tarnwick_core::tmux::run_ok(TmuxServer::Own, {"new-session", "-d", "-s", "tarnwick-ctx00001", "-x", "80",
                                                            "-y", "10", "cat"}));
  panel_jobs::Jobs jobs;
  // An empty result means accepted, not delivered: the sending goes on in a job.
  ASSERT_EQ(panel_jobs::start_context(jobs, idle_ask("tarnwick-ctx00001")), std::nullopt);
  ASSERT_TRUE(jobs.context_send);
  pd::CardFacts facts;
  panel_jobs::fill_facts(jobs, "s1", facts);
  ASSERT_TRUE(facts.context_send);   // being sent:
  EXPECT_FALSE(*facts.context_send);  // no failure
  // A send that worked removes the whole entry, while a failed one stays with its error, as the
  // next test shows.
  ASSERT_TRUE(eventually([&] {
    panel_jobs::take_results(jobs);
    return !jobs.context_send;
  }));
  // A second wait, because the pane may show the text a little after the sending has finished. A
  // failed capture counts as not yet and is tried again.
  EXPECT_TRUE(eventually([] {
    auto shown = tarnwick_core::tmux::run(TmuxServer::Own, {"capture-pane", "-p", "-t", "tarnwick-ctx00001"});
    return shown && shown->out.find("/context") != std::string::npos;
  }));
}

TEST_F(ContextSendTmux, ASendToAGoneSessionKeepsItsFailure) {
  panel_jobs::Jobs jobs;
  // The name has the right beginning, so the request is accepted, and the missing session is
  // noticed when the job talks to tmux.
  ASSERT_EQ(panel_jobs::start_context(jobs, idle_ask("tarnwick-gone0001")), std::nullopt);
  ASSERT_TRUE(eventually([&] {
    panel_jobs::take_results(jobs);
    return jobs.context_send && jobs.context_send->error;
  }));
  // The user sees the session's display name, not its tmux name. What follows the colon comes from
  // the failed command, so just the beginning is compared.
  EXPECT_TRUE(jobs.context_send->error->starts_with("Error: could not send /context to «Fix build»: ")) << *jobs.context_send->error;
  pd::CardFacts facts;
  panel_jobs::fill_facts(jobs, "s1", facts);
  EXPECT_EQ(facts.context_send, std::optional<std::optional<std::string>>(jobs.context_send->error));
  // The same facts object is filled again for another session: the failure belongs to "s1", so the
  // field must be emptied and not left over from the call before.
  panel_jobs::fill_facts(jobs, "other", facts);
  EXPECT_FALSE(facts.context_send);
}

TEST(CompactSend, RefusalsSendNothingAndTheEndIsANewSummary) {
  struct Case {
    std::string name;
    // Here the change is stored and applied later in the loop, so it needs a type that can hold a
    // different lambda for each case.
    std::function<void(panel_jobs::ContextAsk&)> change;
    std::string want;
  };
  // "not running Codex" spoils two things at once: the answer names the stopped session, so that
  // check comes before the one for the agent.
  const std::vector<Case> cases = {
      {"another session selected", [](auto& a) { a.selected = "s2"; },
       "Error: the session is no longer selected; /compact was not sent."},
      {"not running Codex", [](auto& a) { a.running = false, a.agent = Agent::Codex; },
       "/compact was not sent: The session is not running."},
      {"Codex", [](auto& a) { a.agent = Agent::Codex; }, "/compact was not sent: Not verified in Codex."},
      {"unknown state", [](auto& a) { a.working.reset(); }, "/compact was not sent: Agent state unknown."},
      {"not ours", [](auto& a) { a.tmux_name = "main"; }, "Error: «main» is not a tarnwick-* session; nothing is sent."},
  };
  for (const Case& c : cases) {
    panel_jobs::ContextAsk ask = idle_ask("tarnwick-abcd1234");
    c.change(ask);
    panel_jobs::Jobs jobs;
    // The last argument is the summary known before the send; here there is none.
    EXPECT_EQ(panel_jobs::start_compact(jobs, ask, std::nullopt), c.want) << c.name;
    EXPECT_FALSE(jobs.compacting) << c.name;
  }

  // The end: a first summary when there was none; else a different one.
  panel_jobs::Jobs jobs;
  // Set up by hand as a compaction whose sending is over: no job, no error and no earlier summary,
  // so it waits for a first one.
  jobs.compacting = panel_jobs::Compacting{.job = {}, .session = "s1", .name = "Fix", .summary_before = {}, .error = {}};
  // While there is still no summary there is nothing to compare, and the wait goes on.
  panel_jobs::compaction_end(jobs, "s1", std::nullopt);
  EXPECT_TRUE(jobs.compacting);
  panel_jobs::compaction_end(jobs, "s2", "new");
  EXPECT_TRUE(jobs.compacting) << "another session's summary says nothing";
  // No summary before and one now counts as the end.
  panel_jobs::compaction_end(jobs, "s1", "first");
  EXPECT_FALSE(jobs.compacting);
  // With an earlier summary the mere presence of one proves nothing: "old" again keeps the wait,
  // and "newer" ends it.
  jobs.compacting = panel_jobs::Compacting{.job = {}, .session = "s1", .name = "Fix", .summary_before = "old", .error = {}};
  panel_jobs::compaction_end(jobs, "s1", "old");
  EXPECT_TRUE(jobs.compacting);
  panel_jobs::compaction_end(jobs, "s1", "newer");
  EXPECT_FALSE(jobs.compacting);
  // With an error set, a new summary from the same session must not remove the entry, or the
  // failure would vanish from the card.
  jobs.compacting = panel_jobs::Compacting{.job = {}, .session = "s1", .name = "Fix", .summary_before = {}, .error = "x"};
  panel_jobs::compaction_end(jobs, "s1", "any");
  EXPECT_TRUE(jobs.compacting) << "a failed send stays until the next one";
  pd::CardFacts facts;
  panel_jobs::fill_facts(jobs, "s1", facts);
  // The card gets the session's name and the error, without the job or the earlier summary.
  EXPECT_EQ(facts.compacting, (pd::CardFacts::Compacting{"Fix", "x"}));
}

TEST_F(ContextSendTmux, ConfirmedCompactIsTypedIntoThePane) {
  using tarnwick_core::tmux::TmuxServer;
  const fs::path typed = home_.path() / "typed.txt";
  // The shell in the pane reads one line and writes it to the file. The read returns on a line
  // end, so the file also proves that Enter was sent. The sleep keeps the session alive after
  // that.
  ASSERT_TRUE(tarnwick_core::tmux::run_ok(TmuxServer::Own, {"new-session", "-d", "-s", "tarnwick-cmp00001", "-x", "80",
                                                            "-y", "10", "sh", "-c", "read line; echo \"$line\" > " + typed.string() + "; sleep 30"}));
  panel_jobs::Jobs jobs;
  ASSERT_EQ(panel_jobs::start_compact(jobs, idle_ask("tarnwick-cmp00001"), "before"), std::nullopt);
  ASSERT_TRUE(jobs.compacting);
  // The earlier summary is kept with the entry, because compaction_end needs it to tell a new
  // summary from the old one.
  EXPECT_EQ(jobs.compacting->summary_before, std::optional<std::string>("before"));
  // The file can exist for a moment before its text is in it, so the wait is for the full line and
  // not for the file.
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(typed);
    std::string line;
    return std::getline(in, line) && line == "/compact";
  }));
  // Unlike a context send, a compaction that was sent keeps its entry and loses just the job,
  // since its end is marked by a new summary.
  ASSERT_TRUE(eventually([&] {
    panel_jobs::take_results(jobs);
    return jobs.compacting && !jobs.compacting->job;
  }));
  EXPECT_FALSE(jobs.compacting->error) << "sent: it waits for the new summary";
}

TEST(ProgressCard, PreviewAndInProgressTexts) {
  // Six lines is the limit and still passes whole; eight are cut to the first six, without a line
  // break or a mark at the end.
  EXPECT_EQ(progress_card::preview("a\nb\nc\nd\ne\nf"), "a\nb\nc\nd\ne\nf");
  EXPECT_EQ(progress_card::preview("a\nb\nc\nd\ne\nf\ng\nh"), "a\nb\nc\nd\ne\nf");
  EXPECT_EQ(progress_card::preview("one"), "one");
  // With no item in progress there is no line at all, rather than one that says zero.
  EXPECT_FALSE(progress_card::in_progress_line(0));
  // The number changes the verb as well as the noun: "1 item … does", "2 items … do".
  EXPECT_EQ(progress_card::in_progress_line(1), "1 item [~] in progress (does not count toward %)");
  EXPECT_EQ(progress_card::in_progress_line(2), "2 items [~] in progress (do not count toward %)");
  platform::lang::OverrideGuard spanish(platform::lang::Lang::Es);
  EXPECT_EQ(progress_card::in_progress_line(3), "3 ítems [~] a medias (no suman al %)");
}

TEST(ProgressCard, EveryStateDrawsAndNothingIsAskedWithoutAClick) {
  tw_test::HeadlessImGui imgui;
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
  // Each step copies the input into the list and then builds on it, giving four states: nothing
  // read yet, a plan that could not be read, a plan with one item of each state, and a compaction
  // under way beside an old summary.
  std::vector<pd::SummaryInput> inputs{in};
  in.readings.plan_file = std::unexpected(pd::Absent{"could not read the plan", "I/O error in /w/docs/plans: denied"});
  inputs.push_back(in);
  in.readings.plan_file = std::optional<fs::path>("/w/docs/plans/p.md");
  using tarnwick_core::progress::ItemState;
  in.readings.plan = tarnwick_core::progress::Checklist{{{"a", ItemState::Done}, {"b", ItemState::InProgress}, {"c", ItemState::Open}}};
  in.readings.metrics = pd::AgentReading{};
  inputs.push_back(in);
  // Seven lines, one more than the preview shows, so the cut text is drawn too.
  in.readings.metrics->compaction_summary = "1\n2\n3\n4\n5\n6\n7";
  in.facts.compacting = pd::CardFacts::Compacting{"Fix", std::nullopt};
  inputs.push_back(in);
  for (const auto& input : inputs) {
    std::optional<card_action::CardAction> asked;
    imgui.frame(0.016f, [&] { asked = progress_card::show(input); });
    // No pointer input is given, so any action returned would be one the user had not asked for.
    EXPECT_FALSE(asked);
  }
}

// A terminal (or a custom agent, read as one) has no conversation: its card
// says so at once, shows no wait that never ends and offers no Compact; an
// agent still being read shows the wait and the button.
TEST(ProgressCard, ATerminalSaysItHasNoConversationAndOffersNoCompact) {
  tw_test::HeadlessImGui imgui;
  struct Case {
    Agent agent;
    bool terminal;
  };
  for (const Case& c : {Case{Agent::Shell, true}, Case{Agent::Custom, true}, Case{Agent::ClaudeCode, false}}) {
    pd::SummaryInput in{.agent = c.agent, .session_id = "s1"};
    // The empty optional means that the search ended without finding a plan, which differs from
    // the unexpected value of a failed search.
    in.readings.plan_file = std::optional<fs::path>();  // no plan, the metrics never read
    // The second frame is drawn because ImGui lays out parts of a window from sizes measured the
    // frame before; the text is read after it.
    for (int i = 0; i < 2; ++i) imgui.frame(0.016f, [&] { progress_card::show(in); });
    const std::string shown = tw_test::drawn_text();
    // The card is narrow: its lines wrap, and the test font has no "…".
    EXPECT_EQ(tw_test::drew("A terminal"), c.terminal) << int(c.agent) << "\n" << shown;
    EXPECT_EQ(tw_test::drew("Compact"), !c.terminal) << int(c.agent) << "\n" << shown;
    EXPECT_EQ(tw_test::drew("loading"), !c.terminal) << int(c.agent) << "\n" << shown;
  }
}

// In a narrow card: the progress value at the row's right edge, and the
// long in-progress line wrapped inside the card rather than cut at its edge.
TEST(ProgressCard, TheValueSitsAtTheRightAndTheInProgressLineWraps) {
  tw_test::HeadlessImGui imgui;
  using tarnwick_core::progress::ItemState;
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
  in.readings.plan_file = std::optional<fs::path>("/w/docs/plans/p.md");
  // One of four items is done, which gives "1/4 · 25%". The two in progress don't count and call
  // for the plural line.
  in.readings.plan = tarnwick_core::progress::Checklist{
      {{"a", ItemState::Done}, {"b", ItemState::InProgress}, {"c", ItemState::InProgress}, {"d", ItemState::Open}}};
  float left = 0, right = 0, top = 0, first_line = 0, widest = 0;
  std::string logged;
  ImGui::GetIO().MousePos = ImVec2(900, 700);
  // Both frames write the same variables, so the checks see the second, settled one.
  for (int i = 0; i < 2; ++i) {
    imgui.frame(0.016f, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(600, 600));
      // The card gets 240 pixels inside a window of 600, narrow enough for the line to wrap.
      // Without a scrollbar the full width stays available, so the right edge is known.
      ImGui::BeginChild("card", ImVec2(240, 500), false, ImGuiWindowFlags_NoScrollbar);
      ImDrawList* draw = ImGui::GetWindowDrawList();
      // Taken before the card is drawn, since drawing moves the cursor.
      left = ImGui::GetCursorScreenPos().x;
      top = ImGui::GetCursorScreenPos().y;
      right = left + ImGui::GetContentRegionAvail().x;
      const float line = ImGui::GetTextLineHeight();
      // Vertices from here on belong to the card, so leaving out the earlier ones keeps the rest
      // of the window out of the measurement.
      const int before = draw->VtxBuffer.Size;
      ImGui::LogToBuffer();
      progress_card::show(in);
      // The text is copied before LogFinish, which empties the buffer.
      logged.assign(ImGui::GetCurrentContext()->LogBuffer.c_str());
      ImGui::LogFinish();
      first_line = widest = 0;
      for (int v = before; v < draw->VtxBuffer.Size; ++v) {
        const ImVec2 at = draw->VtxBuffer[v].pos;
        widest = std::max(widest, at.x);
        // Corners within the height of the first line belong to the progress row; the one furthest
        // right is where its value ends.
        if (at.y >= top && at.y < top + line) first_line = std::max(first_line, at.x);
      }
      ImGui::EndChild();
    });
  }
  // A few pixels are allowed because a letter's drawn shape can be narrower than the space it
  // takes up.
  EXPECT_NEAR(first_line, right, 3.0f) << "\"1/4 · 25%\" ends at the right edge";
  EXPECT_LE(widest, right + 1.0f) << "nothing runs past the card's edge";
  // The line is whole, over more than one row.
  std::string joined = logged;
  // Each wrap appears as a line break in the log. Turning them into spaces lets a phrase be found
  // wherever the line was broken.
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  EXPECT_NE(joined.find("2 items [~] in progress"), std::string::npos) << logged;
  EXPECT_NE(joined.find("(do not count toward %)"), std::string::npos) << logged;
}

TEST(CommandCards, StatusLabelsAndFirstLines) {
  using K = pd::Command::Kind;
  const theme::ThemeColors& c = theme::current();
  // The exit code matters for Exited alone: zero is muted, and any other, such as 2 or -1, takes
  // the colour of danger.
  struct Case {
    K kind;
    std::int32_t code;
    const char* text;
    theme::Rgba colour;
  } cases[] = {{K::Running, 0, "Running", c.success},      {K::Exited, 2, "Exited 2", c.danger},
               {K::Exited, -1, "Exited -1", c.danger},     {K::Exited, 0, "Exited 0", c.text_muted},
               {K::Done, 0, "Done", c.text_muted},         {K::Interrupted, 0, "Interrupted", c.text},
               {K::Failed, 0, "Failed", c.danger},         {K::NoOutput, 0, "No output", c.text_faint}};
  for (const Case& k : cases) {
    pd::Command command;
    command.kind = k.kind;
    command.code = k.code;
    const auto label = command_cards::status_label(command);
    EXPECT_EQ(label.text, k.text);
    EXPECT_EQ(label.colour, k.colour) << k.text;
  }
  // Lines that are empty or hold nothing but spaces are skipped, and the one found loses the
  // spaces around it.
  EXPECT_EQ(command_cards::first_line("\n  \n  third line \nfourth"), "third line");
  EXPECT_EQ(command_cards::first_line("  "), "");
}

TEST(CommandCards, AClickUnfoldsTheOutputFromTheNextFrame) {
  tw_test::HeadlessImGui imgui;
  pd::Command command;
  command.command = "npm test";
  command.id = "t1";
  command.output = "ok\n";
  command.truncated = true;
  ImGuiID open_key = 0;
  ImVec2 card_at;
  const auto draw = [&] {
    imgui.frame(0.016f, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(420, 600));
      // Repeats the ID scope of the card, with the same value as command.id. ImGui builds an ID
      // from its scope, so without this the key would differ from the one under which the card
      // keeps its open state.
      ImGui::PushID("t1");
      open_key = ImGui::GetID("shell_command_open");
      ImGui::PopID();
      card_at = ImGui::GetCursorScreenPos();
      command_cards::show(command);
    });
  };
  draw();
  draw();
  ImGuiIO& io = ImGui::GetIO();
  // A point near the top left of the card, so that the click falls on its heading.
  io.MousePos = ImVec2(card_at.x + 20, card_at.y + 16);
  // One frame with the pointer in place before the press, so that the card is hovered when the
  // button goes down.
  draw();
  for (bool down : {true, false}) {
    io.MouseDown[0] = down;
    draw();
  }
  io.MousePos = ImVec2(900, 700);
  draw();
  bool open = false;
  // The storage belongs to the window being drawn, so it has to be read inside a frame, in the
  // same window the card used.
  imgui.frame(0.016f, [&] { open = ImGui::GetStateStorage()->GetBool(open_key, false); });
  EXPECT_TRUE(open);
}

TEST(ConnectorsCard, EightRowsThenShowMoreAndTheUntrustedFolder) {
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
  // Fills the input with n configured names and a list that was read but is empty, so the rows
  // come from the names alone. The two-digit numbers make names such as "server07".
  const auto with = [&](std::size_t n) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back(fmt::format("server{:02}", i));
    in.readings.connectors = pd::ConnectorReading{names, std::vector<pd::Connector>{}};
  };
  // Counts by the beginning of the text, which leaves out the toggle row.
  const auto servers = [](const std::vector<block_body::Row>& rows) {
    return std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.text.starts_with("server"); });
  };
  with(12);
  auto folded = tool_cards::connector_rows(in, "", false);
  EXPECT_EQ(servers(folded), 8);
  ASSERT_TRUE(folded.back().toggle);
  // Twelve names less the eight shown leave four.
  EXPECT_EQ(folded.back().text, "Show more (4)");
  auto all = tool_cards::connector_rows(in, "", true);
  EXPECT_EQ(servers(all), 12);
  EXPECT_EQ(all.back().text, "Show less");
  // Exactly eight fit without folding, so a toggle here would have nothing to show.
  with(8);
  auto eight = tool_cards::connector_rows(in, "", false);
  EXPECT_EQ(servers(eight), 8);
  EXPECT_FALSE(eight.back().toggle);

  // An untrusted folder: the configured names still show, and why the list was not asked for.
  in.readings.connectors = pd::ConnectorReading{
      std::vector<std::string>{"github"},
      std::unexpected(pd::Absent{"folder not trusted", "Tarnwick runs claude mcp list only in folders that Claude Code trusts."})};
  auto untrusted = tool_cards::connector_rows(in, "", false);
  ASSERT_GE(untrusted.size(), 2u);
  // The reason comes first and the configured names follow, so the failed list doesn't hide them.
  EXPECT_EQ(untrusted[0].text, "folder not trusted");
  EXPECT_EQ(untrusted[0].paragraph, "Tarnwick runs claude mcp list only in folders that Claude Code trusts.");
  EXPECT_EQ(untrusted[1].text, "github");
}

TEST(ChangesCard, PathsHeaderAndAClickedRowOpensItsDiff) {
  // The folder is what stands before the last part of the path. A slash at the end is dropped
  // first, so "build/cache/" is "cache" in "build", and a path with no folder, or just the root,
  // gives none.
  struct Case {
    const char* path;
    const char* name;
    std::optional<std::string> folder;
  } cases[] = {{"src/app/main.rs", "main.rs", "src/app"},
               {"README.md", "README.md", std::nullopt},
               {"build/cache/", "cache", "build"},
               {"/top", "top", std::nullopt}};
  for (const Case& c : cases) {
    const auto [name, folder] = changes_card::split_path(c.path);
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(folder, c.folder) << c.path;
  }
  // With no changed files there is no header, rather than a count of zero.
  EXPECT_FALSE(changes_card::header_line(0, "main"));
  EXPECT_EQ(changes_card::header_line(1, "main"), "1 file compared to main");
  EXPECT_EQ(changes_card::header_line(3, "main"), "3 files compared to main");

  tw_test::HeadlessImGui imgui;
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
  in.changes_base = "main";
  in.readings.git = pd::GitReading{.branch = "feature"};
  // Paths and statistics belong together by index. The selected change is the second file, so a
  // click on the first has to return the clicked row and not the selected one.
  in.readings.changed_files = {"src/app/main.rs", "README.md"};
  in.readings.changed_stats = {"+12 -3", "+1 -0"};
  in.selected_change = "README.md";
  ImVec2 first_row;
  std::optional<card_action::CardAction> asked;
  const auto draw = [&] {
    std::optional<card_action::CardAction> got;
    imgui.frame(0.016f, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(420, 600));
      first_row = ImGui::GetCursorScreenPos();
      got = changes_card::show(in, "");
    });
    return got;
  };
  draw();
  EXPECT_FALSE(draw());
  ImGuiIO& io = ImGui::GetIO();
  // Skips the header line and goes 12 pixels into the first row.
  io.MousePos = ImVec2(first_row.x + 60, first_row.y + ImGui::GetTextLineHeightWithSpacing() + 12);
  draw();
  for (bool down : {true, false}) {
    io.MouseDown[0] = down;
    // Keeps the action from whichever of the press and release frames gives one.
    if (auto got = draw()) asked = got;
  }
  io.MousePos = ImVec2(900, 700);
  ASSERT_TRUE(asked);
  // The action carries the full path, although the row splits it into name and folder. std::get
  // throws if the card asked for something else.
  EXPECT_EQ(std::get<card_action::OpenDiff>(*asked).path, "src/app/main.rs");
}

// The tooltip of the row under the pointer: a tooltip window as wide as
// its one line of text (a tooltip's End ends any text log, so the width
// tells which text it holds).
TEST(ChangesCard, ARenamedRowsTooltipNamesItsOldPathThenItsNewOne) {
  tw_test::HeadlessImGui imgui;
  pd::SummaryInput in{.agent = Agent::ClaudeCode, .session_id = "s1"};
  in.changes_base = "main";
  in.readings.git = pd::GitReading{.branch = "feature"};
  in.readings.changed_files = {"src/new/name.rs", "README.md"};
  in.readings.changed_stats = {"+0 -0", "+1 -0"};
  // Old paths, matched to the files by index; an empty one means that the file was not renamed.
  in.readings.changed_from = {"src/old/name.rs", ""};
  ImVec2 top;
  const auto draw = [&] {
    imgui.frame(0.016f, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(420, 600));
      top = ImGui::GetCursorScreenPos();
      changes_card::show(in, "");
    });
  };
  draw();
  const float header = ImGui::GetTextLineHeightWithSpacing();
  // Offsets from the end of the header: 20 falls in the first row and 52 in the second.
  const struct {
    float y;  // below the header line
    const char* tip;
  } rows[] = {{20, "src/old/name.rs → src/new/name.rs"}, {40 + 12, "README.md"}};
  for (const auto& row : rows) {
    ImGui::GetIO().MousePos = ImVec2(top.x + 60, top.y + header + row.y);
    for (int i = 0; i < 3; ++i) draw();  // a new tooltip measures its text in its first frames
    // ImGui's internal name for the first tooltip window, which is why the internal header is
    // included.
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    // ImGui keeps a window it has once made, so finding it is not enough: Active tells that it was
    // drawn in this frame.
    ASSERT_TRUE(tip && tip->Active) << row.tip;
    EXPECT_FLOAT_EQ(tip->ContentSize.x, ImGui::CalcTextSize(row.tip).x) << row.tip;
  }
  // Checks the text itself, since the widths above could not tell apart two texts that are equally
  // wide.
  EXPECT_EQ(changes_card::row_tooltip("src/new/name.rs", "src/old/name.rs"), "src/old/name.rs → src/new/name.rs");
  EXPECT_EQ(changes_card::row_tooltip("b.txt", ""), "b.txt");
}

}  // namespace
}  // namespace tarnwick
