#pragma once
// The central object of the window: loads the state, starts the long-lived
// workers under their names, draws the sidebar's projects and sessions and the
// main area, hosts the one modal dialog, and starts and polls the session
// jobs (opening, relaunch, close, removal, agent switch, id lookups, agent
// detection), applying each result on the window's thread.
//
// The class below is the table of contents: each feature declares its
// members in its own fragment under members/, included here in the order
// the members are laid out; the records it is made of are in
// workspace_state.hpp. A new feature adds its fragment and one include.

#include <tarnwick_app/workspace/workspace_state.hpp>

namespace tarnwick::app {

/// The central object of the window. Its fields live in the records of
/// workspace_state.hpp and in the features' fragments;
/// the frame (`ui`, frame.cpp) runs its phases (phases/*.cpp) in a fixed order.
class Workspace : public ViewState,
                  public SavedState,
                  public FrameSources,
                  public Intents,
                  public WorkerState,
                  public FeatureState,
                  public SupervisionState,
                  public DialogHost,
                  private JobSlots,
                  private Pollers,
                  private Panes {
 public:
  /// Loads the state (from `TARNWICK_HOME` or the data folder) and starts
  /// the workers. Fails with one user text (the language in force) and
  /// starts nothing more after a failure.
  static std::expected<Workspace, std::string> load(std::optional<std::string> notice);

  Workspace(Workspace&&) noexcept;
  Workspace& operator=(Workspace&&) noexcept;
  ~Workspace();

  /// Runs one frame into the current ImGui window, below the banner.
  void ui(bool banner_shown, std::optional<std::string> release_version, bool notes_open);
  /// The frame's job phases without its drawing ones, for callers outside a frame.
  void poll_jobs();
  /// The session panes (none before the first frame made them).
  terminal::Terminals* terminals() const { return terminals_.get(); }
#include "members/voice.inc"

  /// Rewrites this frame's raw input before the toolkit takes it: while the
  /// keyboard belongs to the workspace (no dialog, no update offer), every
  /// shortcut press is taken out and kept for the shortcut phase, which
  /// decides and runs its action; auto-repeats are taken out and dropped.
  /// With a menu or pop-up on top, Escape is taken out and closes it.
  void take_shortcuts(std::vector<platform::window::raw_input::Event>& events, bool update_offer);
  /// True while a dialog, an overlay or an open menu or pop-up holds the
  /// keyboard: no pane gets keys meanwhile.
  bool keyboard_blocked() const;

  /// True while one of the Workspace's own windows is on screen (the prompt
  /// library, the scheduled tasks, review, usage, feedback and share windows,
  /// the mouse-wheel repair alert), the editor's unsaved-changes question
  /// waits, or the file explorer shows a prompt of its own. The one modal
  /// dialog does not count (prompt_library.cpp).
  bool any_window_open() const;
  /// The project run scripts' reads, finished and in flight.
  const JobSlots::RunState& run_state() const { return run_; }
  /// Set by the application while its own update window is open: the
  /// Codex repair does not start its update meanwhile.
  bool app_busy = false;
  /// A merge started in the review window is running.
  bool merge_running() const;
  bool editor_unsaved() const { return editor && editor->dirty(); }
#include "members/files.inc"
  /// The selected session as the menu rules need it; none while no stored session is selected.
  std::optional<menu::SelectedSession> selected_session() const;
  /// The main area shows the chat column.
  bool chat_mode() const { return main_mode == tarnwick_core::ui_state::MainMode::Chat; }
  bool voice_enabled() const { return store.state.settings.voice_enabled.value_or(false); }
  bool knowledge_base() const { return store.state.settings.knowledge_base.value_or(true); }
  /// The theme of the saved settings.
  theme::UiTheme wanted_theme() const { return theme_; }
  void set_theme(theme::UiTheme theme) { theme_ = theme; }

  /// Changes the stored zoom by 10 points within 50 … 200 % (or back to the
  /// default) and writes it at once; a failed write puts the old value back
  /// and reports it, and the window keeps its zoom.
  void zoom(ZoomStep step);
  float zoom_factor() const { return zoom_; }
  /// Runs `body` through `replay`: put back as last drawn while
  /// `may_put_back` holds and the kept drawing is still good (drawn anew at
  /// once when the zoom, theme or language changed), with a frame asked for
  /// to draw it anew when the window goes idle.
  void draw_or_put_back(platform::window::replay::Replay& replay, bool may_put_back, const std::function<void()>& body);
  /// Zooms the window to `percent` (clamped to 50 … 200): the Workspace's
  /// sizes and the interface text together.
  void apply_zoom(int percent);

  /// Applies notification clicks (session ids): returns true when any came
  /// (the window is then to come forward) and selects, in order, each id
  /// that names an existing session.
  bool apply_notification_clicks(const std::vector<std::string>& ids);
  /// Makes the session the selected one, arranges the main area so that it
  /// can be seen (its grid page, or the single view) and starts opening it.
  void select_session(const std::string& id);
#include "members/pane_edit.inc"
#include "members/office.inc"
#include "members/peek.inc"
#include "members/split.inc"
  /// The Dock's mark row over all sessions (needs you, then error, working,
  /// finished; only active sessions whose agent state is known count); none
  /// while no session has a mark.
  std::optional<std::uint8_t> dock_row() const;
  /// What the grid shows in this frame; clamps the grid page and drops a
  /// maximized session that left the grid (views/main_area.cpp).
  grid_view::GridLayout grid_layout();
  /// The sessions the sidebar shows, in its order (shown projects, shown sessions).
  std::vector<std::string> visible_session_ids() const;
  /// A session's notification title: its project's name, " · ", its shown
  /// name; none when the session or its project is missing.
  std::optional<std::string> session_title(const std::string& id) const;
  /// The same sessions with their projects, from the sidebar's grouping.
  std::vector<std::pair<const tarnwick_core::model::Project*, const tarnwick_core::model::Session*>> visible_sessions() const;

  /// The snapshot the shortcuts are resolved against.
  shortcuts::ShortcutState shortcut_state() const;
  /// Carries out a resolved shortcut.
  void run_shortcut_action(const shortcuts::ShortcutAction& action);

  tarnwick_core::store::Store store;           ///< the main in-memory copy of the state
  std::optional<tarnwick_core::agent_cli::Detected> detected;  ///< the last detection's result
  titles::Titles titles;                       ///< session id -> generated title
  /// Project id -> its effective icon (`sidebar::project_icons`), made again when projects are added or their icons change.
  std::map<std::string, std::optional<std::filesystem::path>> project_icons;
  /// Reads the OpenRouter key; shared with the opener threads, replaceable by tests.
  std::shared_ptr<session_jobs::KeyReader> key_reader =
      std::make_shared<session_jobs::KeyReader>(session_jobs::keychain_reader());
  std::optional<tarnwick_core::session::SessionEnv> env;  ///< this machine's session folders

  /// The workers, in start order.
  const std::vector<Worker>& workers() const { return workers_; }

#include "members/session_jobs.inc"

  // --- Menu commands the Workspace carries out itself (menu_commands.cpp) ---
  /// Reload: the selected session's pane is dropped and opened again;
  /// nothing while none is selected or it is being opened.
  void reload();
  /// Reads the incident report on a worker and puts it on the clipboard
  /// (one read at a time; the mouse-wheel alert's copy shares it).
  void copy_incident_report();

#include "members/dialogs.inc"

#include "members/adding.inc"

#include "members/share.inc"

#include "members/feedback.inc"
#include "members/review.inc"

#include "members/diff.inc"

#include "members/plan.inc"

#include "members/prompts.inc"

#include "members/scheduled.inc"

#include "members/plugins.inc"

#include "members/usage.inc"
#include "members/debates.inc"
#include "members/kb.inc"

 private:
  Workspace();

#include "members/phases.inc"

  /// Puts a worker's failure text in `status_problem`; logs it when it differs
  /// from that worker's last one (`last`, which then holds it).
  void worker_failed(std::optional<std::string>& last, std::string text);
  /// Forgets what the status reports and cloud checks said of a session.
  void forget_status(const std::string& id);
  /// Moves `table_changes` for a change of the status tables that touched
  /// the sessions `ids` (none: any session).
  void tables_changed(std::optional<std::vector<std::string>> ids);

  /// Leaves the grid or office view for the single-session view.
  void leave_to_single();
  /// Maximizes the session's card in the grid, or restores the grid when it already is.
  void toggle_maximized(const std::string& id);
  /// The session as the full grid (added to the grid first), or the grid back.
  void focus_in_grid(const std::string& id);
  void restore_selection_and_ui();

#include "members/sidebar.inc"
#include "members/main_area.inc"

#include "members/metrics.inc"

  SidePanel sidebar_panel_;
  SidePanel metrics_panel_;
  /// The sidebar as last drawn, put back while a modal dialog lies over it.
  platform::window::replay::Replay sidebar_replay_;
  /// The session row being dragged: its project and session ids.
  std::optional<std::pair<std::string, std::string>> session_drag_;
  std::optional<std::string> project_drag_;  ///< the project whose header row is being dragged
  mutable sidebar::IndexCache sidebar_index_;  ///< the sidebar's rows, regrouped when the store changes (a cache: const readers use it too)
  /// The sessions found alive (`Status::Active`) and the `table_changes` they
  /// were counted at: counted again only when the tables moved.
  std::optional<std::pair<std::uint64_t, std::size_t>> active_count_;
  /// Whether some session has computer control on, and the store as it was
  /// when its sessions were walked: walked again only after a change of content.
  std::optional<std::pair<tarnwick_core::store::ContentMark, bool>> control_on_;
  /// The titles worker's requests and the positions of the cloud sessions in
  /// the store, with the store as it was when they were made: made again only
  /// after a change of content, not on every cadence.
  std::optional<std::pair<tarnwick_core::store::ContentMark, TitleRequests>> title_requests_;
  std::optional<std::pair<tarnwick_core::store::ContentMark, std::vector<std::size_t>>> cloud_positions_;
  sidebar::BlockHeights shown_heights_;     ///< the shown projects' blocks as last drawn
  sidebar::BlockHeights hidden_heights_;    ///< the hidden projects' blocks as last drawn
  std::shared_ptr<IconPick> icon_pick_;      ///< the icon picker in flight and its project; none when idle
  float sidebar_width_ = 0;  ///< laid out by the side panel phase for the central one
  float metrics_width_ = 0;  ///< pixels the right panel takes this frame
  float content_height_ = 0;
  float top_margin_ = 28;  ///< above the panels: clears the title band unless a strip above does
  std::shared_ptr<Adding> adding_;  ///< the picker, scan or adding job in flight; none when idle
  std::shared_ptr<PromptLibrary> prompts_;  ///< the prompt library; none before its first opening
  std::shared_ptr<UsageFeature> usage_;     ///< made when the workspace loads, with the quota reader
  std::shared_ptr<Scheduled> scheduled_;    ///< the scheduled runner and window; made at load
  std::shared_ptr<feedback_dialog::FeedbackWindow> feedback_;  ///< none before its first opening
  std::shared_ptr<telemetry::Telemetry> telemetry_;             ///< made on first use
  std::shared_ptr<ReviewDesk> review_;      ///< the review window and its loader; none before the first opening
  std::shared_ptr<ShareFeature> share_;     ///< sharing's windows and jobs; none before first use
  std::shared_ptr<diff_view::DiffViewer> diff_viewer_;  ///< the session diff view; none when closed
};

/// Limits a stored zoom percentage to 50 … 200 and makes it a factor.
float zoom_from_percent(int percent);

}  // namespace tarnwick::app
