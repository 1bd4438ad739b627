// The menu commands the Workspace carries out itself, in Workspace frames:
// Reload opens the selected session again, and Copy Incident Report puts
// the report on the clipboard or says there is none. A command this build lacks shows in the palette with what is
// missing and cannot be chosen there. The document shortcut closes and
// reopens the document; the diff shortcut opens and closes the diff view.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <platform/text.hpp>
#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_app/shell/menu.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/palette.hpp>
#include <tarnwick_app/workspace/review_desk.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/incidents.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

class MenuCommands : public WorkspaceFrame {
 protected:
  // Frames until `done` holds (a worker's result arrives), 20 s at most.
  bool frames_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
};

TEST_F(MenuCommands, ReloadOpensTheSelectedSessionAgain) {
  ws_->reload();
  EXPECT_FALSE(ws_->opening(A)) << "nothing is selected";
  ws_->select_session(A);
  ASSERT_TRUE(frames_until([&] { return !ws_->opening(A); }));
  ws_->reload();
  EXPECT_TRUE(ws_->opening(A)) << "the session is being opened again";
  EXPECT_EQ(ws_->selected_id, std::optional<std::string>(A));
  ws_->reload();  // while it is being opened: nothing more
  ASSERT_TRUE(frames_until([&] { return !ws_->opening(A); }));
}

// Reload reads the session afresh: the metrics panel's lanes that were
// reading it ask again in the next frame, its connectors are read anew, and
// the status worker is asked at once.
TEST_F(MenuCommands, ReloadAsksThePanelAndTheStatusAgainAtOnce) {
  ws_->select_session(A);
  // The panel's lanes and the status worker have answered for the session.
  ASSERT_TRUE(frames_until([&] {
    return !ws_->opening(A) && ws_->status_poller.last_request && !ws_->status_poller.pending &&
           ws_->panel_mcp.last_request && !ws_->panel_mcp.pending && !ws_->panel_mcp_cache.entries.empty();
  }));
  struct Lane {
    const char* name;
    const std::optional<std::chrono::steady_clock::time_point>& last;
    const bool& pending;
  };
  const std::vector<Lane> lanes = {
      {"git", ws_->panel_git.last_request, ws_->panel_git.pending},
      {"agent", ws_->panel_agent.last_request, ws_->panel_agent.pending},
      {"gh", ws_->panel_gh.last_request, ws_->panel_gh.pending},
      {"plan", ws_->panel_plan.last_request, ws_->panel_plan.pending},
      {"mcp", ws_->panel_mcp.last_request, ws_->panel_mcp.pending},
      {"changes", ws_->panel_changes.last_request, ws_->panel_changes.pending},
      {"shell", ws_->panel_shell.last_request, ws_->panel_shell.pending},
      {"fleet", ws_->panel_fleet.last_request, ws_->panel_fleet.pending},
  };
  // Those asking about the session, once none of them waits for a reply.
  ASSERT_TRUE(frames_until([&] { return std::none_of(lanes.begin(), lanes.end(), [](const Lane& l) { return l.pending; }); }));
  std::vector<const Lane*> asking;
  for (const Lane& l : lanes)
    if (l.last) asking.push_back(&l);
  frame();
  ws_->reload();
  EXPECT_FALSE(ws_->status_poller.last_request) << "the status is asked in the next frame";
  frame();  // well inside every lane's cadence
  for (const Lane* l : asking) {
    ASSERT_TRUE(l->last) << l->name;
    EXPECT_EQ(*l->last, now_) << l->name << " asks again at once";
  }
  ASSERT_TRUE(ws_->panel_mcp.last_request);
  EXPECT_EQ(*ws_->panel_mcp.last_request, now_) << "the connectors are read anew, not taken from the cache";
  ASSERT_TRUE(frames_until([&] { return !ws_->opening(A); }));
}

// View → Review offers every session of a git project, the hidden ones and
// those of hidden projects too, by project in stored order.
TEST_F(MenuCommands, ReviewListsEverySessionHiddenOnesAndHiddenProjectsToo) {
  ws_->store.state.projects[0].default_branch = "main";
  tarnwick_core::model::Project shelved{.id = "p2", .name = "shelved", .path = tmp_.path(), .default_branch = "main", .hidden = true};
  ws_->store.state.projects.push_back(shelved);
  Session kept = ws_->store.state.sessions[0];
  kept.id = "cccccccc-3333-4333-8333-333333333333";
  kept.project_id = "p2";
  kept.name = "kept aside";
  kept.tmux_name = tarnwick_core::model::tmux_name_for(kept.id);
  ws_->store.state.sessions.push_back(kept);
  ws_->store.state.sessions[1].hidden = true;  // B
  ws_->open_review();
  ASSERT_TRUE(ws_->review_open());
  ASSERT_TRUE(ws_->review_desk());
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& t : ws_->review_desk()->loader.targets) listed.emplace_back(t.project_name, t.label);
  const std::vector<std::pair<std::string, std::string>> all = {{"site", "session a"}, {"site", "session b"}, {"shelved", "kept aside"}};
  EXPECT_EQ(listed, all);
}

