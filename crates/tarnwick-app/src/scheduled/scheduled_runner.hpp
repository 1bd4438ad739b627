#pragma once
// The engine of scheduled tasks: the once-a-minute due check, the launch of
// due runs in sessions of their own, and following each run to its end
// (finished, timed out, failed or paused) with the notices for the frame.
// Session creation, stops, change counts and the Codex command watch run on
// named threads; the frame thread only polls them.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/error.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/trajectory/trajectory.hpp>

namespace tarnwick::scheduled_runner {

using tarnwick_core::model::Instant;
using Mono = std::chrono::steady_clock::time_point;
using tarnwick_core::agent_state::AgentState;
namespace core_session = tarnwick_core::session;

/// A notice about a run: logged as "{title}: {body}" and shown as a system notification.
struct Notify {
  std::string session_id;
  std::string title;
  std::string body;
  bool operator==(const Notify&) const = default;
};
/// A session a run created: the frame adds it to the workspace without selecting it.
struct Created {
  core_session::Created created;
};
/// What `poll` hands to the frame loop.
using Event = std::variant<Notify, Created>;

/// One run in progress.
struct Running {
  std::string task_id;
  std::string session_id;
  std::vector<std::string> dangerous;     ///< danger reasons found in its commands so far
  std::optional<std::string> last_error;  ///< the last trajectory read error logged
  std::optional<std::uint32_t> max_minutes;
  std::size_t steps_seen = 0;  ///< trajectory steps already examined
  Instant started_at{};        ///< when the run was queued: the time limit counts from here
  bool auto_mode = false;
  bool codex = false;
  bool auto_respond = false;  ///< auto mode and Claude Code: a permission request pauses
  bool seen_busy = false;
  bool operator==(const Running&) const = default;
};

using CreateResult = std::expected<core_session::Created, core_session::SessionError>;
using CountResult = std::expected<std::size_t, std::string>;
using StopResult = std::expected<void, std::string>;
using Commands = std::pair<std::vector<tarnwick_core::trajectory::Step>, std::vector<std::string>>;
/// One entry per session read, in the order given.
using WatchReply = std::vector<std::pair<std::string, std::expected<Commands, std::string>>>;

/// A session creation in flight.
struct Creating {
  platform::window::task::Task<CreateResult> task;
  std::string task_id;
  Instant queued_at{};
};
/// A change count in flight.
struct Counting {
  platform::window::task::Task<CountResult> task;
  std::string task_id;
  std::string session_id;
  std::vector<std::string> dangerous;
};

/// What a status report says of one session.
struct SessionFacts {
  std::optional<AgentState> before;  ///< the agent state before the report was applied
  std::optional<AgentState> after;   ///< and after it
  bool gone = false;                 ///< the report found its tmux session gone
};

/// The work the runner's threads do, replaceable by tests.
struct Seams {
  std::function<CreateResult(tarnwick_core::store::Store, core_session::SessionEnv, core_session::CreateParams)> create;
  /// Escape to the agent, then with `stop_session` the session stopped.
  std::function<StopResult(const tarnwick_core::model::Session&, bool stop_session)> stop;
  /// The number of files the session folder changed against the project folder.
  std::function<CountResult(const std::filesystem::path& folder, const std::filesystem::path& project)> count;
  std::function<std::expected<Commands, std::string>(const core_session::SessionEnv&, const tarnwick_core::model::Session&)>
      read_codex;
};
/// The real work: `create_scheduled`, tmux and `stop_local`, `review::read_changes`, the Codex reader.
Seams real_seams();

/// What one `poll` found.
struct PollResult {
  std::vector<Event> events;
  bool changed = false;                                   ///< the store was changed
  std::optional<std::chrono::milliseconds> repaint_in;    ///< a repaint wanted within this delay
};

/// Tool names whose steps the Codex watch examines.
inline constexpr std::array<std::string_view, 5> COMMAND_TOOLS = {"exec", "shell", "local_shell", "exec_command",
                                                                  "shell_command"};

/// The engine; lives in the Workspace for the life of the window, touched
/// only by the frame thread.
struct ScheduledRunner {
  explicit ScheduledRunner(Instant started, Seams seams = real_seams());

