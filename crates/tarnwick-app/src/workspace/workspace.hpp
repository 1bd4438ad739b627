#pragma once
// The central object of the window: loads the state, starts the long-lived
// workers under their names, draws the sidebar's projects and sessions and the
// main area, hosts the one modal dialog, and starts and polls the session
// jobs (opening, relaunch, close, removal, agent switch, id lookups, agent
// detection), applying each result on the window's thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <tarnwick_app/fly/fly_jobs.hpp>
#include <tarnwick_app/session/add_project.hpp>
#include <tarnwick_core/agent/agent_cli.hpp>
#include <tarnwick_core/session/agent_id_lookup.hpp>
#include <tarnwick_app/shell/menu.hpp>
#include <platform/window/raw_input.hpp>
#include <platform/window/replay.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/session/session_jobs.hpp>
#include <tarnwick_app/shell/shortcuts.hpp>
#include <tarnwick_app/status/status.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/store/ui_state.hpp>
#include <tarnwick_core/store/writer.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/status/titles.hpp>
#include <tarnwick_app/supervision/turn_judge.hpp>
#include <tarnwick_app/workspace/dialogs/refusals.hpp>
#include <tarnwick_app/workspace/features.hpp>
#include <tarnwick_app/workspace/panel_size.hpp>
#include <tarnwick_app/workspace/supervision.hpp>
#include <tarnwick_app/workspace/palette.hpp>
#include <tarnwick_app/workspace/sidebar/actions.hpp>
#include <tarnwick_app/workspace/sidebar/index.hpp>
#include <tarnwick_app/workspace/topbar.hpp>
#include <tarnwick_app/workspace/panels/panel_blocks.hpp>
#include <tarnwick_app/workspace/panels/agent_lane.hpp>
#include <tarnwick_app/workspace/panels/gh_lane.hpp>
#include <tarnwick_app/workspace/panels/card_action.hpp>
#include <tarnwick_app/workspace/panels/changes_lane.hpp>
#include <tarnwick_app/workspace/panels/git_lane.hpp>
#include <tarnwick_app/workspace/panels/panel_jobs.hpp>
#include <tarnwick_app/workspace/panels/plan_lane.hpp>
#include <tarnwick_app/workspace/panels/tool_lanes.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_app/trajectory/trajectory_tab.hpp>
#include <tarnwick_app/workspace/views/doc_split.hpp>
#include <tarnwick_app/workspace/views/plan_view.hpp>
#include <tarnwick_app/workspace/editor/editor.hpp>
#include <tarnwick_app/workspace/explorer/explorer.hpp>

// The panes, the opener and the dialogs are known here by name only; the
// files that draw or run them include their headers.
namespace tarnwick::terminal {
class Terminals;
}
namespace tarnwick::feedback_dialog {
class FeedbackWindow;
}  // namespace tarnwick::feedback_dialog
namespace tarnwick::share_dialog {
struct ShareAction;
}  // namespace tarnwick::share_dialog
namespace tarnwick::import_dialog {
enum class ImportAction;
}  // namespace tarnwick::import_dialog
namespace tarnwick::link_dialog {
enum class LinkAction;
}  // namespace tarnwick::link_dialog
namespace tarnwick::telemetry {
class Telemetry;
}  // namespace tarnwick::telemetry
namespace tarnwick::voice {
struct Desk;
namespace control {
struct Output;
}
}  // namespace tarnwick::voice
namespace tarnwick::dock_window {
class DockWindow;
}
namespace tarnwick::open {
class Opener;
struct Opened;
}  // namespace tarnwick::open
namespace tarnwick::scripts_dialog {
class RepoLoad;
struct Close;
struct Save;
struct Approve;
struct Withdraw;
using ScriptsEvent = std::variant<Close, Save, Approve, Withdraw>;
}  // namespace tarnwick::scripts_dialog
namespace tarnwick::restore {
struct RestoreDialog;
}
namespace tarnwick::sidebar {
struct SessionGroup;
struct SidebarView;
struct StartDebate;
}
namespace tarnwick::build_cache_dialog {
struct Row;
struct Ready;
}  // namespace tarnwick::build_cache_dialog
namespace tarnwick::new_session {
struct Cancel;
struct Create;
struct ApproveScripts;
using NewSessionEvent = std::variant<Cancel, Create, ApproveScripts>;
}  // namespace tarnwick::new_session

namespace tarnwick::guided_new {
struct Guided;
}
namespace tarnwick::grid_view {
struct GridLayout;
}
namespace tarnwick::diff_view {
class DiffViewer;
}
namespace tarnwick::prompts_window {
struct PromptsWindow;
struct PromptsAction;
}  // namespace tarnwick::prompts_window

namespace tarnwick::scheduled_window {
struct ScheduledAction;
}
namespace tarnwick::plugins_section {
struct PluginsSection;
}

namespace tarnwick::office_view {
struct OfficeView;
struct OfficeState;
}  // namespace tarnwick::office_view
namespace tarnwick::pemma {
class Pemma;
}
namespace tarnwick::debate_run {
struct Debates;
}
namespace tarnwick::debate_auto {
struct PlanKey;
}
namespace tarnwick_core::debate {
struct ReviewerSpec;
struct Topic;
struct Order;
}  // namespace tarnwick_core::debate

namespace tarnwick::app {

struct Scheduled;

/// A long-lived worker thread: the Workspace's ends of its channels. The
/// worker runs down once the Workspace drops its ends.
struct Worker {
  std::string name;  ///< the thread's name
  std::shared_ptr<void> link;  ///< shared with the worker; dropping it ends the worker
};

/// The names of the long-lived workers, in start order.
inline constexpr std::array<const char*, 14> WORKER_NAMES = {
    "tarnwick-status", "tarnwick-titles", "tarnwick-metrics-git", "tarnwick-metrics-agent", "tarnwick-metrics-gh",
    "tarnwick-metrics-plan", "tarnwick-metrics-connectors", "tarnwick-metrics-shell", "tarnwick-metrics-fleet",
    "tarnwick-metrics-changes",
    "tarnwick-cloud-status", "tarnwick-kb", "tarnwick-kb-docs", "quota"};

/// A failed removal as the frame loop handled it.
struct RemovalFailure {
  tarnwick_core::model::Session session;
  std::string text;      ///< shown and logged; ends with the put-back failure when there was one
  bool scripts = false;  ///< the failure came from the repository scripts (Scripts or Teardown)
  bool remove_worktree = false;  ///< the removal was to take the worktree too
  bool operator==(const RemovalFailure&) const = default;
};

/// The outcome list of one id lookup job.
using LookupResults =
    std::vector<std::pair<tarnwick_core::session::AgentIdLookup, std::expected<std::optional<std::string>, std::string>>>;

/// A job whose result is nothing or a text to show (interrupts).
using SideJob = platform::window::task::Task<std::optional<std::string>>;

struct Dialog;
struct DeleteEvent;
struct Adding;
struct IconPick;
struct BuildCacheDialog;
struct PromptLibrary;
struct UsageFeature;
struct ReviewDesk;
struct KbFeature;
struct ShareFeature;

/// The zoom menu commands.
enum class ZoomStep { In, Out, Reset };
/// What the peek window's header asked for in one frame.
enum class PeekHeader { Stay, OpenFull, Close };
struct PhaseTimes;

/// An optional value kept on the heap: the header that holds one needs only
/// the value's declaration. Reads like `std::optional`.
template <typename T>
class Slot {
 public:
  Slot() = default;
  Slot(Slot&&) noexcept = default;
  Slot& operator=(Slot&&) noexcept = default;
  ~Slot() = default;
  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Slot>)
  Slot& operator=(U&& value) {
    value_ = std::make_unique<T>(std::forward<U>(value));
    return *this;
  }
  explicit operator bool() const { return value_ != nullptr; }
  bool has_value() const { return value_ != nullptr; }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_.get(); }
  void reset() { value_.reset(); }

 private:
  std::unique_ptr<T> value_;
};

