#pragma once
// The grid mode of the central area: what one frame shows of the session grid
// (the layout), the toolbar row with its filter, sizes, pages, "Clear" and
// "Back to grid", the cards with their status, title and pane, and what each
// of them asks for. The Workspace applies the actions after drawing.

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/views/central_view.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/model/grid.hpp>
#include <tarnwick_core/store/state.hpp>

namespace tarnwick::grid_view {

/// One row of the project filter; no project: the row of all projects.
struct FilterEntry {
  std::string label;
  std::optional<std::string> project;
  bool operator==(const FilterEntry&) const = default;
};

/// What the grid shows in one frame.
struct GridLayout {
  tarnwick_core::grid::Grid grid;                 ///< copy of the grid shown
  std::vector<FilterEntry> filters;               ///< the filter's rows
  tarnwick_core::grid::Page placements;           ///< the cards of the page shown
  std::size_t page_count = 0;                     ///< pages of the laid-out members
  std::size_t shown = 0;                          ///< members laid out (after the filter)
  bool debate = false;                            ///< the grid is a debate's own
};

/// Lays the user's grid out for one frame. Clamps `page` to the last page
/// (0 without pages) and drops `maximized` when it is no longer a member; a
/// maximized member fills the whole page whatever the filter. A running
/// debate's grid (`debate`) is shown instead: all its members at its size,
/// always its first page, without filter rows; `page` and `maximized` are
/// then left as they are.
GridLayout layout(const tarnwick_core::store::State& state, std::size_t& page, std::optional<std::string>& maximized,
                  const tarnwick_core::grid::Grid* debate = nullptr);

/// The six sizes the size box offers, columns first.
inline constexpr std::array<tarnwick_core::grid::GridSize, 6> SIZES = {{{2, 1}, {2, 2}, {3, 2}, {3, 3}, {4, 2}, {4, 3}}};

struct SetSize {
  std::uint8_t cols = 0, rows = 0;
  bool operator==(const SetSize&) const = default;
};
struct Page {
  std::size_t index = 0;
  bool operator==(const Page&) const = default;
};
struct Clear {
  bool operator==(const Clear&) const = default;
};
struct BackToGrid {
  bool operator==(const BackToGrid&) const = default;
};
struct Filter {
  std::optional<std::string> project;
  bool operator==(const Filter&) const = default;
};
/// What the toolbar asks for (at most one per frame).
using ToolbarAction = std::variant<SetSize, Page, Clear, BackToGrid, Filter>;

/// What a toolbar action changes: the grid to save (none: the stored grid
/// stays), the new page index, and whether the maximized card goes back to the grid.
struct ToolbarEffect {
  std::optional<tarnwick_core::grid::Grid> save;
  std::optional<std::size_t> page;
  bool back_to_grid = false;
  bool operator==(const ToolbarEffect&) const = default;
};

/// The effect of a toolbar action on the state's grid. "Clear" takes the
/// filter's project's members (all members without a filter; members whose
/// session is gone stay while a filter is set).
ToolbarEffect effect_of(const ToolbarAction& action, const tarnwick_core::store::State& state);

/// The toolbar's inputs.
struct ToolbarInputs {
  std::optional<std::string> filter;      ///< the grid's project filter
  std::vector<FilterEntry> filters;
  std::size_t page = 0;
  std::size_t page_count = 0;
  std::size_t shown = 0;
  tarnwick_core::grid::GridSize size;
  bool maximized = false;
  bool debate = false;
};

/// The closed text of the filter box: the row whose project is the filter,
/// else "All projects".
std::string filter_label(const std::vector<FilterEntry>& filters, const std::optional<std::string>& filter);

/// Draws the toolbar row across the current window and its line under it;
/// `title_bar` is called on the strip's background item so that it moves the window.
std::optional<ToolbarAction> toolbar(const ToolbarInputs& in, const std::function<void()>& title_bar);

/// What a card asks for: a press anywhere on it, or its Open/Resume button.
struct Focus {
  std::string session_id;
  bool operator==(const Focus&) const = default;
};
struct Select {
  std::string session_id;
  bool operator==(const Select&) const = default;
};
using CellAction = std::variant<Focus, Select>;

/// The inputs of one card.
struct CellInputs {
  std::string session_id;
  std::string title;                    ///< "{project} / {name}"
  std::string branch;                   ///< the worktree branch, or "project root"
  std::optional<app::Status> liveness;  ///< none: not known yet
  std::optional<tarnwick_core::agent_state::AgentState> agent;
  bool selected = false;
  /// The body: the pane, the text standing in for it, or (closed) the Open/Resume button.
  central_view::Pane body = central_view::Pane::Closed;
  std::string failure;                  ///< the opening failure, for Failed
  std::function<void()> draw_pane;      ///< draws the attached pane
  std::function<void()> menu;           ///< the session's context menu, after the header item
};

/// The status mark's row for a liveness and agent state.
std::uint8_t status_row(std::optional<app::Status> liveness, std::optional<tarnwick_core::agent_state::AgentState> agent);

/// A placement's rectangle in the card area (8-point gaps between cells).
ImRect card_rect(const ImRect& area, tarnwick_core::grid::GridSize size, const tarnwick_core::grid::Placement& at);

/// What drawing a card tells the caller.
struct CellShown {
  std::optional<CellAction> action;
  bool animated = false;  ///< the status mark turns: repaint in 150 ms
};

/// Draws one card into `rect`.
CellShown cell(const ImRect& rect, const CellInputs& in);

/// The message of an empty grid, centred in the rest of the current window.
void empty();

/// Forgets the sessions asked to open that are no longer active, so that a
/// session that stops and comes back is asked again.
void forget_changed(std::set<std::string>& asked, const std::map<std::string, app::Status>& liveness);

}  // namespace tarnwick::grid_view
