// The top bar: its agent options, subtitle, chip and the widths of its
// status area as tables; the bar drawn in Workspace frames (what each main
// mode shows, its buttons clicked) and its actions on a real store: what
// needs a selected session and what does not, the switch to a custom agent
// by its id, the app mode saved, and the views still to come saying so.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <set>

#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;
namespace tb = topbar;
using tarnwick_core::settings::AppMode;

using TopbarActions = WorkspaceFrame;
using tarnwick_core::model::Agent;
using tarnwick_core::ui_state::MainMode;

// Leaves the fields other than id and agent at their defaults, so a row built from it depends on
// the agent alone until a test sets more.
Session session_of(Agent agent) {
  Session s;
  s.id = "s";
  s.agent = agent;
  return s;
}

TEST(TopbarOptions, WhatTheAgentSwitcherOffers) {
  using K = tb::AgentOptions::Kind;
  // Codex is among the found agents below, so the expected OnCloud can only come from the remote
  // field being set; an empty Remote is enough for that.
  Session remote = session_of(Agent::Codex);
  remote.remote = tarnwick_core::model::Remote{};
  // Deliberately not in the order the results are expected in: the custom session is offered
  // ClaudeCode, Codex, Gemini, so the offer does not follow the order of detection. A session's
  // own agent is left out, which turns the same three into Codex and Gemini for a ClaudeCode
  // session.
  const std::vector<Agent> found = {Agent::Gemini, Agent::ClaudeCode, Agent::Codex};
  struct Case {
    Session session;
    // Unset and empty mean different things: nullopt gives Detecting, while an empty list is a
    // finished search and gives Offered with nothing in it.
    std::optional<std::vector<Agent>> installed;
    tb::AgentOptions expected;
  };
  const std::vector<Case> cases = {
      {session_of(Agent::Shell), found, {K::NoSwitcher, {}}},
      {remote, found, {K::OnCloud, {}}},
      {session_of(Agent::ClaudeCode), std::nullopt, {K::Detecting, {}}},
      {session_of(Agent::ClaudeCode), found, {K::Offered, {Agent::Codex, Agent::Gemini}}},
      {session_of(Agent::Custom), found, {K::Offered, {Agent::ClaudeCode, Agent::Codex, Agent::Gemini}}},
      {session_of(Agent::Codex), std::vector<Agent>{}, {K::Offered, {}}},
  };
  for (const Case& c : cases) {
    // Two rows share ClaudeCode and two share Codex, so the number printed on a failure narrows
    // the row down without always naming it.
    EXPECT_EQ(tb::agent_options(c.session, c.installed), c.expected) << int(c.session.agent);
  }
}

TEST(TopbarOptions, SubtitleNamesTheAgentAndTheBranch) {
  // A custom agent is looked up by id and shown by name: the session holds "mine" and the subtitle
  // reads "My agent".
  const std::vector<tarnwick_core::settings::CustomAgent> agents = {{.id = "mine", .name = "My agent", .command = "mine"}};
  Session codex = session_of(Agent::Codex);
  // The second value is the branch, which takes the place of "project root" in the subtitle; the
  // path "/w" does not appear in it.
  codex.worktree = tarnwick_core::model::Worktree{"/w", "feat/x"};
  Session mine = session_of(Agent::Custom);
  mine.custom_agent = "mine";
  Session gone = session_of(Agent::Custom);
  // No custom agent in the list has this id, so the subtitle falls back to the generic word
  // "personalizado" instead of showing the raw id or nothing.
  gone.custom_agent = "gone";
  const std::vector<std::pair<Session, std::string>> cases = {
      {session_of(Agent::Shell), "terminal · project root"},
      {session_of(Agent::ClaudeCode), "claude · project root"},
      {session_of(Agent::Antigravity), "antigravity · project root"},
      {codex, "codex · feat/x"},
      {mine, "My agent · project root"},
      {gone, "personalizado · project root"},
  };
  for (const auto& [session, text] : cases) EXPECT_EQ(tb::subtitle_text(session, agents), text);
}

