// The palette's session entries in a Workspace: they come in the order the
// sidebar shows the sessions (pinned first, then the sessions not in the
// project's saved order by their last change, then the saved order; hidden
// ones left out, a worktree's terminals under their agent session), so
// entries of equal score keep that order and Enter opens the first of them.
// The previous and next session shortcuts walk the same order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/palette.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

constexpr const char* OLD = "10000000-0000-4000-8000-000000000001";
constexpr const char* NEW = "20000000-0000-4000-8000-000000000002";
constexpr const char* SAVED_FIRST = "30000000-0000-4000-8000-000000000003";
constexpr const char* SAVED_SECOND = "40000000-0000-4000-8000-000000000004";
constexpr const char* PINNED = "50000000-0000-4000-8000-000000000005";
constexpr const char* HIDDEN = "60000000-0000-4000-8000-000000000006";
constexpr const char* TERMINAL = "70000000-0000-4000-8000-000000000007";

class PaletteOrder : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    auto& state = ws_->store.state;
    state.sessions.clear();
    // Store order is none of the sidebar's orders.
    struct Row {
      const char* id;
      const char* name;
      const char* updated;
      Agent agent = Agent::ClaudeCode;
      bool pinned = false;
      bool hidden = false;
      bool worktree = false;
    };
    const std::vector<Row> rows = {
        {SAVED_SECOND, "saved second", "2025-02-01T00:00:00.000000000Z"},
        {OLD, "old", "2025-01-01T00:00:00.000000000Z", Agent::ClaudeCode, false, false, true},
        {HIDDEN, "hidden", "2025-06-01T00:00:00.000000000Z", Agent::ClaudeCode, false, true},
        {PINNED, "pinned", "2024-01-01T00:00:00.000000000Z", Agent::ClaudeCode, true},
        {TERMINAL, "terminal", "2024-12-01T00:00:00.000000000Z", Agent::Shell, false, false, true},
        {SAVED_FIRST, "saved first", "2025-02-02T00:00:00.000000000Z"},
        {NEW, "new", "2025-04-01T00:00:00.000000000Z"},
    };
    for (const Row& row : rows) {
      Session s;
      s.id = row.id;
      s.project_id = "p1";
      s.name = row.name;
      s.agent = row.agent;
      s.cwd = tmp_.path();
      s.tmux_name = tarnwick_core::model::tmux_name_for(row.id);
      s.created_at = "2024-01-01T00:00:00.000000000Z";
      s.updated_at = row.updated;
      s.pinned = row.pinned;
      s.hidden = row.hidden;
      if (row.worktree) s.worktree = tarnwick_core::model::Worktree{tmp_.path() / "wt", "tarnwick/old-10000000"};
      state.sessions.push_back(s);
    }
    state.projects[0].session_order = {SAVED_FIRST, SAVED_SECOND};
  }
  // The sessions of the palette's rows for `query`, in row order.
  std::vector<std::string> sessions_for(const std::string& query) {
    ws_->open_palette();
    EXPECT_TRUE(ws_->dialog && ws_->dialog->kind() == Dialog::Palette);
    std::vector<std::string> out;
    if (!ws_->dialog || ws_->dialog->kind() != Dialog::Palette) return out;
    auto& shown = std::get<palette::Palette>(*ws_->dialog);
    shown.query = query;
    for (const palette::Entry* e : shown.rows()) {
      if (const auto* go = std::get_if<palette::GoToSession>(&e->action)) out.push_back(go->id);
    }
    ws_->dialog = {};
    return out;
  }
};

const std::vector<std::string> SIDEBAR = {PINNED, NEW, OLD, TERMINAL, SAVED_FIRST, SAVED_SECOND};

TEST_F(PaletteOrder, SessionsOfEqualScoreKeepTheSidebarOrder) {
  EXPECT_EQ(ws_->visible_session_ids(), SIDEBAR);
  EXPECT_EQ(sessions_for(""), SIDEBAR) << "a blank query lists them as gathered";
  // Every "Go to: site / …" label scores the same for these letters.
  EXPECT_EQ(sessions_for("go to"), SIDEBAR);
  EXPECT_EQ(sessions_for("site"), SIDEBAR);
}

TEST_F(PaletteOrder, EnterOpensTheFirstSessionOfTheSidebar) {
  ws_->open_palette();
  ASSERT_TRUE(ws_->dialog && ws_->dialog->kind() == Dialog::Palette);
  auto& shown = std::get<palette::Palette>(*ws_->dialog);
  shown.query = "go to: site";
  const std::vector<const palette::Entry*> rows = shown.rows();
  ASSERT_FALSE(rows.empty());
  const palette::PaletteAction first = rows.front()->action;
  ws_->dialog = {};
  ws_->apply_palette(first);
  EXPECT_EQ(ws_->selected_id, std::optional<std::string>(PINNED));
}

TEST_F(PaletteOrder, NextAndPreviousWalkTheSidebarOrder) {
  ws_->selected_id = NEW;
  shortcuts::ShortcutState state = ws_->shortcut_state();
  EXPECT_EQ(state.visible, SIDEBAR);
}

}  // namespace
}  // namespace tarnwick::app::frame_test
