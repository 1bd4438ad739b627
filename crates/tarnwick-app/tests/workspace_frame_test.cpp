// The Workspace's frame in headless ImGui frames: the close request, the
// selection, the zoom and the saves at the end of the frame, against a state
// file in a private TARNWICK_HOME read back with the strict reader.

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <platform/lang.hpp>
#include "pointer_walk.hpp"
#include "stuck_disk.hpp"
#include "workspace_fixture.hpp"
#include <tarnwick_app/workspace/frame.hpp>
#include <tarnwick_app/workspace/sidebar/actions.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::app {
namespace {

using namespace frame_test;
namespace fs = std::filesystem;

TEST_F(WorkspaceFrame, ALetThroughCloseDropsThePanesAndLeavesTheTmuxSessionsRunning) {
  const std::string name = tarnwick_core::model::tmux_name_for(A);
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", name, "-x", "80", "-y", "24", "sleep 600"}));
  ws_->request_open(A);
  ASSERT_TRUE(until([&] { return !ws_->opening(A); }));
  ASSERT_TRUE(ws_->pane_attached(A)) << ws_->open_errors[A];
  ws_->window_close_requested = true;
  frame();
  EXPECT_TRUE(ws_->window_close_requested);  // the window closes after this frame
  EXPECT_FALSE(ws_->pane_attached(A));
  EXPECT_TRUE(tmux({"has-session", "-t", "=" + name}));
}

// A click on a session whose tmux session the status listing found alive
// attaches to it without asking tmux first; when that tmux session ended
// behind the listing's back, the failed attach leads to what a click on a
// gone session does: the session starts again and is attached. Every tmux
// call goes through a wrapper on PATH that writes it down.
TEST_F(WorkspaceFrame, AClickOnAListedSessionAttachesWithoutAProbeAndOneGoneSinceStartsAgain) {
  ws_->store.state.sessions.front().agent = Agent::Shell;  // A: its relaunch needs no agent
  ws_->store.state.sessions.front().name = "shell ─ 終端 🐚";
  ASSERT_TRUE(ws_->store.write_state(false));
  load();
  const fs::path bin = tmp_.path() / "bin", log = tmp_.path() / "tmux-calls";
  fs::create_directories(bin);
  std::ofstream(bin / "tmux") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log.string() << "'\nexec /usr/bin/tmux \"$@\"\n";
  fs::permissions(bin / "tmux", fs::perms::owner_all);
  const std::string saved_path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  struct RestorePath {
    std::string path;
    ~RestorePath() { setenv("PATH", path.c_str(), 1); }
  } restore{saved_path};
  const std::string name = tarnwick_core::model::tmux_name_for(A);
  auto calls = [&](std::string_view what) {
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.find(what) != std::string::npos && line.find(name) != std::string::npos;
    return n;
  };
  auto clients = [&] {
    platform::process::Command c;
    c.argv = {"/usr/bin/tmux", "-L", "tarnwick", "list-clients", "-t", "=" + name};
    c.env_unset = {"TMUX"};
    c.timeout = std::chrono::seconds(10);
    auto out = platform::process::run(c);
    return out && out->ok() && !out->out.empty();
  };
  // Frames until `done` holds, a minute at most (a relaunch runs several tmux calls).
  auto within_a_minute = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  // Another session keeps the server running once A's has ended.
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", "keeper", "sleep 600"}));
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", name, "-x", "80", "-y", "24", "sleep 600"}));
  ASSERT_TRUE(within_a_minute([&] { return ws_->statuses.contains(A) && ws_->statuses.at(A) == Status::Active; }));

  ws_->select_session(A);
  ASSERT_TRUE(within_a_minute([&] { return ws_->pane_attached(A) && !ws_->opening(A) && clients(); }))
      << ws_->open_errors[A];
  EXPECT_EQ(calls("has-session"), 0u);
  EXPECT_EQ(calls("new-session"), 1u);  // the test's own
  EXPECT_GE(calls("attach -t"), 1u);

  // The pane's client detaches (it ends well: nothing is opened again), then
  // the tmux session ends before a listing sees it.
  ASSERT_TRUE(tmux({"detach-client", "-s", "=" + name}));
  ASSERT_TRUE(within_a_minute([&] { return !ws_->pane_attached(A) && !clients(); }));
  EXPECT_FALSE(ws_->opening(A));
  ASSERT_TRUE(tmux({"kill-session", "-t", "=" + name}));
  ASSERT_EQ(ws_->statuses.at(A), Status::Active);
  ws_->select_session(A);
  ASSERT_TRUE(within_a_minute(
      [&] { return calls("new-session") == 2 && ws_->pane_attached(A) && !ws_->opening(A) && clients(); }))
      << ws_->open_errors[A];
  EXPECT_EQ(calls("has-session"), 1u);  // asked once, after the attach failed
  EXPECT_FALSE(ws_->open_errors.contains(A));
  EXPECT_EQ(ws_->selected_id, A);
}

using std::chrono::milliseconds;

TEST_F(WorkspaceFrame, ZoomStepsByTenPointsWithinHalfAndDoubleAndWritesAtOnce) {
  struct Case {
    std::uint16_t stored;
    ZoomStep step;
    std::uint16_t expected;
    bool written;
  };
  for (Case c : {Case{195, ZoomStep::In, 200, true}, Case{200, ZoomStep::In, 200, false},
                 Case{55, ZoomStep::Out, 50, true}, Case{45, ZoomStep::Out, 50, true},
                 Case{30, ZoomStep::In, 60, true}, Case{100, ZoomStep::Reset, 100, false},
                 Case{150, ZoomStep::Reset, 100, true}}) {
    ws_->store.state.settings.zoom_percent = c.stored;
    fs::remove(state_file());
    ws_->zoom(c.step);
    ws_->writer->flush();  // the write is the writer thread's
    EXPECT_EQ(ws_->store.state.settings.zoom_percent, c.expected) << c.stored;
    ASSERT_EQ(fs::exists(state_file()), c.written) << c.stored;
    if (c.written) {
      EXPECT_EQ(stored().settings.zoom_percent, c.expected) << c.stored;
      EXPECT_FLOAT_EQ(ws_->zoom_factor(), c.expected / 100.0f) << c.stored;
    }
  }
  EXPECT_FALSE(ws_->notice);
}

// The zoom is written off the frame: a failed write keeps the new zoom, is
// reported in the frame after, and what it held is written with the next save.
TEST_F(WorkspaceFrame, AFailedZoomWriteIsReportedAndWrittenWithTheNextSave) {
  break_the_store();
  ws_->zoom(ZoomStep::In);
  EXPECT_EQ(ws_->store.state.settings.zoom_percent, 110);
  EXPECT_FLOAT_EQ(ws_->zoom_factor(), 1.1f);
  frame();
  frame();  // the writer's failure is taken in the next frame
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not save the changes: ")) << *ws_->notice;
  fs::remove(state_dir());
  fs::create_directories(state_dir());
  ws_->select_session(B);
  frame();
  EXPECT_EQ(stored().settings.zoom_percent, 110);
  EXPECT_EQ(stored().layout.selected, B);
}

TEST_F(WorkspaceFrame, SelectingOpensTheSessionAndASuccessfulOpeningClearsItsOldFailure) {
  const std::string name = tarnwick_core::model::tmux_name_for(A);
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", name, "-x", "80", "-y", "24", "sleep 600"}));
  ws_->open_errors[A] = "an earlier failure";
  ws_->changed_sessions.insert(A);
  ws_->select_session(A);
  EXPECT_EQ(ws_->selected_id, A);
  EXPECT_FALSE(ws_->changed_sessions.contains(A));
  EXPECT_TRUE(ws_->opening(A));
  ASSERT_TRUE(until([&] { return !ws_->opening(A); }));
  EXPECT_TRUE(ws_->pane_attached(A));
  EXPECT_FALSE(ws_->open_errors.contains(A));
}

TEST_F(WorkspaceFrame, SelectingArrangesTheMainArea) {
  using tarnwick_core::ui_state::MainMode;
  // A grid of one column and one row: A on page 0, B on page 1.
  ws_->store.state.grid.size = {1, 1};
  ws_->store.state.grid.add(A);
  ws_->store.state.grid.add(B);
  ws_->main_mode = MainMode::Grid;
  ws_->select_session(B);
  EXPECT_EQ(ws_->main_mode, MainMode::Grid);
  EXPECT_EQ(ws_->grid_page, 1u);
  // The maximized session keeps the page and stays maximized.
  ws_->maximized = A;
  ws_->select_session(A);
  EXPECT_EQ(ws_->grid_page, 1u);
  EXPECT_EQ(ws_->maximized, A);
  // A session on no page leaves to the single view with the office's panels.
  ws_->store.state.grid.remove(B);
  ws_->maximized.reset();
  ws_->office_panels = std::pair{false, true};
  ws_->sidebar_shown = true;
  ws_->metrics_shown = false;
  ws_->select_session(B);
  EXPECT_EQ(ws_->main_mode, MainMode::Single);
  EXPECT_FALSE(ws_->sidebar_shown);
  EXPECT_TRUE(ws_->metrics_shown);
  EXPECT_FALSE(ws_->office_panels);
  // The office view leaves to the single view; the chat view stays.
  ws_->main_mode = MainMode::Office;
  ws_->peek_open = true;
  ws_->select_session(A);
  EXPECT_EQ(ws_->main_mode, MainMode::Single);
  EXPECT_FALSE(ws_->peek_open);
  ws_->main_mode = MainMode::Chat;
  ws_->select_session(B);
  EXPECT_EQ(ws_->main_mode, MainMode::Chat);
}

TEST_F(WorkspaceFrame, TheSelectionIsSavedOnceAtTheEndOfTheFrameAndAFailureIsNotRetried) {
  ws_->select_session(B);
  frame();
  EXPECT_EQ(stored().layout.selected, B);
  // The same selection again writes nothing.
  fs::remove(state_file());
  ws_->select_session(B);
  frame();
  EXPECT_FALSE(fs::exists(state_file()));
  // A failed save is reported (in the frame after the writer gave up) once;
  // the next frames leave it alone.
  break_the_store();
  ws_->select_session(A);
  frame();
  frame();
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not save the selected session: ")) << *ws_->notice;
  ws_->notice.reset();
  frame();
  frame();
  EXPECT_FALSE(ws_->notice);
  // The next change is tried again.
  ws_->select_session(B);
  frame();
  frame();
  EXPECT_TRUE(ws_->notice);
}

TEST_F(WorkspaceFrame, FramesGoOnWhileTheDiskIsStuckAndTheLastSelectionLandsAfter) {
  StuckDisk disk;
  // Clicking from one session to the other, a frame each.
  for (int i = 0; i < 10; ++i) {
    ws_->select_session(i % 2 == 0 ? B : A);
    raw_frame();
  }
  EXPECT_TRUE(disk.release()) << "a frame waited for the disk";
  ws_->writer->flush();
  EXPECT_EQ(stored().layout.selected, A);
  frame();
  EXPECT_FALSE(ws_->notice);
}

// A click saves the arrangement alone when the store made no new generation
// since the last one; a session changed through any of the store's paths
// before the click (written, changed in memory only, or changed in place
// and marked) is still in the file after the clicks, and the sidebar shows it.
TEST_F(WorkspaceFrame, ASessionChangedThroughEachPathIsInTheFileAfterTheClicks) {
  struct Case {
    const char* path;
    std::function<void(Workspace&)> change;
    std::function<bool(const Session&)> changed;
  };
  auto session = [](tarnwick_core::store::State& state, const char* id) -> Session& {
    return *std::find_if(state.sessions.begin(), state.sessions.end(), [&](const Session& s) { return s.id == id; });
  };
  const std::vector<Case> cases = {
      {"renamed and written",
       [](Workspace& ws) { ASSERT_TRUE(tarnwick_core::session::rename(ws.store, A, "renamed")); },
       [](const Session& s) { return s.name == "renamed"; }},
      {"changed in the store, not written",
       [&](Workspace& ws) {
         Session s = session(ws.store.state, A);
         s.name = "in memory";
         ASSERT_TRUE(ws.store.update_session(s));
       },
       [](const Session& s) { return s.name == "in memory"; }},
      {"hidden in place and marked",
       [&](Workspace& ws) {
         session(ws.store.state, A).hidden = true;
         ws.store.touch();
       },
       [](const Session& s) { return s.hidden; }},
      {"unhidden through the sidebar",
       [](Workspace& ws) { ws.handle_sidebar(sidebar::SetSessionHidden{A, false}); },
       [](const Session& s) { return !s.hidden; }},
  };
  for (const Case& c : cases) {
    // Clicks before the change: the writer compares the arrangement alone.
    for (const char* id : {B, A, B}) {
      ws_->select_session(id);
      frame();
    }
    c.change(*ws_);
    for (const char* id : {A, B, A}) {
      ws_->select_session(id);
      frame();
      tarnwick_core::store::State on_disk = stored();
      EXPECT_TRUE(c.changed(session(on_disk, A))) << c.path;
      EXPECT_EQ(on_disk.layout.selected, id) << c.path;
      EXPECT_TRUE(on_disk == ws_->store.state) << c.path << ": the file differs from the window's state";
    }
    const auto shown = ws_->visible_sessions();
    const bool listed = std::any_of(shown.begin(), shown.end(), [](const auto& row) { return row.second->id == A; });
    EXPECT_EQ(listed, !session(ws_->store.state, A).hidden) << c.path;
  }
  EXPECT_FALSE(ws_->notice);
}

// Changes of content (settings, projects, sessions) are written off the
// frame as well, in the order asked, with the backup of the file before them.
TEST_F(WorkspaceFrame, ChangesOfContentLeaveTheFrameWhileTheDiskIsStuck) {
  StuckDisk disk;
  ws_->zoom(ZoomStep::In);
  raw_frame();
  ws_->handle_sidebar(sidebar::SetProjectColor{"p1", tarnwick_core::project_color::ProjectColor::Red});
  raw_frame();
  ASSERT_TRUE(tarnwick_core::session::rename(ws_->store, A, "renamed"));
  raw_frame();
  ws_->handle_sidebar(sidebar::SetSessionHidden{B, true});
  raw_frame();
  EXPECT_TRUE(disk.release()) << "a frame waited for the disk";
  ws_->writer->flush();
  const tarnwick_core::store::State now = stored();
  EXPECT_EQ(now.settings.zoom_percent, 110);
  EXPECT_EQ(now.projects[0].color, tarnwick_core::project_color::ProjectColor::Red);
  EXPECT_EQ(now.sessions[0].name, "renamed");
  EXPECT_TRUE(now.sessions[1].hidden);
  auto backups = tarnwick_core::store::backup_files(tarnwick_core::store::Store::backups_dir(state_file()));
  ASSERT_TRUE(backups);
  EXPECT_FALSE(backups->empty());
  frame();
  EXPECT_FALSE(ws_->notice);
}

TEST_F(WorkspaceFrame, TheWindowSizeIsWrittenOnceItHasStayedTheSameForHalfASecond) {
  ws_->store.state.settings.zoom_percent = 150;  // sizes are screen coordinates, never scaled
  window_.size = {1000, 700};
  window_.position = {0, 0};
  frame();
  EXPECT_FALSE(stored().layout.window);
  // Dragging the edge: a new size every 100 ms for a second.
  for (int i = 1; i <= 10; ++i) {
    window_.size = {1000 + 10 * i, 700};
    frame(milliseconds(100));
    EXPECT_FALSE(stored().layout.window) << i;
  }
  frame(milliseconds(499));
  EXPECT_FALSE(stored().layout.window);
  frame(milliseconds(1));
  EXPECT_EQ(stored().layout.window, (std::array<std::uint16_t, 2>{1100, 700}));
  // Settled and saved: later frames write nothing.
  fs::remove(state_file());
  frame(milliseconds(600));
  EXPECT_FALSE(fs::exists(state_file()));
  // Back to the saved size within half a second writes nothing either.
  window_.size = {1200, 700};
  frame(milliseconds(100));
  window_.size = {1100, 700};
  frame(milliseconds(100));
  frame(milliseconds(600));
  EXPECT_FALSE(fs::exists(state_file()));
  // A minimized or full-screen window keeps the saved size.
  for (bool minimized : {true, false}) {
    window_.minimized = minimized;
    window_.full_screen = !minimized;
    window_.size = {300, 200};
    frame(milliseconds(600));
    frame(milliseconds(600));
    EXPECT_FALSE(fs::exists(state_file())) << minimized;
  }
}

TEST_F(WorkspaceFrame, InterfaceValuesChangedInOneFrameAreWrittenOnce) {
  using tarnwick_core::ui_state::LeftTab;
  window_.position = {120, 40};
  frame();
  frame(milliseconds(500));
  EXPECT_EQ(stored().ui.window_position, (std::array<std::int32_t, 2>{120, 40}));
  fs::remove(state_file());
  ws_->left_tab = LeftTab::Files;
  ws_->doc_ratio = 0.3f;
  frame();
  const tarnwick_core::ui_state::UiState ui = stored().ui;
  EXPECT_EQ(ui.left_tab, LeftTab::Files);
  EXPECT_EQ(ui.doc_ratio, 0.3f);
  fs::remove(state_file());
  frame();
  EXPECT_FALSE(fs::exists(state_file()));
  // A failed write is reported once, in the frame after the writer gave up.
  break_the_store();
  ws_->sidebar_shown = false;
  frame();
  frame();
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not save the interface state: ")) << *ws_->notice;
  ws_->notice.reset();
  frame();
  frame();
  EXPECT_FALSE(ws_->notice);
}

TEST_F(WorkspaceFrame, LoadingRestoresTheSelectionOfAShownSessionAndTheInterfaceValues) {
  using tarnwick_core::ui_state::MainMode;
  using tarnwick_core::ui_state::RightTab;
  struct Case {
    bool hidden;
    std::optional<std::string> selected;
  };
  for (Case c : {Case{false, B}, Case{true, std::nullopt}}) {
    fs::remove_all(state_dir());
    fs::create_directories(state_dir());
    tarnwick_core::store::Store store = ws_->store;
    store.state.layout.selected = B;
    store.state.sessions[1].hidden = c.hidden;
    store.state.ui.main_mode = MainMode::Grid;  // the selection follow-up leaves the grid as it is
    store.state.ui.right_tab = RightTab::Trajectory;
    store.state.ui.metrics_visible = false;
    store.state.ui.doc_ratio = 0.25f;
    ASSERT_TRUE(store.write_state(false));
    load();
    EXPECT_EQ(ws_->selected_id, c.selected) << c.hidden;
    EXPECT_EQ(ws_->main_mode, MainMode::Grid);
    EXPECT_EQ(ws_->right_tab, RightTab::Trajectory);
    EXPECT_FALSE(ws_->metrics_shown);
    EXPECT_EQ(ws_->doc_ratio, 0.25f);
    // The first frame writes only the selection when it was not restored.
    fs::remove(state_file());
    frame();
    EXPECT_EQ(fs::exists(state_file()), c.hidden);
    if (c.hidden) {
      EXPECT_FALSE(stored().layout.selected);
    }
  }
}

TEST_F(WorkspaceFrame, TheClosingFrameStillSavesAtItsEnd) {
  ws_->select_session(A);
  ws_->window_close_requested = true;
  frame();
  EXPECT_EQ(stored().layout.selected, A);
}



TEST_F(WorkspaceFrame, TheNoticeCardTakesABottomAreaUnderTheMainViewUntilItsOkEmptiesIt) {
  frame();
  ImGui::SetWindowPos("test", ImVec2(0, 0));
  ImGui::SetWindowSize("test", ImGui::GetIO().DisplaySize);
  frame();
  ImGuiWindow* main = child_window("main");
  ASSERT_NE(main, nullptr);
  const ImVec2 top_without = main->Pos, size_without = main->Size;
  ws_->notice = "Could not save the zoom: disk full";
  frame();
  ImGuiWindow* card = child_window("notice");
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->Active);
  // The main view keeps its top and gives up the bottom, where the card's
  // area sits: under the view, from its left edge to 8 points short of its
  // right one, inside the window.
  EXPECT_EQ(main->Pos.y, top_without.y);
  EXPECT_LT(main->Size.y, size_without.y);
  EXPECT_GE(card->Pos.y, main->Pos.y + main->Size.y);
  EXPECT_EQ(card->Pos.x, main->Pos.x);
  EXPECT_EQ(card->Size.x, main->Size.x - 8);
  EXPECT_LE(card->Pos.y + card->Size.y, top_without.y + size_without.y + 0.5f);
  // A card of the wrapped text and its OK inside 16-point margins, 8 points
  // from the area's edges.
  EXPECT_GE(card->Size.y, 2 * 8 + 2 * 16 + ImGui::GetFrameHeight());

