// A debate in the Workspace's frame: the start's refusals in their order,
// the dialog's and the offer's conditions in headless frames, and the
// debate grid.

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "workspace_fixture.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/job_gates.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_app/workspace/sidebar/actions.hpp>
#include <tarnwick_app/workspace/sidebar/debate_menu.hpp>
#include <tarnwick_core/debate/debate.hpp>

namespace tarnwick::app::frame_test {
namespace {

namespace db = tarnwick_core::debate;
using platform::lang::Lang;
using platform::lang::OverrideGuard;

// Drives a Workspace through starting, showing and offering a debate, checking the notice it
// leaves, the run it holds and the dialog it opens. The start and grid cases change the workspace
// in memory and call its methods directly, without drawing a frame. The offer cases need frames,
// because the prompt appears while they are drawn, and they also need a live tmux session, a state
// token and a plan file on disk. A reload gives a new Workspace but leaves those files alone, so
// table-driven cases set up the workspace again for each row and restore by hand what they changed
// on disk.
const db::ReviewerSpec CODEX{Agent::Codex, std::nullopt};
const db::ReviewerSpec GROK{Agent::Grok, std::nullopt};
const db::Topic QUESTION{db::Topic::Kind::Question, "Which cache?"};

class WorkspaceDebate : public WorkspaceFrame {
 public:
  // The cases' set-ups reach the fixture through its reference.
  using WorkspaceFrame::tmp_;
  using WorkspaceFrame::ws_;
  // The old notice is cleared first, so a notice found afterwards comes from this call and an
  // empty one means the start was not refused.
  void start(const std::string& author, std::vector<db::ReviewerSpec> reviewers, db::Topic topic = QUESTION) {
    ws_->notice.reset();
    ws_->start_debate(author, reviewers, topic);
  }
  // The debate state may not exist yet; that counts as not running, so cases can ask before any
  // debate was started.
  bool running() const { return ws_->debates_if() && ws_->debates_if()->run.has_value(); }
  // Gives write access to the store's own session, so a change takes effect in place without going
  // through the store's update calls. The id must exist: the pointer is dereferenced unchecked.
  Session& session(const char* id) { return *const_cast<Session*>(ws_->store.session(id)); }
  // Held for the fixture's whole life, since notices and prompts are compared word for word with
  // their English text.
  OverrideGuard english_{Lang::En};
};

TEST_F(WorkspaceDebate, StartRefusalsComeInTheirOrder) {
  struct Case {
    const char* what;
    std::function<void(WorkspaceDebate&)> arrange;
    std::string author;
    std::vector<db::ReviewerSpec> reviewers;
    db::Topic topic;
    std::string notice;
  };
  // Gets a row past the "not running" refusal, so that the later checks on reviewers and topic are
  // the ones that answer.
  auto active = [](WorkspaceDebate& t) { t.ws_->statuses[A] = Status::Active; };
  // Rows can break more than one rule, and the notice tells which check came first: the cloud row
  // also has no status, yet the cloud notice is expected. In the own-kind row Codex is acceptable
  // and the second reviewer names a model, so one reviewer of the author's agent is enough to
  // refuse the list.
  const Case cases[] = {
      {"the author is gone", [](WorkspaceDebate&) {}, "nobody", {CODEX}, QUESTION, "The session of the plan no longer exists."},
      {"in the cloud (checked before running)",
       [](WorkspaceDebate& t) { t.session(A).remote = tarnwick_core::model::Remote{.host_id = "h1"}; }, A, {CODEX}, QUESTION,
       "the session is in the cloud: bring it back first"},
      {"no status report saw it", [](WorkspaceDebate&) {}, A, {CODEX}, QUESTION, "The session of the plan is not running."},
      {"stopped", [](WorkspaceDebate& t) { t.ws_->statuses[A] = Status::Stopped; }, A, {CODEX}, QUESTION,
       "The session of the plan is not running."},
      {"the author's own kind, whatever the model", active, A, {CODEX, {Agent::ClaudeCode, "opus"}}, QUESTION,
       "Claude Code cannot review its own plan."},
      {"too many reviewers", active, A, {CODEX, GROK, {Agent::Cursor, std::nullopt}, {Agent::Antigravity, std::nullopt}},
       QUESTION, "a debate has 1 to 3 reviewers, not 4"},
      {"a blank question", active, A, {CODEX}, {db::Topic::Kind::Question, "  \n "}, "the question of the debate is empty"},
  };
  for (const Case& c : cases) {
    // A fresh Workspace drops the status or remote host the previous row set in memory; a leftover
    // host would turn the next row's "not running" into the cloud refusal.
    load();
    c.arrange(*this);
    start(c.author, c.reviewers, c.topic);
    EXPECT_EQ(ws_->notice, c.notice) << c.what;
    EXPECT_FALSE(running()) << c.what;
  }
}

TEST_F(WorkspaceDebate, ABadShortIdStartsNothing) {
  Session odd = session(A);
  // The short id is the part before the first dash, here "abc_1234": eight characters long like
  // that of A, but with an underscore in it.
  odd.id = "abc_1234-0000-4000-8000-000000000000";
  odd.tmux_name = "tarnwick-abc_1234";
  ASSERT_TRUE(ws_->store.add_session(odd));
  // Without a status the start would be refused as not running and never get to the short id.
  ws_->statuses[odd.id] = Status::Active;
  start(odd.id, {CODEX});
  EXPECT_EQ(ws_->notice, "session id without a valid short id: \"abc_1234-0000-4000-8000-000000000000\"");
  EXPECT_FALSE(running());
}

TEST_F(WorkspaceDebate, ASecondDebateIsRefusedBeforeAnythingElse) {
  ws_->statuses[A] = Status::Active;
  start(A, {CODEX});
  ASSERT_TRUE(running()) << ws_->notice.value_or("");
  EXPECT_FALSE(ws_->notice);
  const db::Debate& d = ws_->debates_if()->run->debate;
  // The folder takes the first eight characters of the author's id, so A gives "debate-aaaaaaaa".
  EXPECT_EQ(d.folder, "docs/plans/debate-aaaaaaaa");
  EXPECT_EQ(d.plan, "docs/plans/debate-aaaaaaaa/tema.md");
  EXPECT_EQ(d.phase.kind(), db::Phase::Kind::Starting);
  // An unknown author has a refusal of its own, so getting the "already in progress" notice shows
  // that this check runs first.
  start("nobody", {CODEX});
  EXPECT_EQ(ws_->notice, "A debate is already in progress in this window.");
  // The grid shows the debate at once: the author alone for now.
  auto grid = ws_->debate_grid();
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->members.size(), 1u);
  EXPECT_EQ(grid->members[0].session_id, A);
  EXPECT_EQ(grid->size, (tarnwick_core::grid::GridSize{2, 1}));
  // Selecting a session outside it leaves the grid; an order without a debate is dropped.
  ws_->select_session(B);
  EXPECT_FALSE(ws_->debate_grid());
  // Leaving the grid did not end the debate, so this order has a run to go to: it is queued there,
  // and no frame is drawn before the count is read.
  ws_->order_debate(db::Order::cancel());
  EXPECT_EQ(ws_->debates_if()->run->orders.size(), 1u);
}

// The user's own view changes leave the debate grid; the bar's "Show grid"
// brings it back.
TEST_F(WorkspaceDebate, ViewChangesLeaveTheDebateGrid) {
  using tarnwick_core::ui_state::MainMode;
  struct Case {
    const char* what;
    std::function<void(Workspace&)> change;
    MainMode shown;
  };
  const Case cases[] = {
      {"the grid toggle", [](Workspace& ws) { ws.run_shortcut_action({shortcuts::ShortcutAction::Variant::ToggleGrid}); },
       MainMode::Single},
      {"the office", [](Workspace& ws) { ws.handle_sidebar(sidebar::ToggleOffice{}); }, MainMode::Office},
  };
  ws_->statuses[A] = Status::Active;
  start(A, {CODEX});
  ASSERT_TRUE(running()) << ws_->notice.value_or("");
  for (const Case& c : cases) {
    // One debate serves both rows, so the view and the grid flag that the previous row changed are
    // set back first. Starting from Single also shows that the grid toggle closes the debate grid
    // and does not switch to the ordinary one.
    ws_->main_mode = MainMode::Single;
    ws_->debates().run->show_grid = true;
    ASSERT_TRUE(ws_->debate_grid()) << c.what;
    c.change(*ws_);
    EXPECT_FALSE(ws_->debate_grid()) << c.what;
    EXPECT_EQ(ws_->main_mode, c.shown) << c.what;
  }
}

TEST_F(WorkspaceDebate, AnOrderWithoutADebateIsDropped) {
  ws_->order_debate(db::Order::retry());
  EXPECT_FALSE(running());
  // With no debate there is no author to open the file for, and the notice says so.
  ws_->open_debate_file();
  EXPECT_EQ(ws_->notice, "The author session of the debate no longer exists.");
}

// The offer: plan read for the selected session, all open, agent idle.
class DebateOffer : public WorkspaceDebate {
 public:
  void SetUp() override {
    // The base set-up comes first: it makes the private folders, points tmux at its own socket
    // folder and loads the workspace used below.
    WorkspaceDebate::SetUp();
    const fs::path plan = tmp_.path() / "docs/plans/fix-aaaaaaaa.md";
    fs::create_directories(plan.parent_path());
    std::ofstream(plan) << "# Plan\n\n- [ ] one\n- [ ] two\n";
    // The author's tmux session lives, and its hook says its agent is idle.
    ASSERT_TRUE(tmux({"new-session", "-d", "-s", ws_->store.session(A)->tmux_name, "sleep", "600"}));
    token(tarnwick_core::agent_state::AgentState::Idle);
    ready(plan);
  }
  // Writes the author's state token with the command its hooks run.
  void token(tarnwick_core::agent_state::AgentState state) {
    const fs::path file = tarnwick_core::agent_state::token_path(hook_dir_of(ws_->store), A);
    fs::create_directories(file.parent_path());
    platform::process::Command c;
    c.argv = {"/bin/sh", "-c", tarnwick_core::agent_state::hook_command_in(file, state, std::nullopt)};
    c.timeout = std::chrono::seconds(10);
    ASSERT_TRUE(platform::process::run(c));
  }
  fs::path plan_file() const { return tmp_.path() / "docs/plans/fix-aaaaaaaa.md"; }
  // Opens the plan in the editor, as a click in the explorer does.
  void open_file() { ws_->editor = editor_view::Editor::open(A, tmp_.path(), plan_file()); }
  // Fills in by hand what the panel would have read for A: two items not marked done, and the
  // plan's path. This lives in the Workspace, so it has to be repeated after each load().
  void ready(const fs::path& plan) {
    ws_->selected_id = A;
    ws_->panel_readings_of = A;
    ws_->panel_readings.plan = tarnwick_core::progress::Checklist{{{"one"}, {"two"}}};
    ws_->panel_readings.plan_file = std::optional<fs::path>(plan);
  }
  // Null both when no dialog is open and when another kind is. The pointer reaches into the
  // workspace's dialog, so it must be fetched again after a frame that may close it.
  const DebatePromptDialog* prompt() const {
    return ws_->dialog ? std::get_if<DebatePromptDialog>(&*ws_->dialog) : nullptr;
  }
  // Draws up to 1000 frames with 10 ms pauses, so a missing offer takes at least ten seconds to
  // fail.
  bool offered() {
    return until([&] { return prompt() != nullptr; });
  }
};

TEST_F(DebateOffer, OpensOncePerPlanWithTheSavedReviewers) {
  ws_->store.state.settings.debate_reviewers = {Agent::ClaudeCode, Agent::Codex, Agent::Antigravity};
  // The author becomes Codex, which is also in the saved list. It is left out as its own reviewer,
  // so three saved agents become two, in their saved order.
  session(A).agent = Agent::Codex;
  ASSERT_TRUE(offered());
  EXPECT_EQ(prompt()->text, "Plan ready. Debate with Claude Code, Antigravity?");
  EXPECT_EQ(prompt()->plan_path, "docs/plans/fix-aaaaaaaa.md");
  EXPECT_EQ(prompt()->reviewers, (std::vector<Agent>{Agent::ClaudeCode, Agent::Antigravity}));
  // "Not now" (here Escape) settles the plan: it is not offered again.
  press_escape();
  EXPECT_FALSE(prompt());
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_FALSE(prompt());
  // Another plan of the same session is.
  const fs::path other = tmp_.path() / "docs/plans/next-aaaaaaaa.md";
  std::ofstream(other) << "- [ ] three\n";
  ready(other);
  EXPECT_TRUE(offered());
}

TEST_F(DebateOffer, ConditionsThatHoldItBack) {
  struct Case {
    const char* what;
    std::function<void(DebateOffer&)> change;
  };
  // Each row spoils one condition of a state in which the offer would otherwise be made; the check
  // after the loop confirms that the unspoiled state does lead to it.
  const Case cases[] = {
      // The metrics panel reads the plan file again, so the file itself changes.
      {"one item done",
       [](DebateOffer& t) {
         std::ofstream(t.plan_file()) << "# Plan\n\n- [x] one\n- [ ] two\n";
         // The reading in memory is changed along with the file, so that frames drawn before the
         // panel reads the file again do not still see two open items.
         t.ws_->panel_readings.plan->items[0].state = tarnwick_core::progress::ItemState::Done;
       }},
      {"no checklist item",
       [](DebateOffer& t) {
         std::ofstream(t.plan_file()) << "# Plan\n\nnothing to tick\n";
         t.ws_->panel_readings.plan->items.clear();
       }},
      {"the setting off", [](DebateOffer& t) { t.ws_->store.state.settings.debate_auto = false; }},
      {"an unusable saved list (Gemini)",
       [](DebateOffer& t) { t.ws_->store.state.settings.debate_reviewers = {Agent::Codex, Agent::Gemini}; }},
      {"an unusable saved list (four)",
       [](DebateOffer& t) {
         // None of the four is the author's own agent, so none drops out and the list stays above
         // the limit of three.
         t.ws_->store.state.settings.debate_reviewers = {Agent::Codex, Agent::Grok, Agent::Cursor, Agent::Antigravity};
       }},
      {"the agent busy", [](DebateOffer& t) { t.token(tarnwick_core::agent_state::AgentState::Busy); }},
      {"a session on a cloud host", [](DebateOffer& t) { t.session(A).remote = tarnwick_core::model::Remote{.host_id = "h"}; }},
      {"a debate folder exists", [](DebateOffer& t) { fs::create_directories(t.tmp_.path() / "docs/plans/debate-aaaaaaaa"); }},
  };
  for (const Case& c : cases) {
    load();
    ready(tmp_.path() / "docs/plans/fix-aaaaaaaa.md");
    c.change(*this);
    // An absence can only be watched for a while: thirty frames move the test's clock by 480 ms,
    // and the pauses add at least 150 ms of real time.
    for (int i = 0; i < 30; ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(prompt()) << c.what;
    // The folder, the token and the plan file outlive load(), so they are put back here; otherwise
    // one row's obstacle would also hold back the next row's offer and hide what that row tests.
    fs::remove_all(tmp_.path() / "docs/plans/debate-aaaaaaaa");
    token(tarnwick_core::agent_state::AgentState::Idle);
    std::ofstream(plan_file()) << "# Plan\n\n- [ ] one\n- [ ] two\n";
  }
  // With the setting unset the offer is made.
  load();
  ready(tmp_.path() / "docs/plans/fix-aaaaaaaa.md");
  EXPECT_TRUE(offered());
}

// The explorer holds the offer back only while it is shown with a file in
// it: a file with the explorer hidden, or the explorer without a file, does not.
TEST_F(DebateOffer, TheExplorerHoldsItBackOnlyWhileItShowsAFile) {
  struct Case {
    const char* what;
    bool sidebar_files, right_files, file, offered;
  };
  const Case cases[] = {
      {"the sidebar's Files tab without a file", true, false, false, true},
      {"a file open, the Files tabs not shown", false, false, true, true},
      {"a file open in the sidebar's Files tab", true, false, true, false},
      {"a file open in the right panel's Files tab", false, true, true, false},
  };
  for (const Case& c : cases) {
    load();
    ready(plan_file());
    // On in every row, so that only the chosen tabs and the open file make the difference.
    ws_->store.state.settings.file_explorer = true;
    ws_->sidebar_shown = true;
    ws_->left_tab = c.sidebar_files ? tarnwick_core::ui_state::LeftTab::Files : tarnwick_core::ui_state::LeftTab::Sessions;
    ws_->metrics_shown = c.right_files;
    ws_->right_tab = c.right_files ? tarnwick_core::ui_state::RightTab::Files : tarnwick_core::ui_state::RightTab::Panel;
    if (c.file) open_file();
    if (c.offered) {
      EXPECT_TRUE(offered()) << c.what;
    } else {
      for (int i = 0; i < 30; ++i) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_FALSE(prompt()) << c.what;
      // Closing the file lets the offer come.
      ws_->editor.reset();
      // Being held back does not settle the plan as Escape does: the same plan is still offered
      // once the file is closed.
      EXPECT_TRUE(offered()) << c.what;
    }
  }
}

}  // namespace
}  // namespace tarnwick::app::frame_test
