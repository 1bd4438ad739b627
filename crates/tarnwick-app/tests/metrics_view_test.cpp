// The metrics panel in whole Workspace frames: a click on a card header
// folds it and saves the order and folds at once; a card header dragged and
// dropped moves the card and saves once, on the drop; a failed save says so.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_app/workspace/dialogs/context_send.hpp>
#include <tarnwick_app/workspace/dialogs/mode_chooser.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/session/edit.hpp>

#include "drawn_text.hpp"
#include "metrics_frames.hpp"

namespace tarnwick::app::frame_test {
namespace {

class MetricsView : public MetricsFrames {
 protected:
  void SetUp() override {
    MetricsFrames::SetUp();
    frame();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImGui::GetIO().DisplaySize);
    for (int i = 0; i < 30; ++i) frame(std::chrono::milliseconds(50));  // the panel slides in
  }
  // The middle of the first card's header: below the card's 8-point gap
  // and inside its 12-point margin.
  static ImVec2 first_header(const ImGuiWindow* cards) {
    return ImVec2(cards->Pos.x + cards->Size.x / 2, cards->Pos.y + 8 + 12 + ImGui::GetFrameHeight() / 2);
  }
  // Clicks the first card header of the column (Status in the default order).
  bool click_first_card() {
    ImGuiWindow* cards = child_window("metrics-cards");
    if (!cards || !cards->Active) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = first_header(cards);
    frame();
    if (GImGui->HoveredWindow != cards || GImGui->HoveredId == 0) return false;
    io.MouseDown[ImGuiMouseButton_Left] = true;
    frame();
    io.MouseDown[ImGuiMouseButton_Left] = false;
    frame();
    return true;
  }
  // Presses the first card header, moves the pointer `down` points below
  // its middle in steps, with `during` called after each moving frame, and
  // lets go there.
  bool drag_first_card(float down, const std::function<void()>& during = [] {}) {
    ImGuiWindow* cards = child_window("metrics-cards");
    if (!cards || !cards->Active) return false;
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 start = first_header(cards);
    io.MousePos = start;
    frame();
    if (GImGui->HoveredWindow != cards || GImGui->HoveredId == 0) return false;
    io.MouseDown[ImGuiMouseButton_Left] = true;
    frame();
    for (int step = 1; step <= 4; ++step) {
      io.MousePos = ImVec2(start.x, start.y + down * float(step) / 4);
      frame();
      during();
    }
    io.MouseDown[ImGuiMouseButton_Left] = false;
    frame();
    return true;
  }
};

TEST_F(MetricsView, ACardClickFoldsItAndSavesTheLayout) {
  ASSERT_TRUE(click_first_card());
  using panel_blocks::Block;
  EXPECT_EQ(ws_->blocks.collapsed.back(), Block::Status);
  const auto layout = stored().layout;
  ASSERT_TRUE(layout.panel_collapsed);
  EXPECT_EQ(layout.panel_collapsed->back(), "status");
  EXPECT_EQ(layout.panel_order, panel_blocks::keys(panel_blocks::Blocks::defaults().order));
  EXPECT_FALSE(ws_->notice);
}

TEST_F(MetricsView, AFailedSaveIsReported) {
  break_the_store();
  ASSERT_TRUE(click_first_card());
  frame();  // the writer's failure is taken in the next frame
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not save the panel order: ")) << *ws_->notice;
}

TEST_F(MetricsView, ADraggedCardMovesWhereItIsDroppedAndIsSavedOnceOnTheDrop) {
  using panel_blocks::Block;
  const auto before = ws_->blocks;
  ASSERT_TRUE(stored().layout.panel_order.empty());
  ASSERT_TRUE(drag_first_card(4000, [&] {
    EXPECT_EQ(ws_->blocks, before) << "nothing moves before the drop";
    EXPECT_TRUE(stored().layout.panel_order.empty()) << "nothing is saved during the drag";
  }));
  // Status, dropped below every card, goes last; it was dragged, not clicked,
  // so it stays open.
  ASSERT_EQ(ws_->blocks.order.size(), before.order.size());
  EXPECT_EQ(ws_->blocks.order.back(), Block::Status);
  EXPECT_EQ(ws_->blocks.order.front(), Block::Environment);
  EXPECT_EQ(ws_->blocks.collapsed, before.collapsed);
  const auto layout = stored().layout;
  EXPECT_EQ(layout.panel_order, panel_blocks::keys(ws_->blocks.order));
  EXPECT_EQ(layout.panel_collapsed, panel_blocks::keys(before.collapsed));
  EXPECT_FALSE(ws_->notice);
}

TEST_F(MetricsView, ACardDroppedWhereItStoodChangesAndSavesNothing) {
  const auto before = ws_->blocks;
  // Past the drag threshold, yet above the middle of the next card.
  ASSERT_TRUE(drag_first_card(ImGui::GetFrameHeight() / 2 + 2));
  EXPECT_EQ(ws_->blocks, before);
  EXPECT_TRUE(stored().layout.panel_order.empty());
  EXPECT_FALSE(ws_->notice);
}

TEST_F(MetricsView, EscapeDuringADragLetsTheCardGoWhereItWas) {
  const auto before = ws_->blocks;
  bool pressed = false;
  ASSERT_TRUE(drag_first_card(4000, [&] {
    if (pressed) return;
    pressed = true;
    press_escape();
  }));
  EXPECT_EQ(ws_->blocks, before);
  EXPECT_TRUE(stored().layout.panel_order.empty()) << "nothing is saved";
}

// Whether /compact and /context may go: the agent's state as the panel read
// it in the transcript of the session it shows, else unknown.
TEST_F(MetricsView, TheSendGateTakesTheAgentStateThePanelRead) {
  ws_->agent_states[A] = tarnwick_core::agent_state::AgentState::Busy;  // the poller's view counts for nothing here
  ws_->panel_readings_of = A;
  ws_->panel_readings.metrics.reset();
  EXPECT_EQ(agent_working(*ws_, A), std::nullopt) << "nothing read yet";
  ws_->panel_readings.metrics = panel_data::AgentReading{.working = false};
  EXPECT_EQ(agent_working(*ws_, A), std::optional(false));
  EXPECT_EQ(agent_working(*ws_, B), std::nullopt) << "a session the panel does not show";
  ws_->panel_readings.metrics->working = true;
  EXPECT_EQ(agent_working(*ws_, A), std::optional(true));
  ws_->panel_readings.metrics->working.reset();
  EXPECT_EQ(agent_working(*ws_, A), std::nullopt) << "a transcript that does not tell";
}

TEST_F(MetricsView, AFailedSaveOfADroppedCardIsReported) {
  break_the_store();
  ASSERT_TRUE(drag_first_card(4000));
  frame();  // the writer's failure is taken in the next frame
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not save the panel order: ")) << *ws_->notice;
}

TEST_F(MetricsView, AnOpenCardShowsTheRowsOfTheReadingsTheFilterKeeps) {
  using panel_blocks::Block;
  std::erase(ws_->blocks.collapsed, Block::Changes);
  // The column's height once the cards have stopped growing or shrinking
  // (the child's content size follows a frame later; a card that folds or
  // unfolds moves for some frames).
  const auto tall = [&] {
    float last = -1;
    for (int i = 0; i < 300; ++i) {
      frame();
      ImGuiWindow* cards = child_window("metrics-cards");
      const float now = cards ? cards->ContentSize.y : 0.0f;
      if (i > 2 && now == last) return now;
      last = now;
    }
    return last;
  };
  const float unread = tall();  // one line under the Changes card: the "no git" reading
  ASSERT_GT(unread, 0.0f);
  // The fixture's project has no branch to compare with, so the git lane
  // left its "no git" reading; these rows stand in for a read list.
  ASSERT_TRUE(ws_->panel_readings.changes_failed);
  ws_->panel_readings.changes_failed.reset();
  ws_->panel_readings.changed_files = {"src/a.cpp", "src/b.cpp", "src/c.cpp", "docs/ÉCOLE.md", "README"};
  const float read = tall();
  EXPECT_GE(read - unread, 4 * ImGui::GetTextLineHeight()) << "five rows in place of one line";
  ws_->panel_filter = "école";
  const float filtered = tall();
  EXPECT_LT(filtered, read) << "only the Changes card, with its one matching row";
  EXPECT_TRUE(ws_->panel_readings.changed_files.size() == 5) << "the readings are lent to the frame, not taken";
}

TEST_F(MetricsView, AFilterWithoutMatchesLeavesNoCard) {
  ws_->panel_filter = "nothing matches this";
  frame();
  ImGuiWindow* cards = child_window("metrics-cards");
  ASSERT_NE(cards, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = first_header(cards);
  frame();
  EXPECT_EQ(GImGui->HoveredId, 0u) << "no card to hover";
}

// The Subagents card lists every shown session of the workspace under its
// name as it is. Only that card reads the list: while it is folded (as it
// starts) a frame makes none, and a name changed meanwhile is what the card
// shows once it opens or a filter opens it.
TEST_F(MetricsView, TheSubagentsCardListsTheSessionsAsTheyAreWhenItOpens) {
  using panel_blocks::Block;
  ASSERT_TRUE(panel_blocks::move_before(ws_->blocks.order, Block::Subagents, ws_->blocks.order.front()));
  // Whether the cards column drew `name` in the last frame.
  const auto in_cards = [](std::string_view name) {
    const ImGuiWindow* cards = drawn_child("metrics-cards");
    if (!cards) return false;
    for (const tw_test::TextRun& run : tw_test::drawn_text_runs())
      if (run.text.find(name) != std::string::npos && cards->Rect().Contains(run.at)) return true;
    return false;
  };
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_FALSE(ws_->panel_fleet_list.made_at) << "the card is folded: no list is made";
  EXPECT_TRUE(ws_->panel_fleet_list.names.empty());
  EXPECT_FALSE(in_cards("session b"));

  std::erase(ws_->blocks.collapsed, Block::Subagents);
  ASSERT_TRUE(frames_until([&] { return in_cards("session b"); })) << tw_test::drawn_text();
  EXPECT_TRUE(in_cards("session a"));
  ws_->blocks.collapsed.push_back(Block::Subagents);
  ASSERT_TRUE(frames_until([&] { return !in_cards("session b"); })) << "the card folds shut";

  struct Case {
    const char* how;
    const char* name;  ///< B's name while the card is folded
    std::function<void()> open, close;
  };
  const std::vector<Case> cases = {
      {"a filter that finds the name", "the renamed one", [&] { ws_->panel_filter = "renamed"; },
       [&] { ws_->panel_filter.clear(); }},
      {"the card opened", "named again", [&] { std::erase(ws_->blocks.collapsed, Block::Subagents); },
       [&] { ws_->blocks.collapsed.push_back(Block::Subagents); }},
  };
  std::string was = "session b";
  for (const Case& c : cases) {
    ASSERT_TRUE(tarnwick_core::session::rename(ws_->store, B, c.name)) << c.how;
    for (int i = 0; i < 3; ++i) frame();
    c.open();
    ASSERT_TRUE(frames_until([&] { return in_cards(c.name); })) << c.how << ":\n" << tw_test::drawn_text();
    EXPECT_FALSE(in_cards(was)) << c.how << ": the old name is gone";
    c.close();
    ASSERT_TRUE(frames_until([&] { return !in_cards(c.name); })) << c.how;
    was = c.name;
  }
}

// The cards' titles are drawn in capitals in the language chosen: a language
// picked as the chooser picks it shows from the next frame, in both
// directions, accents and all.
TEST_F(MetricsView, TheCardTitlesFollowTheLanguageFromTheNextFrame) {
  struct Back {
    ~Back() { mode_view::apply_language(tarnwick_core::lang::Lang::En); }
  } back;
  // Whether the cards column drew `title` in the last frame.
  const auto in_cards = [](std::string_view title) {
    const ImGuiWindow* cards = drawn_child("metrics-cards");
    if (!cards) return false;
    for (const tw_test::TextRun& run : tw_test::drawn_text_runs())
      if (run.text == title && cards->Rect().Contains(run.at)) return true;
    return false;
  };
  struct Step {
    tarnwick_core::lang::Lang language;
    std::vector<std::string> shown, gone;
  };
  const std::vector<Step> steps = {
      {tarnwick_core::lang::Lang::En, {"STATUS", "ENVIRONMENT", "CONTEXT"}, {"ESTADO", "ENTORNO", "CONTEXTO"}},
      {tarnwick_core::lang::Lang::Es, {"ESTADO", "ENTORNO", "CONTEXTO"}, {"STATUS", "ENVIRONMENT", "CONTEXT"}},
      {tarnwick_core::lang::Lang::En, {"STATUS", "ENVIRONMENT", "CONTEXT"}, {"ESTADO", "ENTORNO", "CONTEXTO"}},
  };
  for (const Step& step : steps) {
    mode_view::apply_language(step.language);
    frame();
    for (const std::string& title : step.shown) EXPECT_TRUE(in_cards(title)) << title << ":\n" << tw_test::drawn_text();
    for (const std::string& title : step.gone) EXPECT_FALSE(in_cards(title)) << title;
  }
}

}  // namespace
}  // namespace tarnwick::app::frame_test
