// The grid view's decisions: the layout of a frame (filter rows, page
// clamping, the maximized card), the toolbar's effects on the stored grid,
// the status mark's rows, the card geometry, the sessions asked to open,
// and the toolbar's buttons pressed in headless frames.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imgui_headless.hpp"
#include <tarnwick_app/workspace/views/central_view.hpp>
#include <tarnwick_app/workspace/views/grid_view.hpp>

namespace tarnwick::grid_view {
namespace {

using app::Status;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::grid::CardSpan;
using tarnwick_core::grid::GridMember;
using tarnwick_core::grid::GridSize;
using tarnwick_core::grid::Placement;

// Projects p1 "site" (sessions s1, s2) and p2 "docs" (s3), and p3 "empty".
tarnwick_core::store::State world(std::vector<std::string> members, GridSize size = {2, 1},
                                  std::optional<std::string> filter = std::nullopt) {
  // Neither the members nor the filter are checked against the sessions and projects made here, so
  // a test can name "gone" or "p9" to stand for something deleted while the grid still refers to
  // it.
  tarnwick_core::store::State state;
  // Only the first element spells out std::pair: it fixes the list's element type, since the
  // nested braces after it take no part in the deduction.
  for (auto [id, name] : {std::pair{"p1", "site"}, {"p2", "docs"}, {"p3", "empty"}}) {
    tarnwick_core::model::Project p;
    p.id = id;
    p.name = name;
    state.projects.push_back(p);
  }
  // p3 gets no session, so its count stays 0 whatever the members are.
  for (auto [id, project] : {std::pair{"s1", "p1"}, {"s2", "p1"}, {"s3", "p2"}}) {
    tarnwick_core::model::Session s;
    s.id = id;
    s.project_id = project;
    state.sessions.push_back(s);
  }
  // Each card takes one cell, so a page holds columns times rows cards: two at the default 2x1.
  for (const std::string& id : members) state.grid.members.push_back({id, CardSpan::One});
  state.grid.size = size;
  state.grid.project = std::move(filter);
  return state;
}

// Keeps the order of the placements and drops their cells, so that a case states only which cards
// a page holds and in what order.
std::vector<std::string> ids(const tarnwick_core::grid::Page& page) {
  std::vector<std::string> out;
  for (const Placement& p : page) out.push_back(p.session_id);
  return out;
}

TEST(GridLayout, FilterRowsCountTheirMembers) {
  struct Case {
    const char* name;
    tarnwick_core::store::State state;
    std::vector<FilterEntry> want;
  };
  // The first row counts the raw members and the others match sessions to projects, so the sums
  // may differ: s1, gone and s3 give 3 in all but 1 + 1 by project. A project without members has
  // no row unless the filter names it, and the rows keep the order of the projects.
  const std::vector<Case> cases = {
      {"no members: the all-projects row alone", world({}), {{"All projects (0)", std::nullopt}}},
      {"a deleted session counts only for all projects",
       world({"s1", "gone", "s3"}),
       {{"All projects (3)", std::nullopt}, {"site (1)", "p1"}, {"docs (1)", "p2"}}},
      {"the filter's project keeps its row at 0",
       world({"s1"}, {2, 1}, "p3"),
       {{"All projects (1)", std::nullopt}, {"site (1)", "p1"}, {"empty (0)", "p3"}}},
  };
  for (const Case& c : cases) {
    // layout takes the page and the maximized id by reference and may change them, so each case
    // starts with fresh ones.
    std::size_t page = 0;
    std::optional<std::string> maximized;
    EXPECT_EQ(layout(c.state, page, maximized).filters, c.want) << c.name;
  }
}

TEST(GridLayout, PagesMaximizedCardsAndFilters) {
  struct Case {
    const char* name;
    tarnwick_core::store::State state;
    std::size_t page;
    std::optional<std::string> maximized;
    std::vector<std::string> want_cards;
    // want_page and want_maximized are what layout leaves in the caller's variables; the other
    // wanted values come from the layout it returns.
    std::size_t want_page, want_pages, want_shown;
    std::optional<std::string> want_maximized;
  };
  // Three one-cell cards at 2x1 need two pages, so page 9 becomes 1, which holds s3 alone. With
  // nothing to show there are 0 pages, yet the page index still ends at 0. At 0x0 a page holds one
  // card, so two members make two pages and page 1 shows s2.
  const std::vector<Case> cases = {
      {"second page", world({"s1", "s2", "s3"}), 1, std::nullopt, {"s3"}, 1, 2, 3, std::nullopt},
      {"a page past the last is clamped", world({"s1", "s2", "s3"}), 9, std::nullopt, {"s3"}, 1, 2, 3, std::nullopt},
      {"no members: page 0, no cards", world({}), 4, std::nullopt, {}, 0, 0, 0, std::nullopt},
      {"the filter leaves one project", world({"s1", "s3", "s2"}, {2, 1}, "p1"), 0, std::nullopt, {"s1", "s2"}, 0, 1, 2,
       std::nullopt},
      {"a filter naming a deleted project shows nothing", world({"s1"}, {2, 1}, "p9"), 0, std::nullopt, {}, 0, 0, 0,
       std::nullopt},
      {"a deleted session takes no place", world({"gone", "s1"}), 0, std::nullopt, {"s1"}, 0, 1, 1, std::nullopt},
      {"maximized and filtered out: still shown", world({"s1", "s3"}, {2, 1}, "p1"), 0, "s3", {"s3"}, 0, 1, 1, "s3"},
      {"maximized but off the grid: dropped", world({"s1"}), 0, "s3", {"s1"}, 0, 1, 1, std::nullopt},
      {"size 0x0 lays out as 1x1", world({"s1", "s2"}, {0, 0}), 1, std::nullopt, {"s2"}, 1, 2, 2, std::nullopt},
      {"size 255x255 holds everything", world({"s1", "s2", "s3"}, {255, 255}), 0, std::nullopt, {"s1", "s2", "s3"}, 0,
       1, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    // Copies, because the cases are const and layout writes to both.
    std::size_t page = c.page;
    std::optional<std::string> maximized = c.maximized;
    const GridLayout got = layout(c.state, page, maximized);
    EXPECT_EQ(ids(got.placements), c.want_cards) << c.name;
    EXPECT_EQ(page, c.want_page) << c.name;
    EXPECT_EQ(got.page_count, c.want_pages) << c.name;
    EXPECT_EQ(got.shown, c.want_shown) << c.name;
    EXPECT_EQ(maximized, c.want_maximized) << c.name;
  }
}

TEST(GridLayout, ADebatesGridShowsItsFirstPageWithoutFilterAndLeavesTheUsersPageAndMaximized) {
  tarnwick_core::grid::Grid debate;
  // The order differs from the stored grid's s1, s2, s3, so the cards drawn tell which of the two
  // grids was laid out.
  for (const char* id : {"s3", "s1", "s2"}) debate.members.push_back({id, CardSpan::One});
  debate.size = {2, 1};
  // The debate's own second page would hold s2 alone; getting s3 and s1 below proves that this
  // index is not used for it.
  std::size_t page = 1;
  std::optional<std::string> maximized = "s9";  // not on any grid, yet kept
  // The stored size 3x2 and filter p2 must have no effect: that filter would leave only s3, and
  // that size would fit all three cards on one page.
  const GridLayout got = layout(world({"s1", "s2", "s3"}, {3, 2}, "p2"), page, maximized, &debate);
  EXPECT_TRUE(got.debate);
  EXPECT_EQ(ids(got.placements), (std::vector<std::string>{"s3", "s1"}));
  EXPECT_EQ(got.page_count, 2u);
  EXPECT_EQ(got.shown, 3u);
  EXPECT_TRUE(got.filters.empty());
  EXPECT_EQ(got.grid.size, (GridSize{2, 1}));
  EXPECT_EQ(page, 1u);
  EXPECT_EQ(maximized, "s9");
  // A debate grid without members still counts as given: layout does not fall back to the stored
  // grid, which has s1 to show.
  tarnwick_core::grid::Grid empty;
  const GridLayout none = layout(world({"s1"}), page, maximized, &empty);
  EXPECT_TRUE(none.placements.empty());
  EXPECT_EQ(none.page_count, 0u);
}

TEST(GridLayout, AMaximizedCardSpansTheWholePage) {
  std::size_t page = 0;
  std::optional<std::string> maximized = "s2";
  const GridLayout got = layout(world({"s1", "s2"}, {4, 3}), page, maximized);
  // A placement is the session id, column, row, columns spanned and rows spanned. The card starts
  // at cell 0, 0 and takes the full 4x3, and s1 gets no place beside it.
  EXPECT_EQ(got.placements, (tarnwick_core::grid::Page{{"s2", 0, 0, 4, 3}}));
}

TEST(GridToolbar, TheClosedFilterTextFollowsTheFilter) {
  const std::vector<FilterEntry> rows = {{"All projects (2)", std::nullopt}, {"site (2)", "p1"}};
  EXPECT_EQ(filter_label(rows, std::nullopt), "All projects (2)");
  EXPECT_EQ(filter_label(rows, "p1"), "site (2)");
  // A filter that matches no row gives the plain text without a count.
  EXPECT_EQ(filter_label(rows, "deleted"), "All projects");
}

TEST(GridToolbar, EffectsOnTheStoredGrid) {
  // Reads an effect with no grid to save as an empty list, the same as a grid without members.
  const auto members = [](const std::optional<tarnwick_core::grid::Grid>& g) {
    std::vector<std::string> out;
    if (g)
      for (const GridMember& m : g->members) out.push_back(m.session_id);
    return out;
  };
  // Clear with a filter takes only that project's cards; deleted sessions stay.
  auto filtered = world({"s1", "gone", "s3", "s2"}, {2, 1}, "p1");
  EXPECT_EQ(members(effect_of(Clear{}, filtered).save), (std::vector<std::string>{"gone", "s3"}));
  // Without a filter the members go whether or not their session still exists, so "gone" is
  // cleared too.
  EXPECT_EQ(members(effect_of(Clear{}, world({"s1", "gone", "s3"})).save), std::vector<std::string>{});
  const ToolbarEffect size = effect_of(SetSize{4, 3}, world({"s1"}));
  ASSERT_TRUE(size.save);
  EXPECT_EQ(size.save->size, (GridSize{4, 3}));
  EXPECT_FALSE(size.page) << "the next layout clamps the page";
  const ToolbarEffect filter = effect_of(Filter{"p2"}, world({"s1"}));
  ASSERT_TRUE(filter.save);
  EXPECT_EQ(filter.save->project, "p2");
  // A new filter also sends the view to the first page, unlike a new size, which leaves the page
  // unset.
  EXPECT_EQ(filter.page, 0u);
  // Whole effects are compared, so these two also prove that turning a page or leaving a maximized
  // card saves no grid.
  EXPECT_EQ(effect_of(Page{3}, world({"s1"})), (ToolbarEffect{.page = 3}));
  EXPECT_EQ(effect_of(BackToGrid{}, world({"s1"})), (ToolbarEffect{.back_to_grid = true}));
}

TEST(GridCard, StatusRows) {
  struct Case {
    std::optional<Status> liveness;
    std::optional<AgentState> agent;
    std::uint8_t want;
  };
  // The agent's state picks the row only while the session is Active: a Resumable session with a
  // Busy agent gets 5, not 0, and one of unknown liveness gets 7. Permission and Question share
  // row 1.
  const std::vector<Case> cases = {
      {Status::Active, std::nullopt, 4},           {Status::Active, AgentState::Busy, 0},
      {Status::Active, AgentState::Idle, 2},       {Status::Active, AgentState::Permission, 1},
      {Status::Active, AgentState::Question, 1},   {Status::Active, AgentState::Error, 3},
      {Status::Resumable, AgentState::Busy, 5},    {Status::Stopped, AgentState::Idle, 6},
      {std::nullopt, AgentState::Busy, 7},
  };
  // The cast makes a failure print a number; a std::uint8_t would be streamed as a character.
  for (const Case& c : cases) EXPECT_EQ(status_row(c.liveness, c.agent), c.want) << int(c.want);
}

TEST(GridCard, CardsSitInCellsWithEightPointGaps) {
  // The width is 3 * 100 + 2 * 8 = 316 and the height 2 * 100 + 8 = 208, which keeps the wanted
  // values whole numbers.
  const ImRect area(ImVec2(10, 20), ImVec2(10 + 316, 20 + 208));  // cells 100 x 100 at 3x2
  struct Case {
    Placement at;
    ImVec4 want;  // x, y, width, height
  };
  // One step is a cell and its gap, 108: column 2 starts at 10 + 2 * 108 = 226 and row 1 at 20 +
  // 108 = 128. A card spanning two cells also covers the gap between them, so it measures 208.
  const std::vector<Case> cases = {
      {{"a", 0, 0, 1, 1}, {10, 20, 100, 100}},
      {{"a", 2, 1, 1, 1}, {226, 128, 100, 100}},
      {{"a", 1, 0, 2, 1}, {118, 20, 208, 100}},
      {{"a", 0, 0, 2, 2}, {10, 20, 208, 208}},
  };
  for (const Case& c : cases) {
    const ImRect r = card_rect(area, {3, 2}, c.at);
    EXPECT_FLOAT_EQ(r.Min.x, c.want.x);
    EXPECT_FLOAT_EQ(r.Min.y, c.want.y);
    EXPECT_FLOAT_EQ(r.GetWidth(), c.want.z);
    EXPECT_FLOAT_EQ(r.GetHeight(), c.want.w);
  }
  // A 0x0 grid is one cell.
  EXPECT_FLOAT_EQ(card_rect(area, {0, 0}, {"a", 0, 0, 1, 1}).GetWidth(), 316);
}

TEST(GridCard, OnlyActiveSessionsStayAskedToOpen) {
  std::set<std::string> asked = {"active", "stopped", "resumable", "unknown"};
  // The set is changed in place. "unknown" has no entry in the status map and is dropped like the
  // sessions that are not active.
  forget_changed(asked, {{"active", Status::Active}, {"stopped", Status::Stopped}, {"resumable", Status::Resumable}});
  EXPECT_EQ(asked, std::set<std::string>{"active"});
}

// The toolbar drawn in a bare headless window, with the pointer moved to
// find its items and press them.
class Toolbar : public ::testing::Test {
 protected:
  // Setting a window's position or size by name works only once the window exists, hence the frame
  // before. The second frame lays the toolbar out at the new place, where window and screen
  // coordinates agree.
  void SetUp() override {
    run();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImVec2(900, 300));
    run();
  }
  std::optional<ToolbarAction> run() {
    std::optional<ToolbarAction> got;
    // The toolbar reads the inputs anew in each frame, so a change a test makes to them shows from
    // the next run on.
    ui_.frame(0.016f, [&] { got = toolbar(in_, nullptr); });
    return got;
  }
  // Moves the pointer along the toolbar row until `label` is hovered.
  std::optional<ImVec2> find(const char* label) {
    // Item ids are hashed from the label within its window, so `label` must be the full string,
    // with any "##" suffix.
    const ImGuiID id = ImGui::FindWindowByName("test")->GetID(label);
    // Steps of 4 points along one height, each with a frame of its own because hovering is worked
    // out while the items are drawn. A label that is not drawn matches nowhere and gives nullopt.
    for (float x = 4; x < 900; x += 4) {
      ImGui::GetIO().MousePos = ImVec2(x, 45);
      run();
      // ImGui sets the hovered id for disabled items too, which lets the tests find a button that
      // cannot be pressed.
      if (GImGui->HoveredId == id) return ImVec2(x, 45);
    }
    return std::nullopt;
  }
  // Presses and lets go at `at`; what the toolbar asked for in those frames.
  std::optional<ToolbarAction> click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    // A frame with the button still up, so that the press lands on an item that is already
    // hovered.
    run();
    io.MouseDown[ImGuiMouseButton_Left] = true;
    auto pressed = run();
    io.MouseDown[ImGuiMouseButton_Left] = false;
    auto released = run();
    // An ImGui button normally answers on release; the press frame's answer counts only when the
    // release gave none.
    return released ? released : pressed;
  }
  tw_test::HeadlessImGui ui_;
  ToolbarInputs in_{.filters = {{"All projects (0)", std::nullopt}}, .size = {3, 2}};
};

TEST_F(Toolbar, ClearIsEnabledOnlyWithShownMembers) {
  auto at = find("Clear");
  ASSERT_TRUE(at);
  EXPECT_EQ(click(*at), std::nullopt) << "disabled without members";
  // Only the input changes; the place found while the button was disabled is pressed again.
  in_.shown = 2;
  EXPECT_EQ(click(*at), std::optional<ToolbarAction>(Clear{}));
}

TEST_F(Toolbar, PageButtonsStopAtTheEnds) {
  in_.shown = 9;
  EXPECT_FALSE(find("›##grid-next")) << "one page: no page buttons";
  // The earlier search found nothing despite nine shown cards, so it is the page count that brings
  // the buttons up.
  in_.page_count = 3;
  auto next = find("›##grid-next");
  auto previous = find("‹##grid-previous");
  ASSERT_TRUE(next && previous);
  // The toolbar only reports the page asked for, here 0 + 1. in_.page stays 0 until the test sets
  // it, so the previous button is still at its end in the next check.
  EXPECT_EQ(click(*next), std::optional<ToolbarAction>(Page{1}));
  EXPECT_EQ(click(*previous), std::nullopt) << "the first page is shown";
  in_.page = 2;
  EXPECT_EQ(click(*next), std::nullopt) << "the last page is shown";
  EXPECT_EQ(click(*previous), std::optional<ToolbarAction>(Page{1}));
}

TEST_F(Toolbar, BackToGridOnlyWhileASessionIsMaximized) {
  EXPECT_FALSE(find("Back to grid"));
  in_.maximized = true;
  auto at = find("Back to grid");
  ASSERT_TRUE(at);
  EXPECT_EQ(click(*at), std::optional<ToolbarAction>(BackToGrid{}));
  // maximized is still true here, so the debate flag outranks it.
  in_.debate = true;
  EXPECT_FALSE(find("Back to grid")) << "a debate grid has neither Back to grid";
  EXPECT_FALSE(find("Clear")) << "nor Clear";
}

TEST(CentralView, PaneTextsInTheirOrder) {
  using central_view::Pane;
  struct Case {
    bool any_project, attached, opening;
    std::optional<Status> liveness;
    bool failed;
    Pane want;
  };
  // Each row leaves later conditions set to prove which one wins: no project, then attached,
  // opening, failed, and closed when none holds. While opening, a Resumable session reads as
  // Resuming and one of unknown liveness as Opening.
  const std::vector<Case> cases = {
      {false, true, true, Status::Active, true, Pane::NoProject},
      {true, true, true, Status::Active, true, Pane::Attached},
      {true, false, true, Status::Resumable, true, Pane::Resuming},
      {true, false, true, std::nullopt, true, Pane::Opening},
      {true, false, false, Status::Active, true, Pane::Failed},
      {true, false, false, Status::Stopped, false, Pane::Closed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(central_view::session_pane(c.any_project, c.attached, c.opening, c.liveness, c.failed), c.want)
        << int(c.want);
  }
  // A failed pane shows the error text it is given, while a closed one has a fixed sentence.
  EXPECT_EQ(central_view::pane_text(Pane::Failed, "tmux: no server"), "tmux: no server");
  EXPECT_EQ(central_view::pane_text(Pane::Closed, ""), "The terminal closed. Click the session to open it again.");
  EXPECT_TRUE(central_view::empty_state(false).add_project);
  EXPECT_EQ(central_view::empty_state(false).button, "Add project");
  EXPECT_EQ(central_view::empty_state(true).button, "New session");
  // Looks only for the shortcut, so the rest of the message can be reworded freely.
  EXPECT_NE(central_view::empty_state(true).message.find("(Ctrl+Shift+N)"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::grid_view