TEST(TopbarOptions, ChipWordAndMarkByStatus) {
  // Both parts of the chip are compared. The four statuses have a number each, and "Agent not
  // found" further down shares 6 with Stopped.
  EXPECT_EQ(tb::chip(Status::Active), (tb::Chip{"Active", 4}));
  EXPECT_EQ(tb::chip(Status::Resumable), (tb::Chip{"Resumable", 5}));
  EXPECT_EQ(tb::chip(Status::Stopped), (tb::Chip{"Stopped", 6}));
  EXPECT_EQ(tb::chip(std::nullopt), (tb::Chip{"Checking…", 7}));
  // A live pane whose agent is not installed is not an active session.
  EXPECT_EQ(tb::chip(Status::Active, true), (tb::Chip{"Agent not found", 6}));
  // The missing flag replaces the word for an active session alone: a resumable session and one
  // still being checked keep the chip they have without it.
  EXPECT_EQ(tb::chip(Status::Resumable, true), (tb::Chip{"Resumable", 5}));
  EXPECT_EQ(tb::chip(std::nullopt, true), (tb::Chip{"Checking…", 7}));
}

TEST(TopbarOptions, AnAgentIsMissingOnlyOnceLookedForAndNotFound) {
  using tarnwick_core::model::Agent;
  // Builds a row's session in one expression; the custom id and the remote flag are optional, so
  // plain agents stay short in the table.
  auto session = [](Agent a, std::optional<std::string> custom = std::nullopt, bool remote = false) {
    tarnwick_core::model::Session s;
    s.agent = a;
    s.custom_agent = std::move(custom);
    if (remote) s.remote = tarnwick_core::model::Remote{};
    return s;
  };
  using Kinds = std::optional<std::vector<Agent>>;
  using Ids = std::optional<std::vector<std::string>>;
  // The built-in kinds and the custom ids are separate results, each unset until the search has
  // finished. A custom session is judged by the ids: both "mine" rows have no kinds found, and the
  // answer still changes with the ids.
  struct Case {
    tarnwick_core::model::Session s;
    Kinds kinds;
    Ids ids;
    bool missing;
  };
  // A set optional holding an empty list, meaning looked for and nothing found. Writing nullopt
  // here would mean still looking, and the rows expecting a missing agent would no longer test
  // that.
  const Kinds none_found = std::vector<Agent>{};
  const Ids no_custom = std::vector<std::string>{};
  const std::vector<Case> cases = {
      {session(Agent::ClaudeCode), std::nullopt, std::nullopt, false},  // still looking
      {session(Agent::ClaudeCode), std::vector<Agent>{Agent::Codex}, no_custom, true},
      {session(Agent::ClaudeCode), std::vector<Agent>{Agent::ClaudeCode}, no_custom, false},
      {session(Agent::Shell), none_found, no_custom, false},
      {session(Agent::Codex, std::nullopt, true), none_found, no_custom, false},  // runs on a cloud machine
      {session(Agent::Custom, "mine"), none_found, std::vector<std::string>{"other"}, true},
      {session(Agent::Custom, "mine"), none_found, std::vector<std::string>{"mine"}, false},
  };
  // The index identifies the failing row, since several rows share the same agent.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(tb::agent_missing(cases[i].s, cases[i].kinds, cases[i].ids), cases[i].missing) << i;
}

TEST(TopbarOptions, ChipFillIsTheTintAtFifteenPercentOverTheCard) {
  using theme::Rgba;
  struct Case {
    Rgba tint, card, fill;
  };
  // The rows fit a source-over blend of premultiplied colours. In the first, green 163 at 15%
  // gives about 24, and the card's 19 keeps 85%, about 16, so the fill has 40. In the second the
  // alpha blends the same way: about 38 from the tint plus 7 left of the card's 8 makes 45.
  const std::vector<Case> cases = {
      {{22, 163, 74, 255}, {19, 19, 22, 255}, {19, 40, 30, 255}},  // Solar's success on its card
      {{48, 209, 88, 255}, {8, 8, 8, 8}, {14, 38, 20, 45}},        // Glass: a translucent card
      {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},  // saturates
      {{0, 0, 0, 0}, {10, 20, 30, 40}, {10, 20, 30, 40}},          // no tint leaves the card
  };
  for (const Case& c : cases) EXPECT_EQ(tb::chip_fill(c.tint, c.card), c.fill);
}

