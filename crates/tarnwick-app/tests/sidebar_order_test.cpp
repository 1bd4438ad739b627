// The sidebar's order and its actions: the saved order with new sessions
// above it and pinned ones on top (the worked example), terminals under the
// agent session of their worktree, and each action applied to a real store
// whose state.json is read back, with failed writes reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <chrono>
#include <atomic>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_headless.hpp>
#include <platform/lang.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/control_dialog.hpp>
#include <tarnwick_app/workspace/sidebar/order.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::sidebar {
namespace {

using tarnwick_core::model::Agent;

Session make(std::string id, std::string updated = "2025-01-01T00:00:00Z", bool pinned = false) {
  Session s;
  s.id = std::move(id);
  s.project_id = "p";
  s.updated_at = std::move(updated);
  s.pinned = pinned;
  return s;
}

std::vector<std::string> ids(const Rows& rows) {
  std::vector<std::string> out;
  for (const Session* s : rows) out.push_back(s->id);
  return out;
}

tarnwick_core::store::Store store_of(std::vector<Session> sessions) {
  tarnwick_core::store::Store store;
  Project p;
  p.id = "p";
  store.state.projects.push_back(p);
  store.state.sessions = std::move(sessions);
  return store;
}

TEST(SidebarOrder, TheWorkedExample) {
  // Store order A..E; saved order B, A, E, X; C changed 2 January, D 3 January; A pinned.
  auto store = store_of({make("A", "2025-01-01T00:00:00Z", true), make("B"), make("C", "2025-01-02T00:00:00Z"),
                         make("D", "2025-01-03T00:00:00Z"), make("E")});
  store.state.projects[0].session_order = {"B", "A", "E", "X"};
  EXPECT_EQ(ids(project_sessions(store, store.state.projects[0])), (std::vector<std::string>{"A", "D", "C", "B", "E"}));
}

TEST(SidebarOrder, CasesOfTheSavedOrder) {
  struct Case {
    const char* name;
    std::vector<Session> sessions;
    std::vector<std::string> order;
    std::vector<std::string> expected;
  };
  Session hidden = make("H");
  hidden.hidden = true;
  const std::vector<Case> cases = {
      {"empty", {}, {"A"}, {}},
      {"repeated id: the later position counts", {make("A"), make("B"), make("C")}, {"A", "B", "A", "C"}, {"B", "A", "C"}},
      {"equal stamps keep store order", {make("A"), make("B")}, {}, {"A", "B"}},
      {"new session above the saved ones, below pinned",
       {make("A", "2025", true), make("B"), make("N")}, {"A", "B"}, {"A", "N", "B"}},
      {"hidden sessions are left out", {make("A"), hidden}, {"H", "A"}, {"A"}},
      {"no saved order: pinned, then newest first, equal stamps in store order",
       {make("A"), make("B", "2025-01-03"), make("C", "2025-01-02", true), make("D", "2025-01-03")}, {},
       {"C", "B", "D", "A"}},
  };
  for (const Case& c : cases) {
    auto store = store_of(c.sessions);
    store.state.projects[0].session_order = c.order;
    EXPECT_EQ(ids(project_sessions(store, store.state.projects[0])), c.expected) << c.name;
  }
}

TEST(SidebarOrder, NewestFirstForFewAndManySessions) {
  // Stamps on three days in turn: the newest day's sessions first, each day's in store order.
  for (const int count : {5, 40}) {
    std::vector<Session> sessions;
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) sessions.push_back(make("S" + std::to_string(i), "2025-01-0" + std::to_string(i % 3 + 1)));
    for (int day = 2; day >= 0; --day) {
      for (int i = day; i < count; i += 3) expected.push_back("S" + std::to_string(i));
    }
    auto store = store_of(sessions);
    EXPECT_EQ(ids(project_sessions(store, store.state.projects[0])), expected) << count;
  }
}

TEST(SidebarOrder, TerminalsFollowTheAgentSessionOfTheirWorktree) {
  auto wt = [](Session s, const char* path, Agent agent) {
    s.agent = agent;
    if (path) s.worktree = tarnwick_core::model::Worktree{path, "b"};
    return s;
  };
  auto store = store_of({wt(make("T1"), "/w/one/", Agent::Shell), wt(make("A1"), "/w/one", Agent::ClaudeCode),
                         wt(make("A2"), "/w//one", Agent::Codex), wt(make("T2"), nullptr, Agent::Shell),
                         wt(make("T3"), "/w/other", Agent::Shell)});
  store.state.projects[0].session_order = {"T1", "A1", "A2", "T2", "T3"};
  const auto groups = session_groups(store, store.state.projects[0]);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].session->id, "A1");
  EXPECT_EQ(ids(groups[0].terminals), (std::vector<std::string>{"T1"}));
  EXPECT_TRUE(groups[1].terminals.empty());
  EXPECT_EQ(ids(project_rows(store, store.state.projects[0])), (std::vector<std::string>{"A1", "T1", "A2", "T2", "T3"}));
}