TEST_F(MenuCommands, CopyIncidentReportCopiesTheRecordsOrSaysThereAreNone) {
  ImGui::SetClipboardText("before");
  ws_->copy_incident_report();
  ASSERT_TRUE(frames_until([&] { return ws_->notice.has_value(); }));
  EXPECT_EQ(*ws_->notice, "There are no incidents to copy.");
  EXPECT_STREQ(ImGui::GetClipboardText(), "before");

  ws_->notice.reset();
  const auto path = tarnwick_core::incidents::default_path();
  ASSERT_TRUE(path);
  tarnwick_core::incidents::Incident incident;
  incident.at = "2026-05-01T09:30:00Z";
  incident.tarnwick_version = "0.1.46";
  incident.detail = "codex updated";
  ASSERT_TRUE(tarnwick_core::incidents::append(*path, incident));
  ws_->copy_incident_report();
  ws_->copy_incident_report();  // one read at a time
  ASSERT_TRUE(frames_until([] { return std::string(ImGui::GetClipboardText()) != "before"; }));
  EXPECT_NE(std::string(ImGui::GetClipboardText()).find("codex updated"), std::string::npos);
  EXPECT_FALSE(ws_->notice);
}

TEST_F(MenuCommands, AnUnbuiltCommandShowsInThePaletteWithWhatIsMissing) {
  // A selected session and the settings that let every command of the build show.
  ws_->store.state.settings.voice_enabled = true;
  ws_->store.state.settings.knowledge_base = true;
  ws_->select_session(A);
  ws_->open_palette();
  ASSERT_TRUE(ws_->dialog && ws_->dialog->kind() == Dialog::Palette);
  auto& shown = std::get<palette::Palette>(*ws_->dialog);
  // An entry says what is missing exactly when its command is one this build lacks.
  for (const palette::Entry& e : shown.entries) {
    const auto* command = std::get_if<menu::AppCommand>(&e.action);
    EXPECT_EQ(!e.unavailable.empty(), command && menu::unbuilt(*command, false)) << e.label;
  }
  // With every command built there is no such entry left to choose.
  if (menu::UNBUILT.empty()) return;
  const menu::AppCommand missing = menu::UNBUILT.front().command;
  const std::string label(menu::label(missing, false));
  shown.query = platform::text::ascii_lower(label);
  const auto rows = shown.rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front()->label, label);
  EXPECT_EQ(rows.front()->unavailable, *menu::unbuilt(missing, false));
  // Enter on it leaves the palette open and asks for no command.
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Enter] = 301;
  io.KeysDown[301] = true;
  frame();
  io.KeysDown[301] = false;
  frame();
  EXPECT_TRUE(ws_->dialog && ws_->dialog->kind() == Dialog::Palette);
  EXPECT_FALSE(ws_->app_command_request);
}

// "Close or Reopen the Document" closes the selected session's document and
// opens the one it last showed again; "Terminal or Diff" opens the session's
// diff view and, pressed again, shows the terminal.
TEST_F(MenuCommands, TheDocumentShortcutClosesAndReopensAndTheDiffShortcutTogglesTheDiffView) {
  const fs::path doc = tmp_.path() / "notes.md";
  std::ofstream(doc) << "# Notes\n";
  ws_->selected_id = A;
  ws_->open_doc(doc);
  ASSERT_TRUE(ws_->doc_viewer);
  const shortcuts::ShortcutAction toggle{.variant = shortcuts::ShortcutAction::Variant::Document, .id = A};
  ws_->run_shortcut_action(toggle);
  EXPECT_FALSE(ws_->doc_viewer);
  ws_->run_shortcut_action(toggle);
  ASSERT_TRUE(ws_->doc_viewer);
  EXPECT_EQ(ws_->doc_viewer->path, doc);
  ws_->run_shortcut_action({.variant = shortcuts::ShortcutAction::Variant::Document, .id = B});
  EXPECT_TRUE(ws_->doc_viewer) << "another session's toggle leaves it";

  ws_->doc_viewer.reset();
  const shortcuts::ShortcutAction diff{.variant = shortcuts::ShortcutAction::Variant::TerminalOrDiff, .id = A};
  ws_->run_shortcut_action(diff);
  ASSERT_NE(ws_->diff_viewer(), nullptr);
  EXPECT_EQ(ws_->diff_viewer()->session_id, A);
  ws_->run_shortcut_action(diff);
  EXPECT_EQ(ws_->diff_viewer(), nullptr) << "the second press shows the terminal again";
  ws_->open_palette();
  ASSERT_TRUE(ws_->dialog && ws_->dialog->kind() == Dialog::Palette);
  bool listed = false;
  for (const palette::Entry& e : std::get<palette::Palette>(*ws_->dialog).entries) {
    if (e.label != "Terminal or Diff") continue;
    listed = true;
    EXPECT_EQ(e.unavailable, "");
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace tarnwick::app::frame_test