TEST(TopbarOptions, TheSubtitleGoesFirstThenTheProjectThenTheTitle) {
  // fixed part: 5 gaps of 8, "/" of 5, chip word 40 + 38, logo 11 = 134
  const tb::Widths w{.project = 100, .title = 200, .subtitle = 150, .separator = 5, .chip_word = 40};
  struct Case {
    float available;
    tb::Shares shares;
  };
  // Project and title need 300 together. With 40 left after them the subtitle is cut to 40, but
  // with 31 it is dropped, so it has a minimum width somewhere above 31 and up to 40. At 250 the
  // title keeps its 200 and the project gets 50; at 150 the project is gone and the title shrinks.
  // Less than the fixed 134 gives zeros, not negative widths.
  const std::vector<Case> cases = {
      {1000, {100, 200, 150}},
      {134 + 300 + 150, {100, 200, 150}},
      {134 + 300 + 40, {100, 200, 40}},
      {134 + 300 + 31, {100, 200, 0}},
      {134 + 250, {50, 200, 0}},
      {134 + 150, {0, 150, 0}},
      {100, {0, 0, 0}},
  };
  // The last two arguments are the gap of 8 and the logo width of 11 that the fixed part of 134 is
  // added up from.
  for (const Case& c : cases) EXPECT_EQ(tb::shares(c.available, w, 8, 11), c.shares) << c.available;
}

// The bar in whole Workspace frames, the selected session's statuses held by the test.
class TopbarFrames : public WorkspaceFrame {
 protected:
  void SetUp() override {
    // Has to come first: the lines after it change the workspace that ws_ points to.
    WorkspaceFrame::SetUp();
    ws_->status_poller = StatusExchange{.link = std::make_shared<StatusExchange::Link>()};
    ws_->selected_id = A;
    ws_->sidebar_shown = false;
  }
  // Draws one frame, moving the fixture's clock and ImGui's delta time by the same 16 ms so that
  // the two do not drift apart.
  void run(std::optional<std::string> update = std::nullopt) {
    now_ += std::chrono::milliseconds(16);
    imgui_.frame(0.016f, [&] { ws_->ui(false, update, false); });
  }
  void settle(std::optional<std::string> update = std::nullopt) {
    // ImGui finds a window by name only once it has been drawn, so this first frame must come
    // before the position and size are set. The frames afterwards let the layout take up the new
    // size.
    run(update);
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImGui::GetIO().DisplaySize);
    for (int i = 0; i < 3; ++i) run(update);
  }
  // The bar's items by label, each with a point that hovers it: the pointer
  // moved along the middle of the bar.
  std::map<std::string, ImVec2> items(const std::vector<std::string>& labels,
                                      std::optional<std::string> update = std::nullopt) {
    settle(update);
    ImGuiWindow* main = child_window("main");
    EXPECT_NE(main, nullptr);
    // EXPECT_NE does not stop the function, and ASSERT cannot be used in one that returns a value,
    // so this return is what prevents a null dereference.
    if (!main) return {};
    // An ImGui id is the label's hash seeded with the id of its parent. The seed repeats how the
    // bar nests its items, under "topbar" in the window "main"; if that nesting changes, no label
    // is found any more.
    const ImGuiID seed = main->GetID("topbar");
    std::map<ImGuiID, std::string> wanted;
    for (const std::string& label : labels) wanted[ImHashStr(label.c_str(), 0, seed)] = label;
    std::map<std::string, ImVec2> found;
    // Half the bar's height below its top edge, which lies 28 zoomed pixels down. At zoom 1 with a
    // frame height of 20 that is 28 + 18 = 46 pixels below the top of the window.
    const float y = main->Pos.y + ws_->zoom_factor() * 28 + (ImGui::GetFrameHeight() + 16) / 2;
    // Steps of 4 pixels, so an item narrower than that could be passed over.
    for (float x = main->Pos.x + 2; x < main->Pos.x + main->Size.x; x += 4) {
      ImGui::GetIO().MousePos = ImVec2(x, y);
      run(update);
      // HoveredId is set while the items are drawn, hence a whole frame for each point.
      // try_emplace keeps the first hit, a point near the item's left edge.
      if (auto hit = wanted.find(GImGui->HoveredId); hit != wanted.end()) found.try_emplace(hit->second, ImVec2(x, y));
    }
    return found;
  }
  // Hover, press and release each get a frame of their own, because an ImGui button reacts to a
  // release over the item that was pressed in an earlier frame.
  void click(ImVec2 at, std::optional<std::string> update = std::nullopt) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    run(update);
    io.MouseDown[ImGuiMouseButton_Left] = true;
    run(update);
    io.MouseDown[ImGuiMouseButton_Left] = false;
    run(update);
  }
  // Drops the positions, so tests compare which items are shown and not where.
  static std::set<std::string> names(const std::map<std::string, ImVec2>& found) {
    std::set<std::string> out;
    for (const auto& [name, at] : found) out.insert(name);
    return out;
  }
  // The scan recognises these labels alone: a new button in the bar goes unnoticed by the tests
  // until its label is added here.
  const std::vector<std::string> all = {"##more", "Resume", "##agent-switch", "Terminal", "Changes", "Knowledge Base",
                                        "Read", "Dictate", "Development mode", "Run"};
};