TEST(SidebarDrop, TargetsAndTheSavedOrder) {
  // Groups P (pinned), A, B, C; D is a terminal of B.
  Session d = make("D");
  d.agent = Agent::Shell;
  d.worktree = tarnwick_core::model::Worktree{"/w/b", "b"};
  Session b = make("B");
  b.worktree = tarnwick_core::model::Worktree{"/w/b", "b"};
  auto store = store_of({make("P", "2025", true), make("A"), b, make("C"), d});
  store.state.projects[0].session_order = {"P", "A", "B", "D", "C"};
  const auto groups = session_groups(store, store.state.projects[0]);
  ASSERT_EQ(groups.size(), 4u);
  struct Case {
    std::size_t dragged, slot, target;
    std::optional<std::vector<std::string>> order;
  };
  using V = std::vector<std::string>;
  for (const Case& c : {
           Case{1, 0, 1, std::nullopt},                   // an unpinned session stays below the pinned one
           Case{1, 4, 4, V{"P", "B", "C", "A", "D"}},     // to the end
           Case{3, 1, 1, V{"P", "C", "A", "B", "D"}},     // up to the first unpinned place
           Case{2, 2, 2, std::nullopt},                   // onto itself
           Case{2, 3, 3, std::nullopt},                   // just below itself
           Case{0, 3, 1, std::nullopt},                   // the pinned one stays among the pinned
       }) {
    EXPECT_EQ(drop_target(groups, c.dragged, c.slot), c.target) << c.dragged << " " << c.slot;
    EXPECT_EQ(dropped_order(groups, c.dragged, c.target), c.order) << c.dragged << " " << c.slot;
  }
}

TEST(SidebarDrop, ProjectMovesCountedInTheFullList) {
  // a, b (hidden), c, d, e: the shown blocks are a, c, d, e.
  std::vector<Project> all(5);
  for (std::size_t i = 0; i < all.size(); ++i) all[i].id = std::string(1, char('a' + i));
  all[1].hidden = true;
  const auto shown = split_projects(all).first;
  ASSERT_EQ(shown.size(), 4u);
  struct Case {
    std::size_t dragged, slot;
    std::optional<std::size_t> to;
  };
  for (const Case& c : {
           Case{0, 0, std::nullopt},  // onto itself
           Case{0, 1, std::nullopt},  // just below itself
           Case{0, 2, 3},             // a before d: d stands at 3 in the full list
           Case{0, 4, 5},             // past the last block: the end of the full list
           Case{3, 0, 0},             // e to the top
           Case{3, 1, 2},             // e before c, after the hidden b
           Case{2, 9, 5},             // a slot past the end counts as the end
       }) {
    EXPECT_EQ(project_move_target(shown, all, c.dragged, c.slot), c.to) << c.dragged << " " << c.slot;
  }
  // A shown project missing from the full list counts as the end.
  Project stray;
  stray.id = "z";
  std::vector<const Project*> with_stray = {shown[0], &stray};
  EXPECT_EQ(project_move_target(with_stray, all, 0, 1), std::nullopt);
  EXPECT_EQ(project_move_target(with_stray, all, 1, 0), 0u);
  with_stray = {shown[0], shown[1], &stray};
  EXPECT_EQ(project_move_target(with_stray, all, 0, 2), 5u);
}

TEST(SidebarDrop, SlotsCountTheBlocksWhoseMiddleIsAbove) {
  const std::vector<std::pair<float, float>> spans = {{0, 10}, {10, 30}, {30, 40}};
  const std::vector<std::pair<float, std::size_t>> cases = {{-5, 0}, {5, 0}, {5.5f, 1}, {20, 1}, {21, 2}, {35.5f, 3}, {99, 3}};
  for (const auto& [y, slot] : cases) EXPECT_EQ(drop_slot(spans, y), slot) << y;
  EXPECT_EQ(drop_slot({}, 3), 0u);
}

TEST(SidebarOrder, SplitKeepsStoreOrder) {
  std::vector<Project> projects(3);
  projects[0].id = "a";
  projects[1].id = "b";
  projects[1].hidden = true;
  projects[2].id = "c";
  auto [shown, hidden] = split_projects(projects);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1]->id, "c");
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0]->id, "b");
}

}  // namespace
}  // namespace tarnwick::sidebar

