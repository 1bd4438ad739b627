// The turn judge in the window: which turn is due, the log's form of a
// failure, the Status card's lines, the extract built from a real transcript,
// and whole Workspace frames in which a stand-in `claude` on the PATH judges
// the selected session's finished turn on a worker and its verdict reaches
// the card.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/supervision/turn_judge.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/metrics/claude.hpp>

#include "git_repo.hpp"
#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

namespace tj = tarnwick::turn_judge;
namespace ts = tarnwick_core::turn_status;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::turn_status_run::RunError;
using Kind = panel_data::StatusLine::Kind;

std::vector<std::string> texts(const std::vector<panel_data::StatusLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

TEST(TurnJudge, TheLogKeepsNoWordOfTheAgent) {
  struct Case {
    RunError error;
    std::string logged;
  };
  const Case cases[] = {
      {{.kind = RunError::Kind::Failed, .program = "claude", .code = 1, .detail = "secret words"}, "Failed (code Some(1))"},
      {{.kind = RunError::Kind::Failed, .program = "claude", .detail = "secret words"}, "Failed (code None)"},
      {{.kind = RunError::Kind::AgentReported, .detail = "secret words"}, "AgentReported"},
      {{.kind = RunError::Kind::InvalidOutput, .detail = "secret words"}, "InvalidOutput"},
      {{.kind = RunError::Kind::Launch, .program = "claude", .detail = "No such file"}, "could not launch `claude`: No such file"},
      {{.kind = RunError::Kind::TimedOut, .program = "codex", .seconds = 60}, "`codex` exceeded the limit of 60 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(tj::log_text(c.error), c.logged);
}

// A turn is due once its agent is at rest, under the key its transcript
// gives it; a verdict for that key ends it, a new key starts the next.
TEST(TurnJudge, EachTurnTheTranscriptNamesIsDueOnce) {
  tj::Lane lane;
  EXPECT_FALSE(tj::due(lane, "s", AgentState::Idle)) << "the transcript names no turn yet";
  lane.keys["s"] = "prompt-1";
  EXPECT_EQ(tj::turn_key(lane, "s"), "prompt-1");
  EXPECT_FALSE(tj::due(lane, "s", std::nullopt)) << "nothing known of the agent";
  for (AgentState state : {AgentState::Busy, AgentState::Permission, AgentState::Question}) {
    EXPECT_FALSE(tj::due(lane, "s", state));
  }
  EXPECT_TRUE(tj::due(lane, "s", AgentState::Idle)) << "a session found at rest has its last turn judged";
  EXPECT_FALSE(tj::due(lane, "t", AgentState::Idle)) << "keys are per session";
  lane.entries["s"] = {"prompt-1", ts::TurnStatus{.verdict = ts::Verdict::Done, .summary = "ok"}};
  EXPECT_FALSE(tj::due(lane, "s", AgentState::Idle)) << "the transcript read again names the same turn";
  lane.keys["s"] = "prompt-2";
  EXPECT_TRUE(tj::due(lane, "s", AgentState::Idle));
  lane.entries["s"] = {"prompt-2", std::unexpected(std::string("the judge failed"))};
  EXPECT_FALSE(tj::due(lane, "s", AgentState::Idle)) << "a failure is not retried by itself";
}

// The judge takes git figures read after the turn ended: the first look
// waits for the next git reading, or the one after when one is under way.
TEST(TurnJudge, GitFiguresReadAfterTheTurnEnded) {
  struct Look {
    std::string session, key;
    std::uint64_t generation;
    bool in_flight;
    bool fresh;
  };
  struct Case {
    const char* name;
    std::vector<Look> looks;
  };
  const Case cases[] = {
      {"one reading after the end", {{"s", "k", 4, false, false}, {"s", "k", 4, true, false}, {"s", "k", 5, false, true}}},
      {"a reading under way is not enough",
       {{"s", "k", 4, true, false}, {"s", "k", 5, false, false}, {"s", "k", 5, true, false}, {"s", "k", 6, false, true}}},
      {"a new turn waits again", {{"s", "k", 1, false, false}, {"s", "k", 2, false, true}, {"s", "k2", 2, false, false},
                                  {"s", "k2", 3, false, true}}},
      {"another session waits on its own", {{"s", "k", 1, false, false}, {"t", "k", 2, false, false}, {"t", "k", 3, false, true}}},
  };
  for (const Case& c : cases) {
    tj::Lane lane;
    for (std::size_t i = 0; i < c.looks.size(); ++i) {
      const Look& l = c.looks[i];
      EXPECT_EQ(tj::git_fresh(lane, l.session, l.key, l.generation, l.in_flight), l.fresh) << c.name << ", look " << i;
    }
  }
}

// The unpushed count is unknown only when it was counted against the branch itself.
TEST(TurnJudge, TheUnpushedCountIsUnknownAgainstTheBranchItself) {
  struct Case {
    const char* name;
    const char* branch;
    std::optional<std::string> against;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"against its upstream", "feature", "origin/feature", 2},
      {"against the base", "feature", "main", 2},
      {"nothing named", "feature", std::nullopt, 2},
      {"the base is the branch", "main", "main", std::nullopt},
      {"same name in another case", "main", "Main", 2},
  };
  for (const Case& c : cases) {
    panel_data::GitReading git{.branch = c.branch, .unpushed = 2, .uncommitted = 5, .against = c.against};
    const auto counts = tj::git_counts(git);
    EXPECT_EQ(counts.unpushed, c.want) << c.name;
    EXPECT_EQ(counts.changed_files, 5u) << c.name;
  }
}

// The plan the judge and the close check take: only the session's own plan's items.
TEST(TurnJudge, OnlyTheSessionsOwnPlanCounts) {
  using tarnwick_core::progress::ItemState;
  using Items = std::vector<tarnwick_core::progress::ChecklistItem>;
  const Items items{{"read", ItemState::Done}, {"write", ItemState::Open}};
  const std::string id = "aaaaaaaa-1111-4111-8111-111111111111";
  struct Case {
    const char* name;
    std::optional<std::expected<std::optional<fs::path>, panel_data::Absent>> file;
    std::optional<std::optional<Items>> want;
  };
  const Case cases[] = {
      {"not read yet", std::nullopt, std::nullopt},
      {"unreadable", std::unexpected(panel_data::Absent{"could not read the plan", {}}), std::optional<Items>()},
      {"no plan", std::optional<fs::path>(), Items{}},
      {"the session's own", std::optional<fs::path>("/w/docs/plans/login-aaaaaaaa.md"), items},
      {"another session's", std::optional<fs::path>("/w/docs/plans/login-bbbbbbbb.md"), Items{}},
  };
  for (const Case& c : cases) {
    panel_data::Readings r;
    r.plan_file = c.file;
    if (c.file && *c.file && **c.file) r.plan = tarnwick_core::progress::Checklist{items};
    EXPECT_EQ(tj::plan_items(r, id), c.want) << c.name;
  }
}

TEST(TurnJudge, TheStatusCardsLines) {
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  const tj::Entry done{"3", ts::TurnStatus{.verdict = ts::Verdict::Done, .summary = "All tests pass."}};
  const tj::Entry missing{"3", ts::TurnStatus{.verdict = ts::Verdict::Done, .summary = "Close.", .missing = {"docs", "a test"}}};
  const tj::Entry failed{"3", std::unexpected(std::string("`claude` exited with code 1: boom"))};
  const std::optional<std::vector<tarnwick_core::progress::ChecklistItem>> no_plan = std::vector<tarnwick_core::progress::ChecklistItem>{};
  const std::optional<ts::GitCounts> clean = ts::GitCounts{.changed_files = 0, .unpushed = 0};
  struct Case {
    const char* name;
    tj::Card card;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"off, nothing stored", {.analysis_on = false}, {"The turn analysis is off. Turn it on in Settings → General."}},
      {"off with an old verdict",
       {.analysis_on = false, .entry = &done, .turn_key = "4", .working = false},
       {"The turn analysis is off. Turn it on in Settings → General.", "This analysis is from a previous turn.", "Finished",
        "All tests pass."}},
      {"a terminal", {.agent = Agent::Shell, .entry = &done}, {"a terminal has no agent metrics"}},
      {"in flight, nothing yet", {.in_flight = true}, {"Analyzing the turn…"}},
      {"nothing yet", {}, {"No analysis yet."}},
      {"in flight over an old verdict",
       {.in_flight = true, .entry = &done, .turn_key = "4", .working = false},
       {"Analyzing the turn…", "Finished", "All tests pass."}},
      {"still working", {.entry = &done, .turn_key = "3", .working = true},
       {"The agent is still working. This analysis is from the previous turn.", "Finished", "All tests pass."}},
      {"working unknown: no close check", {.entry = &done, .turn_key = "3"}, {"Finished", "All tests pass."}},
      {"git not read yet", {.entry = &done, .turn_key = "3", .working = false, .plan = no_plan},
       {"Finished", "All tests pass.", "loading…"}},
      {"can be closed", {.entry = &done, .turn_key = "3", .working = false, .plan = no_plan, .git = clean},
       {"Finished", "All tests pass.", "Can be closed"}},
      {"missing things and no plan data",
       {.entry = &missing, .turn_key = "3", .working = false, .plan = std::optional<std::optional<std::vector<tarnwick_core::progress::ChecklistItem>>>(std::in_place, std::nullopt),
        .git = clean},
       {"Finished", "Close.", "Missing:", "· docs", "· a test", "⚠ Do not close yet:", "· 2 things missing according to the model",
        "· No plan data"}},
      {"a failed run", {.entry = &failed, .turn_key = "3", .working = false}, {"`claude` exited with code 1: boom"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(tj::card_lines(c.card)), c.lines) << c.name;
  const auto closed = tj::card_lines({.entry = &done, .turn_key = "3", .working = false, .plan = no_plan, .git = clean});
  EXPECT_EQ(closed.back().kind, Kind::Good);
  EXPECT_EQ(tj::card_lines({.entry = &failed}).back().kind, Kind::Bad);
}

TEST(TurnJudge, TheStatusCardInSpanish) {
  platform::lang::OverrideGuard spanish(platform::lang::Lang::Es);
  const tj::Entry entry{"1", ts::TurnStatus{.verdict = ts::Verdict::Done, .summary = "Listo.", .missing = {"a", "b"}}};
  const std::vector<tarnwick_core::progress::ChecklistItem> plan{{"uno", tarnwick_core::progress::ItemState::Done},
                                                                  {"dos", tarnwick_core::progress::ItemState::Open}};
  const auto lines = tj::card_lines({.entry = &entry, .turn_key = "1", .working = false, .plan = std::optional(plan),
                                     .git = std::optional(ts::GitCounts{.changed_files = 0, .unpushed = 0})});
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"Terminado", "Listo.", "Falta:", "· a", "· b", "⚠ Aún no cerrar:",
                                                    "· Faltan 2 cosas según el modelo", "· 1 ítem abierto en el plan"}));
}