TEST_F(TopbarFrames, EachMainModeShowsItsActions) {
  ws_->statuses[A] = Status::Resumable;
  ws_->store.state.settings.voice_enabled = true;
  ws_->store.state.settings.knowledge_base = false;  // its button has a test of its own
  // The override must exist before its run list can be assigned through the pointer on the next
  // line.
  ws_->store.state.projects[0].scripts = tarnwick_core::scripts::ScriptsOverride{};
  ws_->store.state.projects[0].scripts->run = std::vector<std::string>{"make run"};
  // "Run" shows once the project's own scripts file has been read, on a
  // thread of its own: a loaded machine finishes that read after a few frames.
  ASSERT_TRUE(until([&] { return ws_->project_has_run(ws_->store.state.projects[0].id); }));
  EXPECT_EQ(names(items(all)), std::set<std::string>({"##more", "Resume", "##agent-switch", "Terminal", "Changes", "Read",
                                                       "Dictate", "Development mode", "Run"}));
  // Chat drops the more-actions menu, the agent switcher, Terminal and Changes, while the session
  // and project actions stay.
  ws_->main_mode = MainMode::Chat;
  EXPECT_EQ(names(items(all)), std::set<std::string>({"Resume", "Read", "Dictate", "Development mode", "Run"}));
}

TEST_F(TopbarFrames, TheKnowledgeBaseButtonFollowsItsSettingAndNoBarWithoutASession) {
  ws_->store.state.settings.knowledge_base = true;
  EXPECT_EQ(names(items(all)), std::set<std::string>({"##more", "##agent-switch", "Terminal", "Changes", "Knowledge Base",
                                                       "Development mode"}))
      << "no Resume before a status is known";
  ws_->store.state.settings.knowledge_base.reset();
  EXPECT_TRUE(names(items(all)).contains("Knowledge Base")) << "an unset setting counts as on";
  ws_->store.state.settings.knowledge_base = false;
  EXPECT_FALSE(names(items(all)).contains("Knowledge Base"));
  ws_->selected_id.reset();
  EXPECT_TRUE(items(all).empty()) << "no bar without a selected session";
  // Unlike the reset above, a selection is set here but matches no stored session, which has to be
  // handled separately.
  ws_->selected_id = "gone";
  EXPECT_TRUE(items(all).empty()) << "no bar for a session that is not stored";
}

TEST_F(TopbarFrames, TheUpdateNoticeShowsOnlyWhileTheSidebarIsHidden) {
  const std::string label = "v9.9.9 available · See changes";
  // A window wide enough for every action beside the title (in a narrower
  // one the notice is an entry of the more-actions menu).
  ImGui::GetIO().DisplaySize = ImVec2(1600, 800);
  // The display size must be set before this call, since settling the frames is what resizes the
  // window to it.
  auto found = items({label}, "9.9.9");
  ASSERT_TRUE(found.contains(label));
  // The version is passed again because the click draws frames of its own; without it the notice
  // would vanish before the press.
  click(found.at(label), "9.9.9");
  EXPECT_TRUE(ws_->update_notes_request);
  ws_->sidebar_shown = true;
  EXPECT_FALSE(items({label}, "9.9.9").contains(label));
}