/// What the window shows and what the user chose in it.
struct ViewState {
  bool sidebar_shown = true;
  bool metrics_shown = false;
  tarnwick_core::ui_state::MainMode main_mode = tarnwick_core::ui_state::MainMode::Single;
  tarnwick_core::ui_state::LeftTab left_tab = tarnwick_core::ui_state::LeftTab::Sessions;
  tarnwick_core::ui_state::RightTab right_tab = tarnwick_core::ui_state::RightTab::Panel;
  std::optional<float> doc_ratio;              ///< split of the document view
  std::optional<float> doc_ratio_live;         ///< the divider's place while it is dragged
  std::optional<doc_split::DocViewer> doc_viewer;  ///< the document beside its session
  std::optional<std::string> plan_session;     ///< the session whose plan view is open
  plan_view::Kept plan_kept;                   ///< the plan view's mode and caches
  plan_view::MarkdownCache markdown_cache;     ///< the layouts of the Markdown views
  std::optional<editor_view::Editor> editor;       ///< the file in the editor beside its session
  /// What waits for the answer to the unsaved-changes question.
  struct EditorAsk {
    struct OpenFile { std::string session_id; std::filesystem::path root, path; };
    struct OpenDoc { std::filesystem::path path; };
    struct CloseEditor {};
    struct CloseWindow {};
    struct DeleteSession { std::string id; };
    std::variant<OpenFile, OpenDoc, CloseEditor, CloseWindow, DeleteSession> waiting;
    bool saving = false;  ///< Save was answered; the request runs once the save is done
  };
  std::optional<EditorAsk> editor_ask;
  /// The selected session and the last document opened in the viewer.
  std::optional<std::pair<std::string, std::filesystem::path>> last_doc;
  /// A file link clicked in a pane: its session id and the raw text.
  std::optional<std::pair<std::string, std::string>> clicked_path;
  panel_blocks::Blocks blocks;                 ///< the metrics panel's block order and folds
  std::string panel_filter;                    ///< the metrics panel's filter text
  panel_data::Readings panel_readings;         ///< the selected session's readings, as the metrics lanes leave them
  std::string panel_readings_of;               ///< the session those readings belong to
  turn_judge::Lane judge_lane;                 ///< the turn judge's verdicts and its run in flight
  std::optional<panel_blocks::Block> panel_scroll;  ///< the block the metrics panel brings into view next
  std::optional<std::string> selected_id;      ///< the session selected in this window
  /// The selection the follow-up last decided the main mode for: not yet
  /// decided (none), no session, or a session id.
  std::optional<std::optional<std::string>> chat_session;
  std::optional<std::string> maximized;        ///< the session shown maximized in the grid
  std::size_t grid_page = 0;                   ///< the grid page shown
  std::set<std::string> changed_sessions;      ///< changed since the user last looked at them
  std::set<std::string> grid_open_asked;       ///< grid cards asked to open while their session is active
  /// What the empty state's "Add project" does in place of `add_project`
  /// (the folder picker), when set.
  std::function<void()> ask_add_project;
  /// The sidebar and metrics visibility kept while the office view hides them.
  std::optional<std::pair<bool, bool>> office_panels;
  bool peek_open = false;                      ///< the peek window over the office view
};

/// The window as the window system reports it, in screen coordinates.
struct WindowGeometry {
  std::optional<std::array<int, 2>> size;      ///< inner size; none when unknown
  std::optional<std::array<int, 2>> position;  ///< top-left corner; none when unknown
  bool minimized = false;
  bool full_screen = false;
};

/// The saves that the frame hands to the writer thread: the changes of
/// arrangement, and Change for every other write of the window's store;
/// bits, so that one snapshot can stand for several.
enum class SaveKind : std::uint32_t { Selection = 1, WindowSize = 2, Interface = 4, PanelWidth = 8, PanelOrder = 16, Grid = 32, Change = 64 };

/// What was last written to the store, compared with the live values at
/// the end of each frame; the window's size and position count only once
/// they have stayed the same for half a second.
struct SavedState {
  std::optional<std::string> saved_selected;   ///< reference copy of the stored selection
  std::optional<std::array<std::uint16_t, 2>> saved_window;  ///< reference copy of the stored window size
  tarnwick_core::ui_state::UiState saved_ui;   ///< reference copy of the stored interface state
  std::array<std::uint16_t, 2> seen_size{};    ///< the size seen in the last frame
  std::optional<std::chrono::steady_clock::time_point> seen_size_since;
  std::array<std::int32_t, 2> seen_position{};  ///< the position seen in the last frame
  std::optional<std::chrono::steady_clock::time_point> seen_position_since;
  /// Writes the arrangement saves (selection, sizes, layout, grid, interface
  /// state) off the frame thread; none: they are written at once.
  std::unique_ptr<tarnwick_core::store::StateWriter> writer;
  tarnwick_core::store::SaveKinds unsaved_kinds = 0;  ///< arrangement saves asked for in this frame
};

/// Where the frame reads the time and the window from; tests replace them.
struct FrameSources {
  std::function<std::chrono::steady_clock::time_point()> clock;  ///< none: the steady clock
  std::function<WindowGeometry()> read_window;                   ///< none: the GLFW window
};

/// Requests that cross the frame: to the application object, to the next
/// frame, and the notes the frame keeps about failures.
struct Intents {
  std::optional<std::string> notice;           ///< the one-line message shown in the window
  bool update_installing = false;              ///< written by the frame entry before `ui`
  bool update_notes_request = false;           ///< set by the Workspace, cleared by the frame entry
  std::optional<std::string> update_version;   ///< an available update's version, written by the frame entry
  std::optional<menu::AppCommand> app_command_request;  ///< one command for the application object
  bool detect_request = true;                  ///< ask for an agent detection at the next frame
  /// The window's close request of this frame, set by the application
  /// object before `ui`; the close-request phase clears it to keep the window.
  bool window_close_requested = false;
  std::map<std::string, std::string> lookup_failures;  ///< session id -> last id lookup failure
  std::map<std::string, std::string> open_errors;      ///< session id -> last opening failure
};