// A Claude Code session with a transcript, a stand-in `claude` on the PATH
// that keeps what it was given and answers a verdict (or fails). The test
// stands in for the status worker (the agent states and turn keys are its
// own) and, unless it shows the panel, for the panel's plan and git lanes.
class TurnJudgeFrames : public WorkspaceFrame {
 protected:
  void SetUp() override {
    // The PATH is changed before the window's threads start, as they read it.
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    fs::create_directories(bin());
    setenv("PATH", (bin().string() + ":" + old_path_).c_str(), 1);
    WorkspaceFrame::SetUp();
    session().agent_session_id = "c0ffee00-0000-4000-8000-000000000001";
    write_transcript();
    status_link_ = std::make_shared<StatusExchange::Link>();
    ws_->status_poller = StatusExchange{.link = status_link_};
    ws_->selected_id = A;
    ws_->statuses[A] = Status::Active;
    ws_->judge_lane.keys[A] = "prompt-1";
    ws_->metrics_shown = false;
    ws_->panel_readings_of = A;
    ws_->panel_readings.plan_file = std::optional<fs::path>();
    ws_->panel_readings.git = panel_data::GitReading{.branch = "session"};
    transcript_says_working(false);
  }
  // What the panel read of the transcript: the agent in a turn or not.
  void transcript_says_working(std::optional<bool> working) {
    if (!ws_->panel_readings.metrics) ws_->panel_readings.metrics.emplace();
    ws_->panel_readings.metrics->working = working;
  }
  void write_transcript() {
    const Session& s = session();
    const fs::path transcript = tarnwick_core::metrics::claude::transcript_path_in(
        tmp_.path() / "home" / ".claude" / "projects", s.cwd, *s.agent_session_id);
    fs::create_directories(transcript.parent_path());
    std::ofstream(transcript)
        << R"({"type":"user","origin":{"kind":"human"},"message":{"role":"user","content":"add the login page"}})" "\n"
        << R"({"type":"assistant","message":{"model":"m","stop_reason":"end_turn","content":[{"type":"text","text":"The login page is in place."}]}})" "\n";
  }
  void TearDown() override {
    if (ws_) until([&] { return !ws_->judge_lane.job; });
    setenv("PATH", old_path_.c_str(), 1);
    WorkspaceFrame::TearDown();
  }
  Session& session() { return *std::find_if(ws_->store.state.sessions.begin(), ws_->store.state.sessions.end(),
                                             [](const Session& s) { return s.id == A; }); }
  fs::path bin() const { return tmp_.path() / "bin"; }
  fs::path given() const { return tmp_.path() / "judge-input"; }
  void judge_says(const std::string& body) {
    const fs::path program = bin() / "claude";
    std::ofstream(program) << "#!/bin/sh\ncat > '" << given().string() << ".tmp' && mv '" << given().string() << ".tmp' '"
                           << given().string() << "'\n" << body << "\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  std::string extract() const {
    std::ifstream in(given());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> card() const { return texts(ws_->panel_readings.status); }
  bool card_has(const std::string& text) const {
    const auto lines = card();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  std::string old_path_;
  std::shared_ptr<StatusExchange::Link> status_link_;
};

TEST_F(TurnJudgeFrames, AFinishedTurnIsJudgedOnAWorkerAndTheVerdictReachesTheCard) {
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  judge_says(R"(echo '{"type":"result","structured_output":{"verdict":"done","summary":"The login page works.","missing":[]}}')");
  ws_->agent_states[A] = AgentState::Busy;
  frame();
  EXPECT_FALSE(ws_->judge_lane.job) << "no verdict while the agent works";
  EXPECT_EQ(card(), (std::vector<std::string>{"No analysis yet."}));

  ws_->agent_states[A] = AgentState::Idle;
  frame();
  ASSERT_TRUE(ws_->judge_lane.job.has_value()) << "the turn is over";
  EXPECT_TRUE(card_has("Analyzing the turn…"));
  ASSERT_TRUE(until([&] { return card_has("The login page works."); })) << ::testing::PrintToString(card());
  EXPECT_EQ(card(), (std::vector<std::string>{"Finished", "The login page works.", "Can be closed"}));
  // The judge read the session's last words as data.
  const std::string said = extract();
  EXPECT_NE(said.find("add the login page"), std::string::npos) << said;
  EXPECT_NE(said.find("The login page is in place."), std::string::npos) << said;

  // The same turn is not judged again; the next one is.
  fs::remove(given());
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(ws_->judge_lane.job);
  ws_->agent_states[A] = AgentState::Busy;
  ws_->judge_lane.keys[A] = "prompt-2";
  frame();
  // The note follows the transcript, not the poller: busy there, the card
  // says so only once the transcript shows the turn open.
  EXPECT_FALSE(card_has("The agent is still working. This analysis is from the previous turn."));
  transcript_says_working(true);
  frame();
  EXPECT_TRUE(card_has("The agent is still working. This analysis is from the previous turn."));
  transcript_says_working(false);
  ws_->agent_states[A] = AgentState::Idle;
  frame();
  EXPECT_TRUE(ws_->judge_lane.job.has_value());
  ASSERT_TRUE(until([&] { return !ws_->judge_lane.job; }));
  EXPECT_TRUE(fs::exists(given()));
}

// The same turn seen again (the status pass read the transcript once more,
// the agent rested, worked on nothing new and rested again) is not judged
// again; a session whose transcript names no turn is not judged at all.
TEST_F(TurnJudgeFrames, ATurnIsJudgedOnceUnderItsTranscriptsKey) {
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  judge_says(R"(echo '{"type":"result","structured_output":{"verdict":"done","summary":"Fine.","missing":[]}}')");
  ws_->judge_lane.keys.erase(A);
  ws_->agent_states[A] = AgentState::Idle;
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(ws_->judge_lane.job) << "no key, no run";
  ws_->judge_lane.keys[A] = "prompt-1";
  frame();
  ASSERT_TRUE(until([&] { return card_has("Fine."); }));
  fs::remove(given());
  for (AgentState state : {AgentState::Busy, AgentState::Idle, AgentState::Busy, AgentState::Idle}) {
    ws_->agent_states[A] = state;
    frame();
    EXPECT_FALSE(ws_->judge_lane.job);
  }
  EXPECT_FALSE(fs::exists(given())) << "the judge was not run again";
  EXPECT_EQ(ws_->judge_lane.entries.at(A).turn_key, "prompt-1");
}

// Until the plan and the repository have been read for the session, the
// judge is not asked.
TEST_F(TurnJudgeFrames, NoRunBeforeThePlanAndTheRepositoryAreRead) {
  judge_says("exit 1");
  ws_->agent_states[A] = AgentState::Idle;
  ws_->panel_readings.plan_file.reset();
  frame();
  EXPECT_FALSE(ws_->judge_lane.job);
  ws_->panel_readings.plan_file = std::optional<fs::path>();
  ws_->panel_readings.git.reset();
  frame();
  EXPECT_FALSE(ws_->judge_lane.job);
  ws_->panel_readings_of = B;  // the readings are another session's
  ws_->panel_readings.git_failed = panel_data::Absent{"no git", {}};
  frame();
  EXPECT_FALSE(ws_->judge_lane.job);
  ws_->panel_readings_of = A;
  frame();
  EXPECT_TRUE(ws_->judge_lane.job.has_value()) << "a repository that cannot be read is read all the same";
}

// With the panel shown, the plan and git lanes read the session's real
// worktree. A file written during the turn is in the figures the judge
// gets: it waits for a git reading asked for after the turn ended, not the
// one it already had.
TEST_F(TurnJudgeFrames, TheJudgeWaitsForGitFiguresReadAfterTheTurnEnded) {
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  judge_says(R"(echo '{"type":"result","structured_output":{"verdict":"done","summary":"Fine.","missing":[]}}')");
  const fs::path repo = tmp_.path() / "repo";
  tw_test::repo(repo);
  tw_test::git(repo, {"checkout", "-qb", "session"});
  ws_->store.state.projects[0].default_branch = "main";
  session().cwd = repo;
  write_transcript();
  ws_->panel_readings = {};
  ws_->panel_readings_of.clear();
  ws_->metrics_shown = true;
  ws_->agent_states[A] = AgentState::Busy;
  ASSERT_TRUE(until([&] { return ws_->panel_readings.git && ws_->panel_readings.plan_file; }));
  EXPECT_EQ(ws_->panel_readings.git->uncommitted, 0u);
  std::ofstream(repo / "login.html") << "<form></form>\n";
  ws_->agent_states[A] = AgentState::Idle;
  frame();
  EXPECT_FALSE(ws_->judge_lane.job) << "the git figures at hand were read during the turn";
  ASSERT_TRUE(ws_->judge_lane.wait.has_value());
  ws_->agent_states[A] = AgentState::Busy;  // a prompt queued at once: the agent works again
  frame();
  EXPECT_FALSE(ws_->judge_lane.wait) << "the wait starts again at the next rest";
  ws_->agent_states[A] = AgentState::Idle;
  frame();
  EXPECT_FALSE(ws_->judge_lane.job);
  ASSERT_TRUE(until([&] { return !ws_->judge_lane.entries.empty(); }));
  const std::string said = extract();
  EXPECT_NE(said.find("Files with changes: 1"), std::string::npos) << said;
  frame();
  EXPECT_TRUE(card_has("· 1 file with uncommitted changes")) << ::testing::PrintToString(card());
}

TEST_F(TurnJudgeFrames, AFailedJudgeIsShownWithItsTextAndNotAskedAgain) {
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  judge_says("echo 'rate limited' >&2; exit 1");
  ws_->agent_states[A] = AgentState::Idle;
  frame();
  ASSERT_TRUE(until([&] { return !ws_->judge_lane.job && !ws_->judge_lane.entries.empty(); }));
  frame();
  ASSERT_EQ(ws_->panel_readings.status.size(), 1u) << ::testing::PrintToString(card());
  EXPECT_EQ(ws_->panel_readings.status.front().kind, Kind::Bad);
  EXPECT_NE(card().front().find("rate limited"), std::string::npos) << card().front();
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(ws_->judge_lane.job);
}

TEST_F(TurnJudgeFrames, NoRunWhileTheAnalysisIsOffTheCardIsFoldedOrTheSessionIsNotRunning) {
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  judge_says("exit 1");
  ws_->agent_states[A] = AgentState::Idle;
  ws_->store.state.settings.turn_status = false;
  frame();
  EXPECT_FALSE(ws_->judge_lane.job);
  EXPECT_EQ(card(), (std::vector<std::string>{"The turn analysis is off. Turn it on in Settings → General."}));
  ws_->store.state.settings.turn_status = true;
  ws_->blocks.collapsed.push_back(panel_blocks::Block::Status);
  frame();
  EXPECT_FALSE(ws_->judge_lane.job);
  ws_->blocks.collapsed.clear();
  ws_->statuses[A] = Status::Stopped;
  frame();
  EXPECT_FALSE(ws_->judge_lane.job);
  session().agent = Agent::Shell;
  ws_->statuses[A] = Status::Active;
  frame();
  EXPECT_FALSE(ws_->judge_lane.job);
  EXPECT_EQ(card(), (std::vector<std::string>{"a terminal has no agent metrics"}));
}

}  // namespace
}  // namespace tarnwick::app::frame_test