  // A click on its "OK", at the card's right end, empties it.
  const ImVec2 ok(card->Pos.x + card->Size.x - 16 - 6, card->Pos.y + 8 + 16 + ImGui::GetFrameHeight() / 2);
  tw_test::click_at(ok, [&] { frame(); });
  EXPECT_FALSE(ws_->notice.has_value());
  frame();
  EXPECT_FALSE(card->Active);
  EXPECT_EQ(main->Size.y, size_without.y);
}

TEST(PhaseTimes, OnOnlyForTheOneCharacterOneAndSummedOverFiveSeconds) {
  struct Case {
    const char* value;
    bool on;
  };
  for (Case c : {Case{"1", true}, Case{"1 ", false}, Case{"0", false}, Case{"", false}, Case{nullptr, false}}) {
    if (c.value) setenv("TARNWICK_PERF", c.value, 1);
    else unsetenv("TARNWICK_PERF");
    EXPECT_EQ(phase_times_from_environment() != nullptr, c.on) << (c.value ? c.value : "unset");
  }
  unsetenv("TARNWICK_PERF");
  PhaseTimes times;
  const auto start = times.window_start;
  add_phase_time(times, "Close request", milliseconds(2));
  add_phase_time(times, "Close request", milliseconds(5));
  end_frame_times(times, start + milliseconds(4999));
  EXPECT_EQ(times.frames, 1u);
  EXPECT_EQ(times.phases["Close request"].total, milliseconds(7));
  EXPECT_EQ(times.phases["Close request"].max, milliseconds(5));
  // Five seconds on, the window is logged and starts again.
  end_frame_times(times, start + milliseconds(5000));
  EXPECT_EQ(times.frames, 0u);
  EXPECT_TRUE(times.phases.empty());
  EXPECT_EQ(times.window_start, start + milliseconds(5000));
}

}  // namespace
}  // namespace tarnwick::app
