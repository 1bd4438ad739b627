#pragma once
// The central object of the window. This first form loads the state, starts
// the long-lived workers under their names and draws an empty workspace (a
// sidebar and a main area) so the window runs; the views come later.

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "menu.hpp"
#include "raw_input.hpp"
#include "shortcuts.hpp"
#include "store.hpp"
#include "theme.hpp"

namespace tarnwick::app {

/// A long-lived worker thread: the Workspace's ends of its channels. The
/// worker runs down once the Workspace drops its ends.
struct Worker {
  std::string name;  ///< the thread's name
  std::shared_ptr<void> link;  ///< shared with the worker; dropping it ends the worker
};

/// The names of the long-lived workers, in start order.
inline constexpr std::array<const char*, 7> WORKER_NAMES = {
    "tarnwick-status", "tarnwick-titles", "tarnwick-metrics", "tarnwick-cloud-status",
    "tarnwick-kb", "tarnwick-kb-docs", "quota"};

/// The metrics panel's card keys in canonical order.
inline constexpr std::array<std::string_view, 14> CARD_KEYS = {
    "status", "environment", "context", "connectors", "changes", "knowledge", "progress",
    "activity", "git", "github", "agents", "mcp", "skills", "shell"};

/// The metrics cards as restored from the layout: their order and the folded ones.
struct Cards {
  std::vector<std::string_view> order{};   ///< every card once
  std::vector<std::string_view> folded{};  ///< the folded cards
  bool operator==(const Cards&) const = default;
};

/// Restores the card order (stored keys first, unknown and repeated keys
/// skipped, missing cards put back at their canonical index) and the folded
/// cards (the stored list, or the defaults when none is stored, plus every
/// missing card except status, context and progress).
Cards restore_cards(const std::vector<std::string>& panel_order,
                    const std::optional<std::vector<std::string>>& panel_collapsed);

/// The central object of the window.
class Workspace {
 public:
  /// Loads the state (from `TARNWICK_HOME` or the data folder) and starts
  /// the workers. Fails with one user text (the language in force) and
  /// starts nothing more after a failure.
  static std::expected<Workspace, std::string> load(std::optional<std::string> notice);

  Workspace(Workspace&&) = default;
  Workspace& operator=(Workspace&&) = default;

  /// Draws the Workspace's frame into the current ImGui window, below the banner.
  void ui(bool banner_shown, std::optional<std::string> release_version, bool notes_open);

  /// Queues the shortcuts found in this frame's input (run in `ui`).
  void take_shortcuts(std::vector<raw_input::Event>& events);
  /// True while a dialog or overlay holds the keyboard.
  bool keyboard_blocked() const { return false; }

  bool any_window_open() const { return false; }
  bool merge_running() const { return false; }
  bool editor_unsaved() const { return false; }
  /// The selected session as the menu rules need it; none in this form.
  std::optional<menu::SelectedSession> selected_session() const { return std::nullopt; }
  bool chat_mode() const { return false; }
  bool voice_enabled() const { return store.state.settings.voice_enabled.value_or(false); }
  bool knowledge_base() const { return store.state.settings.knowledge_base.value_or(false); }
  /// The theme of the saved settings.
  theme::UiTheme wanted_theme() const { return theme_; }
  void set_theme(theme::UiTheme theme) { theme_ = theme; }

  /// Changes the zoom: 0 in, 1 out, 2 actual size (50 % … 200 %).
  void zoom(int kind);
  float zoom_factor() const { return zoom_; }

  /// Applies notification clicks (session ids): returns true when any came
  /// (the window is then to come forward) and selects, in order, each id
  /// that names an existing session.
  bool apply_notification_clicks(const std::vector<std::string>& ids);
  /// Selects a session as a click in the sidebar would (records it until
  /// the session views arrive).
  void select_session(const std::string& id) { selected_id = id; }
  /// The Dock's mark row over all sessions; none while no session reports
  /// a Dock state.
  std::optional<std::uint8_t> dock_row() const { return std::nullopt; }

  /// The snapshot the shortcuts are resolved against.
  shortcuts::ShortcutState shortcut_state() const;
  /// Carries out a resolved shortcut.
  void run_shortcut_action(const shortcuts::ShortcutAction& action);

  tarnwick_core::store::Store store;           ///< the main in-memory copy of the state
  std::optional<std::string> notice;           ///< the one-line message shown in the window
  bool update_installing = false;              ///< written by the frame entry before `ui`
  bool update_notes_request = false;           ///< set by the Workspace, cleared by the frame entry
  std::optional<menu::AppCommand> app_command_request;  ///< one command for the application object
  bool sidebar_shown = true;
  bool metrics_shown = false;
  bool grid_shown = false;
  Cards cards;                                 ///< the metrics panel's cards
  std::optional<std::string> saved_selected;   ///< reference copy of the stored selection
  std::optional<std::string> selected_id;      ///< the session selected in this window
  std::optional<std::array<std::uint16_t, 2>> saved_window;  ///< reference copy of the stored window size
  tarnwick_core::ui_state::UiState saved_ui;   ///< reference copy of the stored interface state

  /// The workers, in start order.
  const std::vector<Worker>& workers() const { return workers_; }

 private:
  Workspace() = default;
  void draw_sidebar(float width, float height);
  void draw_main(float height);

  std::vector<Worker> workers_;
  std::vector<shortcuts::Shortcut> queued_shortcuts_;
  theme::UiTheme theme_ = theme::UiTheme::Solar;
  float zoom_ = 1.0f;
};

/// Limits a stored zoom percentage to 50 … 200 and makes it a factor.
float zoom_from_percent(int percent);

/// Starts a detached thread named `name` with a 2 MiB stack running `body`;
/// fails with the system's error text.
std::expected<void, std::string> start_thread(const std::string& name, std::move_only_function<void()> body);

}  // namespace tarnwick::app