/// The long-lived workers the frame trades with, and what they last said.
struct WorkerState {
  StatusExchange status_poller;
  status::BatchCache status_batch;  ///< the last batch sent to the status thread
  TitleExchange title_poller;
  CloudStatusExchange cloud_poller;
  git_lane::Exchange panel_git;               ///< the metrics panel's git lane
  agent_lane::Exchange panel_agent;           ///< the metrics panel's agent lane
  gh_lane::Exchange panel_gh;                 ///< the metrics panel's GitHub lane
  plan_lane::Exchange panel_plan;             ///< the metrics panel's plan lane
  mcp_lane::Exchange panel_mcp;               ///< the metrics panel's connectors lane
  mcp_lane::Cache panel_mcp_cache;            ///< the connectors read per working folder, and the folder asked
  changes_lane::Exchange panel_changes;       ///< the metrics panel's changed-files lane
  shell_lane::Exchange panel_shell;           ///< the metrics panel's commands lane
  fleet_lane::Exchange panel_fleet;           ///< the metrics panel's subagents lane
  std::optional<std::string> panel_lane_error;  ///< a metrics lane that ended, shown above the cards
  panel_jobs::Jobs panel_jobs;                ///< the metrics panel's open, reveal and /context jobs
  trajectory_tab::TrajectoryPanel trajectory_panel;  ///< the metrics panel's Trajectory tab and its loaders
  std::optional<std::string> status_problem;  ///< a worker's failure, logged once per change of text
  std::map<std::string, Status> statuses;     ///< session id -> its life, from the status reports
  std::map<std::string, tarnwick_core::agent_state::AgentState> agent_states;  ///< session id -> its agent's state
  /// Moves with every change of `statuses`, `agent_states`, `branch_changes`,
  /// `alert_times` and `titles`: what is made from them is made again only then.
  std::uint64_t table_changes = 0;
  std::map<std::string, std::string> cloud_errors;  ///< session id -> its last failed cloud check
  std::map<std::string, CloudCheck> cloud_checks;   ///< session id -> its last cloud check
};

/// The jobs and links of the features around the sessions.
struct FeatureState {
  std::optional<CloudJob> cloud_job;           ///< the one cloud transfer in progress
  fly_jobs::FlyState fly;                      ///< the Fly.io machine job and what the Cloud page shows of it
  std::map<std::string, HostCheck> host_checks;  ///< cloud host id -> its login check
  WheelRun wheel_run;                          ///< the mouse-wheel repair's update run
  std::unique_ptr<StuckCheck> stuck;           ///< none until supervision provides it
  std::unique_ptr<NotchLink> notch;            ///< none until the notch link provides it
  std::unique_ptr<ChatReads> chat;             ///< none until the chat view provides it
  std::unique_ptr<voice::Desk> voice;          ///< dictation and reading aloud; made on first use
  bool notch_closing = false;                  ///< set by the close request: the notch program stays stopped
  /// The window's Dock badge, owned by the application object; none before
  /// the window's icon is drawn.
  dock_window::DockWindow* dock = nullptr;
};

/// The one modal dialog.
struct DialogHost {
  Slot<Dialog> dialog;
};

/// One removal whose job runs: its handle and the kept copy of the session.
struct Removing {
  platform::window::task::Task<std::expected<void, tarnwick_core::session::SessionError>> job;
  tarnwick_core::model::Session session;
  bool remove_worktree = false;  ///< the user's choice, offered again after a scripts failure
};

/// The one-shot jobs in flight; each is taken out before its result is applied.
struct JobSlots {
  struct Switching {
    platform::window::task::Task<session_jobs::SwitchResult> job;
    std::string session_id;
  };
  struct CloudClose {
    platform::window::task::Task<std::expected<void, tarnwick_core::session::SessionError>> job;
    std::string session_id;
  };
  std::optional<platform::window::task::Task<tarnwick_core::agent_cli::Detected>> detect_job_;
  std::optional<platform::window::task::Task<LookupResults>> id_job_;
  std::vector<Removing> removals_;
  std::vector<Switching> switches_;
  std::vector<CloudClose> cloud_closes_;
  std::vector<SideJob> side_jobs_;
  /// One read of a project's scripts file: for the run action of a session,
  /// or a refresh (no session).
  struct RunRead {
    std::optional<std::string> session;
    std::unique_ptr<scripts_dialog::RepoLoad> load;
  };
  /// The project run scripts: the last finished read of each project, the
  /// selection the last refresh was made for, and the reads in flight.
  struct RunState {
    std::map<std::string, std::unique_ptr<scripts_dialog::RepoLoad>> loaded;
    std::optional<std::string> refreshed_for;
    std::vector<RunRead> reads;
  };
  RunState run_;
};

/// The long-lived threads and the openers.
struct Pollers {
  std::vector<Worker> workers_;
  std::unique_ptr<open::Opener> opener_;
  std::unique_ptr<open::Opener> relauncher_;
};

/// The terminal panes, the zoom and theme they are drawn with, and the
/// frame's own bookkeeping (queued shortcuts, phase timing).
struct Panes {
  std::unique_ptr<terminal::Terminals> terminals_;
  theme::UiTheme theme_ = theme::UiTheme::Solar;
  float zoom_ = 1.0f;
  std::vector<shortcuts::Shortcut> queued_shortcuts_;
  std::unique_ptr<PhaseTimes> phase_times_;  ///< set when TARNWICK_PERF is "1"
};