TEST_F(TopbarFrames, TheModeButtonSwitchesAndSavesTheMode) {
  auto found = items({"Development mode"});
  ASSERT_TRUE(found.contains("Development mode"));
  click(found.at("Development mode"));
  EXPECT_EQ(stored().settings.app_mode, AppMode::Vibecoding);
  // The label names the current mode, so after the switch the button has to be searched for under
  // its new label.
  EXPECT_TRUE(items({"Vibecoding mode"}).contains("Vibecoding mode"));
}

TEST_F(TopbarFrames, DeleteFromTheMoreMenuAsksToDeleteTheSession) {
  auto found = items({"##more"});
  ASSERT_TRUE(found.contains("##more"));
  click(found.at("##more"));
  // The menu's one entry: walk down the open pop-up to it.
  ImGuiWindow* popup = nullptr;
  for (ImGuiWindow* w : GImGui->Windows) {
    if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) popup = w;
  }
  ASSERT_NE(popup, nullptr) << "the more-actions menu is open";
  // The entry's id is seeded by the pop-up window, not by the bar, so it is computed from the
  // pop-up itself.
  const ImGuiID entry = popup->GetID("Delete…");
  std::optional<ImVec2> at;
  // Stops at the first point that hovers the entry. The pointer moves without clicking, as a click
  // elsewhere would close the menu.
  for (float y = popup->Pos.y + 2; y < popup->Pos.y + popup->Size.y && !at; y += 2) {
    ImGui::GetIO().MousePos = ImVec2(popup->Pos.x + popup->Size.x / 2, y);
    run();
    if (GImGui->HoveredId == entry) at = ImGui::GetIO().MousePos;
  }
  ASSERT_TRUE(at);
  click(*at);
  // The entry opens a dialog about session A; nothing is deleted by the click itself.
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(std::get<DeleteDialog>(*ws_->dialog).id, A);
}
TEST_F(TopbarActions, WithoutASelectionOnlyTheUpdateAndTheModeAct) {
  ws_->store.state.settings.app_mode = AppMode::Development;
  // Each of these needs a selected session and must do nothing without one: no dialog and no
  // notice either.
  for (const tb::TopbarAction& a : std::vector<tb::TopbarAction>{tb::DeleteSession{}, tb::ResumeSession{}, tb::RunProject{},
                                                                tb::SwitchAgent{}, tb::ShowChanges{}}) {
    ws_->handle_topbar(a);
  }
  EXPECT_FALSE(ws_->dialog);
  EXPECT_FALSE(ws_->notice);
  ws_->handle_topbar(tb::ShowUpdate{});
  EXPECT_TRUE(ws_->update_notes_request);
  ws_->handle_topbar(tb::ToggleAppMode{});
  EXPECT_EQ(stored().settings.app_mode, AppMode::Vibecoding);
  // A second toggle shows that the switch goes both ways and that each change is saved.
  ws_->handle_topbar(tb::ToggleAppMode{});
  EXPECT_EQ(stored().settings.app_mode, AppMode::Development);
}

TEST_F(TopbarActions, TheModeIsNotChosenHereAndAFailedSaveIsReported) {
  ws_->store.state.settings.app_mode.reset();  // the first-run chooser's to make
  ws_->handle_topbar(tb::ToggleAppMode{});
  // Toggling an unset mode leaves it unset instead of picking one.
  EXPECT_FALSE(ws_->store.state.settings.app_mode);
  ws_->store.state.settings.app_mode = AppMode::Vibecoding;
  // Broken only now, so that the failure belongs to the toggle that follows.
  break_the_store();
  ws_->handle_topbar(tb::ToggleAppMode{});
  // The mode in memory changes even though the save fails; the failure is reported through the
  // notice, not by rolling back.
  EXPECT_EQ(ws_->store.state.settings.app_mode, AppMode::Development);
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
}

