#pragma once
// The records the Workspace is made of (the window's view, its saves, the
// frame's sources and requests, the workers' exchanges, the features'
// jobs, the dialog host, the job slots, the pollers and the panes), with
// the declarations the Workspace's members name.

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
#include <tarnwick_app/status/table_journal.hpp>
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
namespace tarnwick::control_ui {
class StopGrab;
}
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
  /// Every shown session's name and life as the metrics panel lists them,
  /// made again only when the store or the status tables moved.
  struct PanelFleet {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> made_at;  ///< store generation, table changes
    std::vector<std::pair<std::string, std::string>> names;
    std::map<std::string, std::uint8_t> liveness;
  };
  PanelFleet panel_fleet_list;
  turn_judge::Lane judge_lane;                 ///< the turn judge's verdicts and its run in flight
  std::optional<panel_blocks::Block> panel_scroll;  ///< the block the metrics panel brings into view next
  std::optional<std::string> selected_id;      ///< the session selected in this window
  /// The selection the follow-up last decided the main mode for: not yet
  /// decided (none), no session, or a session id.
  std::optional<std::optional<std::string>> chat_session;
  std::optional<std::string> maximized;        ///< the session shown maximized in the grid
  std::size_t grid_page = 0;                   ///< the grid page shown
  std::set<std::string> changed_sessions;      ///< changed since the user last looked at them
  /// Panes kept attached while out of view, and how long one may stay unseen.
  static constexpr std::size_t WARM_PANES = 6;
  static constexpr std::chrono::minutes PANE_IDLE{10};
  std::set<std::string> released_panes;        ///< released out of view: attached again once shown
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
  /// The store's content generation at the last arrangement save (the
  /// loaded store's, whose content the writer starts from); none: the next
  /// save compares the whole state.
  std::optional<std::uint64_t> arranged_generation;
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
  /// The local Codex and OpenCode sessions without a conversation id that
  /// the reports find alive (Codex first, each in store order), as of a
  /// store generation and a count of table changes: each report looks their
  /// ids up again, and the store is walked for them only when either moved.
  struct IdCandidates {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> made_at;
    std::vector<std::string> ids;
  };
  IdCandidates id_candidates;
  std::map<std::string, std::string> open_errors;      ///< session id -> last opening failure
  /// A pane attached on the status listing's word alone (tmux was not asked
  /// whether its session still lives): the pane's backend, and whether its
  /// tmux client ended with a failure. Such a pane's session is opened again
  /// once the pane ends, asking tmux this time (`probe_next`).
  struct UnprobedPane {
    std::uint64_t backend = 0;
    bool failed = false;
  };
  std::map<std::string, UnprobedPane> unprobed_panes;
  std::set<std::string> probe_next;  ///< sessions whose next open asks tmux whatever the listing says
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
  status::TableJournal table_journal;  ///< which sessions the last table changes touched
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
  /// A fork or a shell terminal being made from a session, and the notice
  /// that says so while it runs.
  struct Deriving {
    platform::window::task::Task<std::expected<tarnwick_core::model::Session, tarnwick_core::session::SessionError>> job;
    bool fork = false;
    std::string progress;
  };
  std::optional<Deriving> deriving_;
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
  /// The desktop-wide grab of computer control's stop chord, held while the
  /// control bar shows; its own display connection goes with the workspace.
  std::shared_ptr<control_ui::StopGrab> stop_grab_;
  theme::UiTheme theme_ = theme::UiTheme::Solar;
  float zoom_ = 1.0f;
  std::vector<shortcuts::Shortcut> queued_shortcuts_;
  std::unique_ptr<PhaseTimes> phase_times_;  ///< set when TARNWICK_PERF is "1"
};

}  // namespace tarnwick::app