namespace tarnwick::app {
namespace {

using namespace frame_test;
namespace sb = sidebar;

class SidebarActions : public WorkspaceFrame {
 protected:
  const tarnwick_core::model::Session* stored_session(const std::string& id) {
    state_ = stored();
    for (const auto& s : state_.sessions) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }
  tarnwick_core::store::State state_;
};

TEST_F(SidebarActions, StoreChangesReachStateJson) {
  struct Case {
    const char* name;
    sb::SidebarAction action;
    std::function<bool(const tarnwick_core::model::Session&)> holds;
  };
  const std::vector<Case> cases = {
      {"pin", sb::SetPinned{A, true}, [](const auto& s) { return s.pinned; }},
      {"unpin", sb::SetPinned{A, false}, [](const auto& s) { return !s.pinned; }},
      {"hide", sb::SetSessionHidden{A, true}, [](const auto& s) { return s.hidden; }},
      {"show", sb::SetSessionHidden{A, false}, [](const auto& s) { return !s.hidden; }},
      {"depends on", sb::SetDependsOn{A, std::string(B)}, [](const auto& s) { return s.depends_on == B; }},
      {"no dependency", sb::SetDependsOn{A, std::nullopt}, [](const auto& s) { return !s.depends_on; }},
      {"regenerate name", sb::RegenerateName{A}, [](const auto& s) { return s.name_auto; }},
  };
  for (const Case& c : cases) {
    ws_->handle_sidebar(c.action);
    const auto* s = stored_session(A);
    ASSERT_TRUE(s) << c.name;
    EXPECT_TRUE(c.holds(*s)) << c.name;
    EXPECT_TRUE(c.holds(*ws_->store.session(A))) << c.name;
    EXPECT_FALSE(ws_->notice) << c.name;
  }
  ws_->handle_sidebar(sb::SaveSessionOrder{"p1", {B, A}});
  EXPECT_EQ(stored().projects[0].session_order, (std::vector<std::string>{B, A}));
  ws_->handle_sidebar(sb::SetProjectHidden{"p1", true});
  EXPECT_TRUE(stored().projects[0].hidden);
}

TEST_F(SidebarActions, MovingAProjectIsSavedAndAFailedMoveIsReported) {
  tarnwick_core::model::Project second;
  second.id = "p2";
  second.name = "docs";
  second.path = tmp_.path();
  ASSERT_TRUE(ws_->store.add_project(second));
  ws_->handle_sidebar(sb::MoveProject{"p2", 0});
  EXPECT_FALSE(ws_->notice);
  ASSERT_EQ(stored().projects.size(), 2u);
  EXPECT_EQ(stored().projects[0].id, "p2");
  break_the_store();
  ws_->handle_sidebar(sb::MoveProject{"p2", 2});
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
  EXPECT_EQ(ws_->store.state.projects[1].id, "p2") << "the move stays, to be written with the next save";
}

// Writes are the writer thread's: a failure is reported once it was tried,
// and memory keeps the change, which the next save writes.
TEST_F(SidebarActions, AFailedWriteIsReportedAndTheNextSaveWritesTheChange) {
  break_the_store();
  ws_->handle_sidebar(sb::SetPinned{A, true});
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
  EXPECT_TRUE(ws_->store.session(A)->pinned);
  fs::remove(state_dir());
  fs::create_directories(state_dir());
  ws_->handle_sidebar(sb::SetSessionHidden{B, true});
  const tarnwick_core::store::State now = stored();
  EXPECT_TRUE(now.sessions[0].pinned);
  EXPECT_TRUE(now.sessions[1].hidden);
}

TEST_F(SidebarActions, DialogsSelectionAndATerminalBesideASession) {
  ws_->handle_sidebar(sb::SelectSession{B});
  EXPECT_EQ(ws_->selected_id, B);
  ws_->handle_sidebar(sb::SelectSession{"gone"});
  EXPECT_EQ(ws_->selected_id, B);
  ws_->handle_sidebar(sb::RenameSession{A});
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(ws_->dialog->kind(), Dialog::Rename);
  ws_->dialog.reset();
  ws_->handle_sidebar(sb::DeleteSession{A});
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(ws_->dialog->kind(), Dialog::Delete);
  ws_->dialog.reset();
  const std::size_t before = ws_->store.state.sessions.size();
  ws_->handle_sidebar(sb::OpenTerminal{A});
  EXPECT_FALSE(ws_->dialog);
  // The terminal is made on a job; the frames go on meanwhile.
  for (int i = 0; i < 3000 && ws_->deriving(); ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(ws_->notice) << ws_->notice.value_or("");
  ASSERT_EQ(ws_->store.state.sessions.size(), before + 1);
  const auto& shell = ws_->store.state.sessions.back();
  EXPECT_EQ(shell.agent, tarnwick_core::model::Agent::Shell);
  EXPECT_EQ(ws_->selected_id, shell.id);
  EXPECT_TRUE(stored_session(shell.id)) << "saved with the state";
}

// Fork and New terminal are made on a job: the window goes on drawing while
// the Keychain is read (and tmux and the agent's launch run), the notice says
// what runs, and the new session is added, saved and selected at the end.
TEST_F(SidebarActions, AForkIsMadeOnAJobWhileTheWindowGoesOn) {
  platform::lang::OverrideGuard english{platform::lang::Lang::En};
  for (auto& s : ws_->store.state.sessions) {
    if (s.id != A) continue;
    s.provider = tarnwick_core::provider::Provider::OpenRouter;  // the fork reads the OpenRouter key first
    s.agent_session_id = "3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b";
  }
  std::atomic<bool> release{false}, read{false};
  *ws_->key_reader = [&]() -> std::expected<std::optional<std::string>, std::string> {
    for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    read = true;
    return std::optional<std::string>("sk-or-test");
  };
  const std::size_t before = ws_->store.state.sessions.size();
  ws_->handle_sidebar(sb::ForkSession{A});
  EXPECT_FALSE(read) << "the Keychain was read on the frame's thread";
  EXPECT_EQ(ws_->notice, std::optional<std::string>("Forking the session…"));
  frame();
  EXPECT_EQ(ws_->store.state.sessions.size(), before);
  release = true;
  for (int i = 0; i < 3000 && ws_->deriving(); ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ws_->store.state.sessions.size(), before + 1) << ws_->notice.value_or("");
  const auto& fork = ws_->store.state.sessions.back();
  EXPECT_EQ(fork.agent, Agent::ClaudeCode);
  EXPECT_EQ(fork.name, std::string("session ") + A[0] + " (fork)");
  EXPECT_EQ(ws_->selected_id, fork.id);
  EXPECT_FALSE(ws_->notice) << ws_->notice.value_or("");
  EXPECT_TRUE(stored_session(fork.id)) << "saved with the state";
}

// "Computer control…" opens the session's set; Save stores it normalised,
// a failed save keeps the dialog with its reason, and a close saves nothing.
TEST_F(SidebarActions, TheComputerControlDialogEditsTheSessionsSet) {
  platform::lang::set_spanish(false);
  ws_->handle_sidebar(sb::EditControl{"gone"});
  EXPECT_FALSE(ws_->dialog);
  ws_->handle_sidebar(sb::EditControl{A});
  ASSERT_TRUE(ws_->dialog);
  ASSERT_EQ(ws_->dialog->kind(), Dialog::Control);
  auto* d = &std::get<ControlDialog>(*ws_->dialog);
  EXPECT_EQ(d->session_id, A);
  EXPECT_EQ(d->agent, tarnwick_core::model::Agent::ClaudeCode);
  EXPECT_EQ(d->control, tarnwick_core::control::ControlSet{});
  frame();  // the dialog draws in the host's modal
  ASSERT_TRUE(ws_->dialog);
  d = &std::get<ControlDialog>(*ws_->dialog);
  d->perms.probe = [] { return control_ui::Grants{true, false}; };
  d->control = {.browser = false, .real_chrome = true, .mobile = false, .desktop = true};
  EXPECT_TRUE(save_control(*ws_, *d));
  EXPECT_FALSE(ws_->dialog);
  const auto* s = stored_session(A);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->control, (tarnwick_core::control::ControlSet{.desktop = true})) << "real Chrome only with the browser";

  // Opened again, it shows the stored set; a close leaves it as stored.
  ws_->handle_sidebar(sb::EditControl{A});
  ASSERT_TRUE(ws_->dialog);
  d = &std::get<ControlDialog>(*ws_->dialog);
  EXPECT_TRUE(d->control.desktop);
  d->control.desktop = false;
  ImGuiContext* window_context = ImGui::GetCurrentContext();
  {
    tw_test::HeadlessImGui imgui;
    imgui.frame(0.016f, [&] { EXPECT_TRUE(run_control_dialog(*ws_, *d, true)); });
  }
  ImGui::SetCurrentContext(window_context);
  EXPECT_FALSE(ws_->dialog);
  EXPECT_TRUE(stored_session(A)->control.desktop);

  // A save that cannot be written is reported once the writer tried it; the
  // set stays in force.
  ws_->handle_sidebar(sb::EditControl{A});
  d = &std::get<ControlDialog>(*ws_->dialog);
  break_the_store();
  d->control.browser = true;
  EXPECT_TRUE(save_control(*ws_, *d));
  EXPECT_TRUE(ws_->store.session(A)->control.browser);
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
}

TEST_F(SidebarActions, ACloudSessionsLocalCopyIsRefused) {
  ws_->store.state.sessions[0].remote = tarnwick_core::model::Remote{};
  ws_->handle_sidebar(sb::DeleteSession{ws_->store.state.sessions[0].id});
  EXPECT_FALSE(ws_->dialog);
  EXPECT_EQ(ws_->notice, "Error: the session is in the cloud: bring it back first");
}

}  // namespace
}  // namespace tarnwick::app
