#pragma once
// What the window shows and what the user chose in it: the panels shown,
// the main area's mode and tabs, the document or editor beside the session,
// the grid's page and maximized card, the sessions changed since last seen,
// and the office view's peek window.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <tarnwick_app/workspace/views/doc_split.hpp>
#include <tarnwick_core/store/ui_state.hpp>

namespace tarnwick::app {

/// The main area's view state.
struct ViewState {
  bool sidebar_shown = true;
  tarnwick_core::ui_state::MainMode main_mode = tarnwick_core::ui_state::MainMode::Single;
  tarnwick_core::ui_state::LeftTab left_tab = tarnwick_core::ui_state::LeftTab::Sessions;
  tarnwick_core::ui_state::RightTab right_tab = tarnwick_core::ui_state::RightTab::Panel;
  std::optional<float> doc_ratio;              ///< split of the document view
  std::optional<float> doc_ratio_live;         ///< the divider's place while it is dragged
  std::optional<doc_split::DocViewer> doc_viewer;  ///< the document beside its session
  std::optional<doc_split::EditorPane> editor;     ///< the file in the editor beside its session
  /// The selected session and the last document opened in the viewer.
  std::optional<std::pair<std::string, std::filesystem::path>> last_doc;
  /// A file link clicked in a pane: its session id and the raw text.
  std::optional<std::pair<std::string, std::string>> clicked_path;
  /// The selection the follow-up last decided the main mode for: not yet
  /// decided (none), no session, or a session id.
  std::optional<std::optional<std::string>> chat_session;
  std::optional<std::string> maximized;        ///< the session shown maximized in the grid
  std::size_t grid_page = 0;                   ///< the grid page shown
  std::set<std::string> changed_sessions;      ///< changed since the user last looked at them
  std::set<std::string> grid_open_asked;       ///< grid cards asked to open while their session is active
  /// What the empty state's "Add project" does in place of
  /// `Workspace::add_project` (the folder picker), when set.
  std::function<void()> ask_add_project;
  /// The sidebar and metrics visibility kept while the office view hides them.
  std::optional<std::pair<bool, bool>> office_panels;
  bool peek_open = false;                      ///< the peek window over the office view
};

}  // namespace tarnwick::app