TEST_F(TopbarActions, ActionsOnTheSelectedSession) {
  ws_->selected_id = A;
  ws_->handle_topbar(tb::DeleteSession{});
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(std::get<DeleteDialog>(*ws_->dialog).id, A);
  // Cleared between the steps so that the next check proves a new dialog was opened, not that the
  // old one is still there.
  ws_->dialog.reset();
  ws_->store.state.settings.custom_agents.push_back({.id = "mine", .name = "My agent", .command = "mine"});
  ws_->handle_topbar(tb::SwitchAgent{tarnwick_core::model::Agent::Custom, "mine"});
  ASSERT_TRUE(ws_->dialog);
  // The dialog carries the custom agent's id, not its display name "My agent".
  EXPECT_EQ(std::get<SwitchDialog>(*ws_->dialog).custom_agent, "mine");
  ws_->dialog.reset();
  ws_->handle_topbar(tb::ShowChanges{});
  ASSERT_NE(ws_->diff_viewer(), nullptr) << "Changes shows the session's diff in place of the terminal";
  EXPECT_EQ(ws_->diff_viewer()->session_id, A);
  ws_->handle_topbar(tb::ShowTerminal{});
  EXPECT_EQ(ws_->diff_viewer(), nullptr) << "Terminal shows the terminal again";
  EXPECT_FALSE(ws_->notice);
  ws_->handle_topbar(tb::RunProject{});  // the project's scripts are read for the run
  EXPECT_FALSE(ws_->notice);
  // Asserted before indexing. The run starts by queuing one read of the scripts, tied to the
  // session it was asked for.
  ASSERT_EQ(ws_->run_state().reads.size(), 1u);
  EXPECT_EQ(ws_->run_state().reads[0].session, A);
}

TEST_F(TopbarActions, ChangesTakesTheCentralAreaFromTheKnowledgeBase) {
  ws_->selected_id = A;
  // The diff and the knowledge base share the central area, so opening one has to close the other.
  kb_host::open_view(*ws_, "p1");
  ASSERT_EQ(kb_host::view_project(*ws_), std::optional<std::string>("p1")) << "the knowledge-base view is open";
  ws_->handle_topbar(tb::ShowChanges{});
  ASSERT_NE(ws_->diff_viewer(), nullptr);
  EXPECT_FALSE(kb_host::view_open(*ws_)) << "the diff shows in the central area, not under the graph";
}

// The knowledge-base view is left the ways a user tries: "Terminal" in the
// bar brings the terminal back, and so does Escape.
TEST_F(TopbarActions, TerminalAndEscapeLeaveTheKnowledgeBaseView) {
  ws_->select_session(A);
  frame();
  kb_host::open_view(*ws_, "p1");
  ASSERT_TRUE(kb_host::view_open(*ws_));
  ws_->handle_topbar(tb::ShowTerminal{});
  EXPECT_FALSE(kb_host::view_open(*ws_)) << "Terminal";
  // Opened again because Terminal has just closed it; Escape needs an open view to leave.
  kb_host::open_view(*ws_, "p1");
  frame();
  ASSERT_TRUE(kb_host::view_open(*ws_));
  press_escape();
  // The key press takes effect while a frame is drawn, so the view is checked after this one.
  frame();
  EXPECT_FALSE(kb_host::view_open(*ws_)) << "Escape";
}

// Selecting a session brings it into view: the graph makes room, whether
// the selection moves to another session (here through a session shortcut)
// or the same one is chosen again.
TEST_F(TopbarActions, SelectingASessionClosesTheKnowledgeBaseView) {
  ws_->select_session(A);
  kb_host::open_view(*ws_, "p1");
  ASSERT_TRUE(kb_host::view_open(*ws_));
  // Goes through the shortcut path and moves the selection from A to B, while the later call
  // selects B directly when it is already selected.
  ws_->run_shortcut_action({shortcuts::ShortcutAction::Variant::Select, B});
  EXPECT_EQ(ws_->selected_id, std::optional<std::string>(B));
  EXPECT_FALSE(kb_host::view_open(*ws_)) << "another session";
  kb_host::open_view(*ws_, "p1");
  ASSERT_TRUE(kb_host::view_open(*ws_));
  ws_->select_session(B);
  EXPECT_FALSE(kb_host::view_open(*ws_)) << "the same session again";
  // One more frame shows that drawing does not bring the closed view back.
  frame();
  EXPECT_FALSE(kb_host::view_open(*ws_));
}

}  // namespace
}  // namespace tarnwick::app