/// The central object of the window. Its fields live in the slices above;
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
  /// Voice: the dictate toggle and the read toggle for the next voice tick
  /// (the menu, the shortcuts and the top bar); nothing while a dialog or a
  /// window holds the keyboard.
  void request_dictation();
  void request_read();
  /// The frame's voice step: the agent lane kept alive for the reply, the
  /// controller's tick and its output, and the Enter after an auto-sent dictation.
  void voice_phase();
  /// The session panes (none before the first frame made them).
  terminal::Terminals* terminals() const { return terminals_.get(); }
  /// Push-to-talk on Space, on the frame's raw input before the terminals see it.
  void hold_space(std::vector<platform::window::raw_input::Event>& events);
  /// The voice strip under the top bar, and its buttons' effect.
  void show_voice_strip();
  /// Types dictated text into its session's terminal and shows the messages.
  void apply_voice(const voice::control::Output& out);
  /// The voice state, made on first use.
  voice::Desk& voice_desk();

  /// Rewrites this frame's raw input before the toolkit takes it: while the
  /// keyboard belongs to the workspace (no dialog, no update offer), every
  /// shortcut press is taken out and kept for the shortcut phase, which
  /// decides and runs its action; auto-repeats are taken out and dropped.
  void take_shortcuts(std::vector<platform::window::raw_input::Event>& events, bool update_offer);
  /// True while a dialog or overlay holds the keyboard.
  bool keyboard_blocked() const { return dialog.has_value() || any_window_open(); }

  /// True while one of the Workspace's own windows is on screen: the prompt
  /// library, or the mouse-wheel repair alert. The one modal dialog does not
  /// count (prompt_library.cpp).
  bool any_window_open() const;
  /// The project run scripts' reads, finished and in flight.
  const JobSlots::RunState& run_state() const { return run_; }
  /// Set by the application while its own update window is open: the
  /// Codex repair does not start its update meanwhile.
  bool app_busy = false;
  /// A merge started in the review window is running.
  bool merge_running() const;
  bool editor_unsaved() const { return editor && editor->dirty(); }
  // --- The file explorer and the editor (explorer/files_host.cpp) ---
  /// The body of a Files tab: the explorer of the selected session's folder.
  void draw_files_tab();
  /// Every frame: the explorer's operation replies, its saves, the editor's
  /// replies while the question waits for a save.
  void explorer_step();
  /// Opens `path` (inside the selected session's folder) in the editor,
  /// asking first when the editor holds unsaved text.
  void open_editor_at(const std::filesystem::path& path);
  /// Runs `waiting` now, or asks the unsaved-changes question first.
  void ask_editor(EditorAsk waiting);
  /// One frame of the unsaved-changes question.
  void editor_question();
  /// Files from other programs hovering or dropped this frame: the explorer
  /// shows where they would go and asks before copying them in.
  void take_drops(const std::vector<platform::window::raw_input::File>& hovered,
                  const std::vector<platform::window::raw_input::File>& dropped);
  /// The explorer's undo (the Edit menu's Undo and its chord): true when it took it.
  bool explorer_undo();
  /// Whether the sidebar shows its Files tab (the "File explorer" setting).
  bool files_tab_enabled() const { return store.state.settings.file_explorer.value_or(false); }
  explorer::Explorer explorer;
  /// The selected session as the menu rules need it; none while no stored session is selected.
  std::optional<menu::SelectedSession> selected_session() const;
  bool chat_mode() const { return false; }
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
  // --- The Edit menu in a terminal pane (views/pane_edit.cpp) ---
  /// The session whose terminal pane has the keyboard while no text field
  /// is being edited: Copy and Paste then act on that pane.
  std::optional<std::string> pane_with_keyboard() const;
  /// Copy in the pane: its selection goes to the clipboard (nothing without one).
  void copy_from_pane(const std::string& id);
  /// Paste into the pane: the clipboard's text as the pane's own paste key
  /// types it; with no text on the clipboard, an agent that reads pictures
  /// from it (Claude Code, Codex) gets its Ctrl+V in this frame or the next.
  void paste_into_pane(const std::string& id);
  // --- The office view (views/office_host.cpp) ---
  /// The office's borrowed view of this frame's data.
  office_view::OfficeView office_view() const;
  /// The office screen in the main area, its action carried out, and the
  /// peek window over it.
  void show_office();
  /// While the notch wants pictures: one office picture at most every 0.2 s.
  void send_office_to_pemma(pemma::Pemma& link);
  /// Back to the session view: the knowledge-base view closed, the peek and
  /// office-only mode ended, the debate's own view no longer asked for.
  void leave_office();
  /// A debate card's file (relative to the author's folder) in the document
  /// view beside the author; reported when the author session is gone.
  void open_debate_doc(const std::filesystem::path& path);
  Slot<office_view::OfficeState> office_state;  ///< made on first use
  // --- The peek window over the office (views/peek_view.cpp) ---
  /// Opens a session from the office in the peek window: selected, opened, shown.
  void peek(const std::string& id);
  /// The peek window while the office shows and its session exists (else
  /// the flag drops), with the header's outcome applied.
  void show_peek_window();
  /// The header row and, under it, the session's view; the header's outcome.
  PeekHeader show_peek(const std::string& id);
  /// The session's name at the left, "Open full" and "×" at the right.
  PeekHeader peek_header(const std::string& name);
  // --- The split with a document or the editor (views/split_view.cpp) ---
  /// Opens a document in the viewer beside the selected session (the
  /// editor, when open, makes room); nothing for a file the viewer cannot show.
  void open_doc(const std::filesystem::path& path);
  /// Shows the path in the viewer for the selected session; the same
  /// document already shown stays as it is.
  void open_viewer(const std::filesystem::path& path);
  /// Takes the file link clicked in a pane; it opens when it came from this
  /// session and names a document inside the session's working folder.
  void open_clicked_path(const std::string& id);
  /// A document's link to another file: opened in the viewer when it names
  /// a document inside the selected session's working folder.
  void follow_doc_link(const std::filesystem::path& target);
  /// The folder the file explorer shows: the selected session's working
  /// folder, and whether its project has a default branch.
  std::optional<std::pair<std::filesystem::path, bool>> explorer_target() const;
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

  // --- Session and agent jobs (jobs.cpp) ---

  /// Asks for a new agent detection at the next frame.
  void request_detection() { detect_request = true; }
  /// Starts the detection when asked and none runs; takes its result.
  void poll_detection();
  /// Applies a status report: statuses, agent states, halts and branch
  /// changes of the polled sessions, the wheel watch, the id lookups and the
  /// waiting notifications (phases/status_report.cpp).
  void apply_report(const status::StatusReport& report);
  /// Applies what changed since the last report of the same batch, in the
  /// order `apply_report` works: only the sessions named in `delta` are
  /// touched, then the steps that follow every report.
  void apply_changes(const status::StatusDelta& delta);
  /// Applies one status thread answer: a whole report or its changes.
  void apply_update(const StatusUpdate& update);
  /// Posts and takes back the waiting notifications after a report.
  void notify_waiting();
  /// Collects the automatic answers' jobs and starts the next ones (phases/auto_answers.cpp).
  void auto_respond(const status::StatusReport& report);
  /// What the automatic answers read of the last report, session by session.
  struct ReportView {
    std::function<bool(const tarnwick_core::model::Session&)> gone;   ///< polled and not alive
    std::function<bool(const tarnwick_core::model::Session&)> alive;  ///< found alive
    std::function<std::optional<tarnwick_core::agent_state::AgentState>(const tarnwick_core::model::Session&)> state;
  };
  /// The same over a view of the report.
  void auto_respond(const ReportView& report);
  /// The view of a whole report (it must outlive the view).
  static ReportView view_of(const status::StatusReport& report);
  /// Hands the sessions whose turn just ended to the checkpoint worker.
  void checkpoint_ended_turns(const std::map<std::string, tarnwick_core::agent_state::AgentState>& before);
  /// The steps that follow every report once the records and checkpoints
  /// are done: the waiting clock, the wheel alert of the newly lost, the id lookups, the waiting
  /// notifications and the automatic answers.
  void after_report(const std::vector<std::string>& newly_lost, const ReportView& report);
  /// Hands each of `ended` (in order) to the checkpoint worker.
  void checkpoint(const std::vector<const tarnwick_core::model::Session*>& ended);
  /// OpenCode sessions without a conversation id whose tmux session lives.
  std::vector<std::string> opencode_ids_to_refresh(const status::StatusReport& report) const;
  /// Starts the id lookup job (thread "tarnwick-codex-id"); false when it could not start.
  bool start_codex_id_task(std::vector<tarnwick_core::session::AgentIdLookup> plans);
  /// True while an id lookup job runs.
  bool id_lookup_pending() const { return id_job_.has_value(); }
  /// Applies the id lookup job's outcomes once it has finished.
  void poll_id_lookups();
  /// Polls the removal jobs; failures put the session back in the store. A
  /// failure of the repository scripts opens the delete dialog again (when
  /// no dialog is open) with the text and "Delete anyway".
  std::vector<RemovalFailure> receive_removals();
  /// The removals whose job still runs.
  const std::vector<Removing>& removals() const { return removals_; }
  /// Merges finished agent switches into the Workspace's records.
  void poll_switches();
  /// True while a switch job runs.
  bool switch_pending() const { return !switches_.empty(); }
  /// Starts opening a session on the opener thread unless its terminal is
  /// attached or a job works on it; a thread that cannot start leaves its
  /// text in place of the terminal.
  void request_open(const std::string& id);
  /// Applies the opener's and relauncher's results.
  void poll_opened();
  /// True while an open or relaunch of the session runs, or its agent
  /// switch or removal.
  bool opening(const std::string& id) const;
  /// True while the session has a terminal pane.
  bool pane_attached(const std::string& id) const;
  /// The force-reload action: kill and relaunch on the opener thread. True
  /// when it started, false while a job works on the session, the logged
  /// text when its thread could not start.
  std::expected<bool, std::string> start_relaunch(const std::string& id);
  /// The close action: stops the agent (local now, cloud on a job); the record stays.
  void close_session(const std::string& id);
  /// Logs and shows "Could not close the session: <text>".
  void report_close_error(const std::string& text);
  /// Why no job on the session may start now (it opens, or a switch or cloud
  /// transfer runs for any session), or none.
  std::optional<std::string> session_job_refusal(const std::string& id) const;
  /// Starts switching the session's agent on a job (its pane is let go);
  /// none when it started, else why not.
  std::optional<std::string> start_switch(const std::string& id, tarnwick_core::model::Agent to,
                                          std::optional<std::string> custom_agent);
  /// Writes or deletes the computer-control stop file; a written stop ends
  /// the control servers on a job. A failure is shown and changes nothing.
  void set_control_stopped(bool stopped);
  /// Logs and shows that the control servers could not be ended.
  void control_server_stop_failed(const std::string& text);
  /// Records the wheel repair's finished run as one incident (once per run);
  /// called every frame by the repair alert.
  void record_finished_run();
  /// Applies the end of the wheel repair's update: logged, the idle sessions
  /// of the run relaunched, the outcome kept for its incident.
  void finish_wheel_update(wheel_fix::RunOutcome outcome);
  /// Appends the record to the incident log on a worker; failures are logged.
  static void spawn_incident(tarnwick_core::incidents::Incident incident);
  /// (cloud host id, session name) of every session on a cloud host, in project and session order.
  std::vector<std::pair<std::string, std::string>> hosts_in_use() const;
  /// True when the project's read scripts give it a run command.
  bool project_has_run(const std::string& project_id) const;
  /// Logs and shows "Could not run the project script: <text>".
  void report_run_error(const std::string& text);
  /// Starts reloading the project's repository scripts.
  void refresh_run(const std::string& project_id);
  /// Starts a read of the project's scripts file for `session`'s run action
  /// (none: a refresh).
  void start_run_read(const std::string& project_id, std::optional<std::string> session);
  /// Opens a shell beside `session` and types `line` into it.
  void open_run_terminal(const tarnwick_core::model::Session& session, const std::string& line);
  /// The last finished repository scripts load of a project, else the newest
  /// in flight, when one was started.
  const scripts_dialog::RepoLoad* run_load(const std::string& project_id) const;
  /// True when any side job (interrupts, cloud closes) still runs.
  bool side_jobs_pending() const { return !side_jobs_.empty() || !cloud_closes_.empty(); }
  /// Takes over a cloud session's close job; the frame applies its result.
  void track_cloud_close(platform::window::task::Task<std::expected<void, tarnwick_core::session::SessionError>> job,
                         std::string id);

  // --- Menu commands the Workspace carries out itself (menu_commands.cpp) ---
  /// Reload: the selected session's pane is dropped and opened again;
  /// nothing while none is selected or it is being opened.
  void reload();
  /// Reads the incident report on a worker and puts it on the clipboard
  /// (one read at a time; the mouse-wheel alert's copy shares it).
  void copy_incident_report();

  // --- Dialog host (dialogs/*.cpp, new_session.cpp) and palette (palette_actions.cpp) ---

  /// Opens the Model and provider dialog of a session (no other dialog open).
  void ask_model(const std::string& id);
  /// Opens the scripts dialog of a project (no other dialog open).
  void ask_scripts(const std::string& project_id);
  /// Opens the delete confirmation of a session (no other dialog open).
  void ask_delete(const std::string& id);
  /// Opens the force-reload confirmation of the selected session.
  void ask_force_reload();
  /// Opens the confirmation to open the project's resumable sessions again
  /// (resume) or to interrupt its working agents; nothing when there are none.
  void ask_room(const std::string& project_id, bool resume);
  /// The sessions a project's room acts on, in sidebar order: those that can
  /// be resumed, or the local live agents that are working (no terminal, no
  /// custom agent). None for a hidden or unknown project.
  std::vector<std::string> room_targets(const std::string& project_id, bool resume) const;
  /// Opens the rename dialog of a session.
  void ask_rename(const std::string& id);
  /// Opens the switch confirmation of a session towards another agent.
  void ask_switch(const std::string& id, tarnwick_core::model::Agent to, std::optional<std::string> custom_agent);
  /// Opens the new-session form for a project (no other dialog open).
  void ask_new_session(const std::string& project_id);
  /// Opens the resume picker of a project and starts listing its earlier
  /// Claude Code conversations (no other dialog open; the project exists).
  void ask_resume(const std::string& project_id);
  /// The resume picker of the selected session's project.
  void ask_resume_current();
  /// Opens the Backups dialog of a session with a worktree and starts listing
  /// its backups (no other dialog open).
  void ask_backups(const std::string& id);
  /// Stores a guided session's new stage; a failed write is reported.
  void save_guide(const std::string& id, tarnwick_core::guide::Stage stage);
  /// Opens the command palette with freshly gathered entries (no other dialog open).
  void open_palette();
  /// Carries out a palette entry's action (the palette is closed).
  void apply_palette(const palette::PaletteAction& action);
  /// Applies a sidebar action: selects, opens a dialog or writes the store
  /// (a failed write is reported).
  void handle_sidebar(const sidebar::SidebarAction& action);
  /// Carries out a top bar action on the selected session (dropped when none
  /// is selected; the update and the app mode need none).
  void handle_topbar(const topbar::TopbarAction& action);
  /// Draws the selected session's top bar (nothing unless it and its project
  /// are stored) with its lower border; the action chosen in this frame.
  std::optional<topbar::TopbarAction> show_topbar();
  /// Switches between development and vibecoding mode and saves it; nothing
  /// while no mode was chosen. A failure is logged and shown.
  void toggle_app_mode();
  /// Stores `mode` (with a backup of the state file) and has the next frame
  /// decide the chat column afresh; the failure text when it could not be saved.
  std::optional<std::string> set_app_mode(tarnwick_core::settings::AppMode mode);
  /// Runs the project's run script in the selected session, or says why not.
  void run_project(const std::string& project_id);
  /// Makes an edited settings record the user's settings and writes the
  /// state: the values other parts change meanwhile (Fly.io records, the
  /// onboarding progress, the app mode, the OpenCode model, the plug-in
  /// approvals, the installer address) are the stored ones; then applies
  /// what takes effect at once. A failed write keeps everything as it was
  /// and returns "Could not save the settings: …" (dialogs/creation.cpp).
  std::optional<std::string> save_settings(tarnwick_core::settings::Settings edited);
  /// Applies a new-session event to the open form.
  void apply_new_session(const new_session::NewSessionEvent& event);
  /// Takes the form's creation job result when it has finished; true when the dialog closed.
  bool poll_new_session();
  /// Adds a created session to the store, writes the state and selects it.
  void finish_create(const tarnwick_core::session::Created& created);
  /// The frame's dialog step: draws the open dialog or the palette and
  /// applies what it reports. A dialog that an operation opens while the
  /// shown one closes stays open.
  void show_dialog();
  /// Draws the open dialog (not the palette) in its modal window, applies
  /// the close rule and what its body reports.
  void run_dialog();
  /// Applies a delete event to the open delete dialog.
  void apply_delete(const DeleteEvent& event);
  /// Applies a scripts event to the open scripts dialog.
  void apply_scripts(const scripts_dialog::ScriptsEvent& event);
  /// Saves the open model dialog (model, then provider); closes on success.
  void apply_model_save();
  /// Starts the switch of the open switch dialog and closes it.
  void apply_switch_confirm();
  /// Carries out what the wheel-repair alert asked for in this frame.
  void apply_alert_event(const wheel_fix::AlertEvent& event);
  /// Relaunches the session of the open force-reload dialog, or shows why not.
  void apply_force_reload();
  /// Opens or interrupts the sessions of the open room dialog and closes it.
  void apply_room_confirm();
  /// Saves the open rename dialog's trimmed name; a blank name does nothing.
  void apply_rename();
  /// Opens the Restore dialog and starts listing the state backups (no other dialog open).
  void ask_restore();
  /// One frame of the open Restore dialog; true when its body reported an event.
  bool run_restore(restore::RestoreDialog& d);
  /// Restores the state backup at `path`; a failure stays in the open dialog.
  void apply_restore(const std::filesystem::path& path);
  /// Opens the Clean Build Files dialog and starts measuring (no other dialog open).
  void ask_build_cache();
  /// The folders of the local sessions, one row each, with whether they are in use now.
  std::vector<build_cache_dialog::Row> build_rows() const;
  /// One frame of the open Clean Build Files dialog; true when it acted (or took the close request).
  bool run_build_cache(BuildCacheDialog& d, bool close);
  /// Starts deleting the checked free build folders, skipping those in use now.
  void start_build_clean(BuildCacheDialog& d, const build_cache_dialog::Ready& ready);
  /// Why store work must wait now (a switch, removal or cloud job runs), or none.
  std::optional<std::string> store_job_refusal() const;
  /// The jobs that hold the store now.
  StoreJobs store_jobs() const;
  /// Why a cloud transfer of the session must wait now, or none.
  std::optional<std::string> cloud_refusal(const std::string& session_id) const;
  /// Starts sending the session to the host (`host_id`) or bringing it back;
  /// the text to show when refused or when the job cannot start.
  std::optional<std::string> start_cloud(const std::string& session_id, const std::optional<std::string>& host_id,
                                         bool delete_remote);
  /// Starts checking Claude Code's login on the cloud host (its check becomes pending).
  void start_login_check(const std::string& host_id);
  /// The sidebar's "Check now": the cloud status poll is made due and the host's login is checked unless a check runs.
  void check_cloud_host(const std::string& host_id);

  // --- Adding projects, created and derived sessions (adding.cpp, created.cpp) ---

  /// Starts adding a folder: the picker "Add project" off the frame thread;
  /// nothing while an adding runs or a dialog is open.
  void add_project();
  /// Goes on with a picked folder: refuses a folder already in the list,
  /// adds a git folder on a job, scans any other for the Add folder dialog.
  void add_folder(const std::filesystem::path& folder);
  /// Starts the job that adds one git folder (thread "tarnwick-project").
  void spawn_adding(std::filesystem::path folder, std::string name);
  /// Starts the job that adds the repositories chosen in the Add folder dialog.
  void run_add_folder(std::vector<add_project::Pair> pairs);
  /// Stores the built projects, saves once, reports what failed and opens
  /// the new-session form when one request added exactly one project.
  void finish_adding(std::vector<add_project::Built> results);
  /// Takes the picker's answer, the scan and the adding job once they are there.
  void poll_adding();
  /// True while a picker, scan or adding job runs.
  bool adding_pending() const { return adding_ != nullptr; }
  /// Draws the Add folder dialog and applies its event.
  void run_add_folder_dialog();
  /// Runs the first-run wizard, the mode chooser or the guided form when one
  /// is the open dialog; false for any other dialog.
  bool run_creation_dialog();
  /// Adds a created session to the store and writes the state; the session
  /// id and the creation's warning when it was added.
  std::optional<std::pair<std::string, std::optional<std::string>>> add_created(tarnwick_core::session::Created created);
  /// A fork of the session (`fork`) or a shell beside it, added and selected.
  void derive_session(const std::string& id, bool fork);
  /// Starts a relaunch, or tells the wheel repair at once that none will come.
  void relaunch_or_settle(const std::string& id);
  /// Takes in a guided project the job made: the project, the finished
  /// first run, then the session selected. A project the store refuses
  /// leaves its session orphaned: it is stopped on a job.
  void apply_guided(guided_new::Guided guided);

  // --- Session sharing (share_phase.cpp) ---

  /// A session's "Share…": opens the share window for it when nothing else
  /// is in front; a session in the cloud or being moved is refused.
  void open_share(const std::string& id);
  /// File ▸ Import Session…: the open panel, then the package read.
  void open_import();
  /// File ▸ Import from Link…: the link window, prefilled from the clipboard.
  void open_link_import();
  /// Opens the import window on a package file and starts reading it.
  void inspect_package(const std::filesystem::path& package);
  /// The share, link or import window is on screen.
  bool share_open() const;
  /// A job of the import window runs (it may add a session).
  bool share_importing() const;
  /// Sharing's state, made at first use.
  ShareFeature& share_feature();
  /// Why no link can be made for the shared session now.
  std::optional<std::string> share_blocker() const;
  /// Carries out what the share, import and link windows answered.
  void act_share(const share_dialog::ShareAction& action);
  void act_import(import_dialog::ImportAction action);
  void act_link(link_dialog::LinkAction action);

  // --- Feedback and telemetry (feedback_phase.cpp, telemetry_phase.cpp) ---

  /// Help ▸ Send Feedback…: opens the feedback window, unless it is open or
  /// another dialog or window of the Workspace is in front.
  void open_feedback();
  /// The feedback window; none before its first opening.
  feedback_dialog::FeedbackWindow* feedback_window() const { return feedback_.get(); }
  /// The usage telemetry service; made with the Workspace's state folder.
  telemetry::Telemetry& telemetry();
  /// Counts a new agent session when its agent is Claude Code or Codex.
  void count_session_start(tarnwick_core::model::Agent agent);
  // --- The review window (review_desk.cpp) ---

  /// Opens the review window on every session of a git project and starts
  /// reading their rows; nothing while a dialog or window is open or in the
  /// chat view.
  void open_review();
  /// Whether the review window is shown.
  bool review_open() const;
  /// The review window and its loader; none before the first opening.
  ReviewDesk* review_desk() const { return review_.get(); }

  // --- The session diff view (views/diff_host.cpp) ---

  /// Shows the session's changes in place of its terminal; a view already
  /// open for the session keeps its state. Nothing in the chat view.
  void open_diff(const std::string& id);
  /// Opens the diff view on one file of the session, expanded and brought
  /// into view.
  void open_diff_on(const std::string& id, const std::string& path);
  /// Closes the diff view.
  void close_diff();
  /// The open diff view; none when closed.
  diff_view::DiffViewer* diff_viewer() const { return diff_viewer_.get(); }

  // --- The plan view (views/plan_host.cpp) ---

  /// Draws the plan view of session `id` into the rest of the current
  /// window when it is open for it; true when it took the area (also in the
  /// frame it was left). Closes it when the metrics panel holds no plan of
  /// that session.
  bool show_plan(const std::string& id);

  // --- The prompt library (prompt_library.cpp) ---

  /// Opens the prompt library window empty and starts listing the prompts;
  /// false, and nothing changes, while a dialog or window is open.
  bool open_prompts();
  /// The library window made fresh and open, listing the prompts, whatever
  /// else is on screen (the share window opens it over itself).
  void reset_prompts();
  /// The library window is open over the share window, which draws it.
  bool prompts_over_share() const;
  /// The library's answers, then its modal while open, at the cursor's level
  /// of the modal stack.
  void prompt_library_window();
  /// The library window's state; none before its first opening.
  prompts_window::PromptsWindow* prompt_window() const;
  /// Carries out what the user did in the library window.
  void apply_prompts_action(const prompts_window::PromptsAction& action);

  // --- Scheduled tasks (scheduled.cpp) ---

  /// Opens the Scheduled Tasks window with a new form; nothing while it is
  /// open or a dialog or another window shows.
  void open_scheduled();
  /// Draws the window while it is open and applies the frame's action.
  void show_scheduled();
  /// Carries out one action of the window (the store actions write state.json).
  void apply_scheduled_action(const scheduled_window::ScheduledAction& action);
  /// The runner and the window, made at the first call (the window's load).
  Scheduled& scheduled();
  /// The end-of-run rules for the runs in progress after a status report
  /// (`before`: a session's agent state before it; `report`: what it found);
  /// writes the state when they changed it.
  void observe_scheduled(
      const std::function<std::optional<tarnwick_core::agent_state::AgentState>(const std::string&)>& before,
      const ReportView& report);
  /// The current UTC moment; tests replace it.
  std::function<std::chrono::system_clock::time_point()> utc_clock;

  // --- Plug-in approvals for the Settings dialog's Plugins page (plugins.cpp) ---

  /// Copies the stored approvals into the Plugins page.
  void sync_plugin_trust(plugins_section::PluginsSection& section) const;
  /// Starts the plug-in search on "tarnwick-plugins-scan".
  void start_plugin_scan(plugins_section::PluginsSection& section) const;
  /// The Plugins page's duties in a frame of the Settings dialog: the search's
  /// answer, the waiting approval change, a new search while the page shows.
  void plugins_step(plugins_section::PluginsSection& section, bool page_shown);
  /// The session menu's "Save as prompt": opens the library and starts
  /// taking the session's newest message of the person as a new prompt, or
  /// says why the agent's transcript cannot be read.
  void save_as_prompt(const std::string& id);

  // --- Usage, cost and quota (usage.cpp) ---

  /// Opens the usage window on the current week and asks the loader for a
  /// scan, the prices and the week's merged pull requests; false, and nothing
  /// changes, while a dialog or another window is open.
  bool open_usage();
  /// The usage window, its loader and the quota reader.
  UsageFeature* usage_feature() const { return usage_.get(); }
  // --- Debates (debate_run/debate_host.cpp, debate_auto/offer_host.cpp) ---
  /// The running debate and the automatic offer, made on first use.
  debate_run::Debates& debates();
  /// The running debate's record holder; none while no debate was ever made.
  const debate_run::Debates* debates_if() const { return debates_ ? &*debates_ : nullptr; }
  /// Starts a debate of `author_id`'s subject with the reviewers; any
  /// refusal is reported and nothing changes.
  void start_debate(const std::string& author_id, const std::vector<tarnwick_core::debate::ReviewerSpec>& reviewers,
                    const tarnwick_core::debate::Topic& topic);
  /// Hands an order of the debate bar to the runner and to the next step.
  void order_debate(const tarnwick_core::debate::Order& order);
  /// The debate's sessions as a grid while the debate grid is on.
  std::optional<tarnwick_core::grid::Grid> debate_grid() const;
  /// Opens the debate's resolution beside its author session.
  void open_debate_file();
  /// A view change of the user's (the grid toggle, the office, a session
  /// filling the grid) leaves the debate grid; true when it was showing.
  bool leave_debate_grid();
  /// Types "Apply `…/resolucion.md` to the plan." into the author's pane.
  void apply_resolution();
  /// Closes the reviewer sessions a finished debate listed, unless a store job is pending.
  void close_finished_reviewers();
  /// "The author session of the debate no longer exists."
  static std::string author_gone_text();
  /// The debate bar across `width` points with its clicked button carried out.
  void show_debate_bar(float width);
  /// A failed check of a plan's debate folder: logged, and the plan settled.
  void auto_debate_failed(const debate_auto::PlanKey& key, const std::string& text);
  /// The frame's debate phases: the running debate's step, the automatic offer.
  void debate_step();
  void auto_debate_offer();
  /// At quit: waits a little for a debate batch still running and stores
  /// the reviewer sessions it made (one that runs on ends its sessions).
  void finish_debate_batch();
  /// The debate prompt's body in the host's modal; true when it acted.
  bool run_debate_prompt(bool close);
  Slot<debate_run::Debates> debates_;
  /// The knowledge base: its worker, the open graph view, documents, notes and memory (kb_host.cpp).
  KbFeature* kb_feature() const { return kb_.get(); }
  std::shared_ptr<KbFeature> kb_;  ///< made when the workspace loads, with the "tarnwick-kb" thread

 private:
  Workspace();

  // --- Phases of the frame (phases/*.cpp), in the order `ui` runs them ---
  void close_request();          // input.cpp
  void terminal_events();        // pollers.cpp
  void opened_sessions();        // pollers.cpp
  void status_exchange();        // workers.cpp
  void stuck_check();            // workers.cpp
  void notification_clicks();    // input.cpp
  void dock_badge();             // chrome.cpp
  void notch_feed();             // workers.cpp
  void title_exchange();         // workers.cpp
  void finished_jobs();          // session_jobs.cpp
  void control_stop();           // session_jobs.cpp, run by finished_jobs
  void run_scripts();            // run_script.cpp
  void agent_ids();              // agent_jobs.cpp
  void agent_switch();           // agent_jobs.cpp
  void cloud_transfers();        // cloud_jobs.cpp
  void session_removals();       // session_jobs.cpp
  void cloud_closes();           // cloud_jobs.cpp
  void cloud_status();           // workers.cpp
  void cloud_host_checks();      // cloud_jobs.cpp
  void wheel_repair_run();       // agent_jobs.cpp
  void turn_verdicts();          // turn_verdicts.cpp
  void chat_reads();             // session_jobs.cpp
  void trajectory_reads();       // views/metrics_tabs.cpp
  void selection_follow_up();    // input.cpp
  void keyboard_shortcuts(bool update_offer);  // input.cpp
  void side_panels();            // chrome.cpp
  /// Draws the workspace notice's card with `text` at the cursor across the
  /// area; true in the frame its OK was clicked (the frame loop applies it).
  bool show_notice(std::string_view text);
  void central_and_dialog();     // chrome.cpp
  void wheel_alert();            // chrome.cpp
  float control_strip();         // chrome.cpp
  void prompt_library();         // prompt_library.cpp
  void quota_results();          // usage.cpp
  /// The quota bar's 22-point strip over the main area; its height.
  float quota_strip();           // usage.cpp
  void usage_window();           // usage.cpp
  void scheduled_tasks();        // scheduled.cpp: the due check, the runner's poll and its events
  void feedback_phase();         // feedback_phase.cpp
  void show_share();             // share_phase.cpp
  void import_phase();           // share_phase.cpp
  void link_phase();             // share_phase.cpp
  void tick_telemetry();         // telemetry_phase.cpp
  /// The usage notice strip, after the status line's; its height.
  void show_telemetry_notice();  // telemetry_phase.cpp
  void review_frame();           // review_desk.cpp
  /// Closes the diff view when the selection left its session, and on
  /// Escape (views/diff_host.cpp).
  void diff_clean_up();
  /// Closes the plan view when the selection left its session, and on
  /// Escape in the Single and Chat modes (views/plan_host.cpp).
  void plan_clean_up();
  /// Closes the document viewer when its session is no longer selected
  /// (views/split_view.cpp).
  void viewer_clean_up();
  /// The viewer's pane in the split; true when the user closed it.
  bool show_doc_split();
  /// The diff view in the central area for the selected session (views/diff_host.cpp).
  void show_diff(const std::string& id);
  void end_of_frame_saves();     // persistence.cpp
  /// Hands the state as it now stands to the writer for a change of
  /// arrangement (`kind`, a SaveKind of persistence.cpp); its failure is
  /// reported in a later frame with that kind's text.
  void save_arrangement(SaveKind kind);  // persistence.cpp
  /// Reports the writer's failures, each with the text of the first save it
  /// stood for (persistence.cpp).
  void take_save_failures();
  void take_save_failure(const tarnwick_core::store::SaveFailure& failure);

  /// Puts a worker's failure text in `status_problem`; logs it when it differs
  /// from that worker's last one (`last`, which then holds it).
  void worker_failed(std::optional<std::string>& last, std::string text);
  /// Forgets what the status reports and cloud checks said of a session.
  void forget_status(const std::string& id);

  /// Leaves the grid or office view for the single-session view.
  void leave_to_single();
  /// Maximizes the session's card in the grid, or restores the grid when it already is.
  void toggle_maximized(const std::string& id);
  /// The session as the full grid (added to the grid first), or the grid back.
  void focus_in_grid(const std::string& id);
  void restore_selection_and_ui();

  void draw_sidebar(float width, float height);
  /// The sidebar `width` pixels wide, drawn or, under a modal dialog, put back as last drawn (phases/chrome.cpp).
  void sidebar_or_kept(float width);
  std::optional<sidebar::SidebarAction> draw_card();
  std::optional<sidebar::SidebarAction> draw_list();
  std::optional<sidebar::SidebarAction> draw_cloud();
  std::optional<sidebar::SidebarAction> draw_blocks(const std::vector<const tarnwick_core::model::Project*>& projects,
                                                    const sidebar::Index& index, sidebar::BlockHeights& heights,
                                                    std::vector<std::pair<float, float>>* spans);
  std::optional<sidebar::SidebarAction> draw_project(const tarnwick_core::model::Project& project,
                                                     const sidebar::Index& index);
  std::optional<sidebar::SidebarAction> draw_project_rows(const tarnwick_core::model::Project& project,
                                                          const sidebar::ProjectRows& rows, float fold);
  std::optional<std::string> terminal_target(const sidebar::ProjectRows& rows) const;
  /// Enters the office view, or leaves it for the single view.
  void toggle_office();
  /// Starts the icon picker for a project (one at a time; a failed start is reported).
  void pick_project_icon(const std::string& project_id);
  /// The icon picker's answer once it is there: a chosen file becomes the
  /// project's icon, a cancel changes nothing, a failure is reported.
  std::optional<sidebar::SidebarAction> poll_icon_pick();
  std::optional<sidebar::SidebarAction> draw_session_row(const tarnwick_core::model::Session& session, bool draggable);
  /// The sessions the stuck detector flags (none without one).
  const std::set<std::string>& stuck_sessions() const;
  /// "depends on {}" with the name of the session this one depends on, when that session exists.
  std::optional<std::string> dependency_line(const tarnwick_core::model::Session& session) const;
  std::optional<sidebar::SidebarAction> session_drop(const tarnwick_core::model::Project& project,
                                                     const std::vector<sidebar::SessionGroup>& groups,
                                                     const std::vector<std::pair<float, float>>& spans);
  /// The drop of a dragged project header among the shown projects' blocks
  /// (their tops and bottoms): the move on release, the insertion line while held.
  std::optional<sidebar::SidebarAction> project_drop(const std::vector<const tarnwick_core::model::Project*>& shown,
                                                     const std::vector<std::pair<float, float>>& spans);
  /// The dialog's "Start debate": its subject made the topic, then `start_debate`.
  void start_sidebar_debate(const sidebar::StartDebate& action);
  /// What the session menu's debate dialog reads of the workspace for `s`.
  sidebar::SidebarView debate_view(const tarnwick_core::model::Session& s) const;
  /// The session menu's entries, drawn inside its open pop-up; the entry chosen in this frame.
  std::optional<sidebar::SidebarAction> session_menu(const tarnwick_core::model::Session& session) const;
  void report_failed(std::string_view what, const std::string& why);
  void draw_main(float height);
  // --- The main area's views (views/main_area.cpp) ---
  void show_main();
  void show_central();
  /// The chat column of the selected guided session, else the central area (views/chat_column.cpp).
  void show_chat();
  void show_session(const std::string& id, bool focused = true);
  /// The session on the left and the document or editor on the right.
  void show_split(const std::string& id);
  /// Drags the divider on `handle`; the live ratio while dragged, saved once let go.
  void drag_doc_divider(const ImRect& handle, float left, float right);
  void show_grid();
  void save_grid_copy(tarnwick_core::grid::Grid grid);
  void run_new_session_dialog();
  bool run_body(bool close);
  void report(const std::string& text);
  void detach(const std::string& id);
  void forget_session(const std::string& id);
  /// Shows or hides the tmux status bar of every session as the settings say.
  void apply_tmux_status();
  void apply_opened(open::Opened opened, bool relaunch);

  /// Saves a side panel's width once a drag of its edge ended (`which` is
  /// the layout's `sidebar` or `metrics`).
  void save_panel_width(std::optional<std::uint16_t> tarnwick_core::layout::PanelWidths::*which, float points);
  void draw_metrics(float width, float height);
  /// The metrics panel's header and block cards for the selected session (views/metrics_view.cpp).
  void show_metrics();
  /// The Trajectory tab's body and the turn it picked (views/metrics_tabs.cpp).
  void show_trajectory_tab();
  void panel_exchanges(const tarnwick_core::model::Session& s, const tarnwick_core::model::Project& project);
  void tool_exchanges(const tarnwick_core::model::Session& s, std::chrono::steady_clock::time_point now);
  void changes_exchange(const tarnwick_core::model::Session& s, const tarnwick_core::model::Project& project,
                        std::chrono::steady_clock::time_point now);
  void connectors_exchange(const tarnwick_core::model::Session& s, const std::optional<std::filesystem::path>& home,
                           std::chrono::steady_clock::duration limit, std::chrono::steady_clock::time_point now);
  void panel_lane_ended();
  /// Carries out what a metrics card's link or button asked for (views/metrics_view.cpp).
  void card_asked(const tarnwick_core::model::Session& s, const card_action::CardAction& asked);

  SidePanel sidebar_panel_;
  SidePanel metrics_panel_;
  /// The sidebar as last drawn, put back while a modal dialog lies over it.
  platform::window::replay::Replay sidebar_replay_;
  /// The session row being dragged: its project and session ids.
  std::optional<std::pair<std::string, std::string>> session_drag_;
  std::optional<std::string> project_drag_;  ///< the project whose header row is being dragged
  mutable sidebar::IndexCache sidebar_index_;  ///< the sidebar's rows, regrouped when the store changes (a cache: const readers use it too)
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