  std::optional<platform::window::task::Task<WatchReply>> watch;  ///< the trajectory read in flight
  std::vector<Creating> creating;
  std::deque<std::pair<std::string, Instant>> queue;  ///< (task id, queued at)
  std::vector<Running> running;
  std::vector<Counting> counting;
  std::vector<platform::window::task::Task<StopResult>> stops;
  std::vector<Event> events;  ///< notices made between two polls
  std::optional<Mono> last_tick;
  std::optional<Mono> last_watch;
  Instant started_at{};
  Seams seams;

  /// True while a run is queued or creating its session (store work waits).
  bool busy() const { return !queue.empty() || !creating.empty(); }
  /// Whether the due check may run now: never run, or 60 s since the last.
  bool check_due_now(Mono now) const;
  /// The delay until the next check falls due, never below 1 s.
  std::chrono::milliseconds next_check_in(Mono now) const;

  /// The schedule check at UTC `now`: next due times, Missed and Skipped
  /// records, due runs queued. True when it changed the store.
  bool check_due(tarnwick_core::store::Store& store, Instant now, Mono mono);
  /// The per-frame step: closed sessions, launches, creations, counts,
  /// stops, time limits and the Codex watch.
  PollResult poll(tarnwick_core::store::Store& store, const core_session::SessionEnv& env, Instant now, Mono mono);
  /// The end-of-run rules after a status report; true when it changed the store.
  bool observe_states(tarnwick_core::store::Store& store, const std::map<std::string, SessionFacts>& facts, Instant now);
  /// Pauses the run's task with `reason` and appends its notice to `out`;
  /// a dangerous command also interrupts the agent.
  void pause(tarnwick_core::store::Store& store, Running run, const std::string& reason, bool dangerous,
             std::vector<Event>& out, Instant now);
  /// Interrupts the agent on "tarnwick-scheduled-stop", with `stop_session` stopping its session too.
  void spawn_stop(tarnwick_core::model::Session session, bool stop_session);
  /// Starts counting the changed files of a finished run on "tarnwick-scheduled-changes".
  void count_changes(const tarnwick_core::store::Store& store, const Running& run);
  /// Starts one queued run on "tarnwick-scheduled"; the failure reason when it cannot.
  std::optional<std::string> launch(const tarnwick_core::store::Store& store, const core_session::SessionEnv& env,
                                    const std::string& task_id, Instant queued_at);
  /// Starts the Codex trajectory read on "tarnwick-scheduled-watch".
  void start_watch(std::vector<tarnwick_core::model::Session> sessions, core_session::SessionEnv env, Mono mono);

 private:
  void record(tarnwick_core::store::Store& store, const std::string& task_id, tarnwick_core::model::RunOutcome outcome,
              std::optional<std::string> session_id, Instant at);
  bool poll_creations(tarnwick_core::store::Store& store, PollResult& out);
  void poll_counts(const tarnwick_core::store::Store& store, PollResult& out);
  bool time_limits(tarnwick_core::store::Store& store, Instant now);
  bool codex_watch(tarnwick_core::store::Store& store, const core_session::SessionEnv& env, Instant now, Mono mono,
                   PollResult& out);
  bool apply_watch(tarnwick_core::store::Store& store, WatchReply reply, Instant now, PollResult& out);
};

/// Logs a failed store change: "Scheduled task: could not {action}: {error}".
void log_store(const std::expected<void, tarnwick_core::store::StoreError>& result, std::string_view action);

/// The failure reason of a creation: "Error: the branch already exists" for
/// an existing worktree branch, else "Error: " and the error's text.
std::string creation_reason(const core_session::SessionError& error);

}  // namespace tarnwick::scheduled_runner
