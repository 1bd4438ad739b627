#pragma once
// The status exchange between the frame loop and the "tarnwick-status"
// thread: one request per local session, one report per batch, and the
// status pass that builds it from tmux, the hooks' state tokens, the agents'
// own transcripts and state files, and the panes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/metrics/metrics.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick::status {

namespace fs = std::filesystem;
using tarnwick_core::agent_state::AgentState;

/// One local session for a status pass to look at.
struct StatusRequest {
  std::string id;
  std::string tmux_name;
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
  /// The session's folder as text: a path would keep a list of its parts,
  /// for each of thousands of sessions in every batch.
  std::string cwd;
  std::optional<std::string> agent_session_id;
  std::optional<std::string> default_branch;  ///< of the session's project
  bool operator==(const StatusRequest&) const = default;
};

/// The request for a session of `project`.
StatusRequest request_for(const tarnwick_core::model::Session& session, const tarnwick_core::model::Project& project);

/// Why an agent is stopped and waits for the user.
struct Halt {
  enum class Kind { Trust, Error };
  Kind kind = Kind::Trust;
  std::string text;  ///< Error: the message the turn ended with
  bool operator==(const Halt&) const = default;
};

/// One status pass's answer.
struct StatusReport {
  std::vector<std::string> polled;              ///< tmux names of the batch, in batch order
  std::set<std::string> alive;                  ///< tmux names whose tmux session exists now
  std::map<std::string, AgentState> states;     ///< session id -> its agent's state, when known
  std::set<std::string> wheel;                  ///< Codex sessions whose pane loses the mouse wheel
  std::map<std::string, Halt> halts;            ///< session id -> why it is halted
  std::map<std::string, bool> changes;          ///< idle sessions: whether the branch has changes
  std::map<std::string, std::string> turn_keys; ///< Claude Code and Codex sessions: their transcript's current turn
  bool operator==(const StatusReport&) const = default;
};

/// What a pass found different from the pass before it over the same
/// batch: in `changed`, the alive names, states, halts, branch changes and
/// turn keys that appeared or changed, and the whole `wheel` (its `polled`
/// is empty: the batch is the last one); in the sets, what went.
struct StatusDelta {
  StatusReport changed;
  std::set<std::string> gone_alive;      ///< tmux names no longer alive
  std::set<std::string> gone_states;     ///< session ids
  std::set<std::string> gone_halts;      ///< session ids
  std::set<std::string> gone_changes;    ///< session ids
  std::set<std::string> gone_turn_keys;  ///< session ids
  bool operator==(const StatusDelta&) const = default;
};

/// `after` as changes to `before`, two reports over the same batch.
StatusDelta diff(const StatusReport& before, const StatusReport& after);

/// The requests of one batch. The frame's cache and the status thread hold
/// the same list: a new batch is a new list, never one changed in place.
using SharedRequests = std::shared_ptr<const std::vector<StatusRequest>>;

/// One batch for the status thread: the requests, or, with `repeat`, none
/// and the thread takes the last batch's again (nothing changed in them).
struct StatusBatch {
  SharedRequests requests;
  bool repeat = false;
};

/// The frame's copy of the last batch it built, so that the next one is
/// built (and copied) only when the sessions it names changed.
class BatchCache {
 public:
  /// The batch of the store's local sessions, project by project in store
  /// order: a repeat when they are the last batch's as they were.
  StatusBatch next(const tarnwick_core::store::Store& store);
  /// The requests of the last batch, in batch order.
  const std::vector<StatusRequest>& requests() const;
  /// The position in the last batch of the session `id`; none when it is not in it.
  std::optional<std::size_t> position(const std::string& id) const;
  /// The position in the last batch of the session with this tmux name.
  std::optional<std::size_t> position_of_tmux(const std::string& tmux_name) const;

 private:
  /// What the batch was built from, for each session of the store in order.
  struct Slot {
    std::uint64_t project = 0;  ///< digest of the project id (a copy would cost a text per session)
    bool remote = false;
    std::optional<std::size_t> position;  ///< in the batch; none for a session it leaves out
  };
  bool matches(const tarnwick_core::store::Store& store) const;
  SharedRequests sent_;
  /// The store's generation when the batch was last built or found to
  /// match: while it stands, nothing the batch is made of can have changed.
  std::optional<std::uint64_t> checked_at_;
  std::vector<Slot> slots_;
  std::vector<std::pair<std::string, std::optional<std::string>>> projects_;  ///< id and default branch, in order
  bool built_ = false;
  /// Positions by id and by tmux name, keyed by the texts of the batch's
  /// own requests (`sent_` keeps them, unchanged, while the keys are in use).
  std::unordered_map<std::string_view, std::size_t> by_id_;
  std::unordered_map<std::string_view, std::size_t> by_tmux_;
};

/// The user label of a state in the interface language ("Working", ...).
std::string_view agent_state_label(AgentState state);

/// The local sessions (no `remote`), in the given order.
std::vector<const tarnwick_core::model::Session*> local_sessions(const std::vector<tarnwick_core::model::Session>& sessions);

/// Ids, in session order, of the local sessions of `kind` without
/// `agent_session_id` whose tmux session the report found alive.
std::vector<std::string> ids_to_refresh(const std::vector<tarnwick_core::model::Session>& sessions,
                                        const StatusReport& report, tarnwick_core::model::Agent kind);

/// `ids_to_refresh` for Codex.
std::vector<std::string> codex_ids_to_refresh(const std::vector<tarnwick_core::model::Session>& sessions,
                                              const StatusReport& report);

/// The local sessions, in order, whose agent has a state now that is not
/// busy and was busy before (or had no state before): their turn just
/// ended, so its changes can be recorded at once.
std::vector<const tarnwick_core::model::Session*> ended_turns(const std::vector<tarnwick_core::model::Session>& sessions,
                                                             const std::map<std::string, AgentState>& now,
                                                             const std::map<std::string, AgentState>& before);

/// The folders a status pass reads.
struct AgentSources {
  fs::path hook_dir;
  /// The home folder; absent when HOME is unset or empty (no transcript is read then).
  std::optional<fs::path> home;
  /// XDG_DATA_HOME when set and not empty.
  std::optional<fs::path> data_home;
  fs::path claude_projects() const { return *home / ".claude" / "projects"; }
  fs::path codex_sessions() const { return *home / ".codex" / "sessions"; }
  fs::path opencode_database() const {
    return data_home.value_or(*home / ".local" / "share") / "opencode" / "opencode.db";
  }
  fs::path grok_sessions() const { return *home / ".grok" / "sessions"; }
  fs::path antigravity_root() const { return *home / ".gemini" / "antigravity-cli"; }
};

/// The sources with the home folder from HOME.
AgentSources sources_from_env(fs::path hook_dir);

/// What a transcript says of the agent's turn.
struct Activity {
  tarnwick_core::agent_state::Clock::time_point modified{};
  bool turn_open = false;
  std::optional<std::string> pending_prompt;
  bool operator==(const Activity&) const = default;
};

/// A file's size and modification time.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

/// The file's stamp; nothing when it is missing; "could not read <path>: <reason>" otherwise.
std::expected<std::optional<FileStamp>, std::string> file_stamp(const fs::path& path);

/// The status thread's reader of the agents' own files, with caches that keep
/// a pass over unchanged files free of reads.
class AgentReader {
 public:
  explicit AgentReader(AgentSources sources) : sources_(std::move(sources)) {}

  const AgentSources& sources() const { return sources_; }
  /// Empties the sets of things seen this pass.
  void begin_pass();
  /// Drops cache entries not seen in this pass.
  void end_pass();
  /// The transcript of a Claude Code or Codex session; nothing when there is none to read.
  std::expected<std::optional<fs::path>, std::string> transcript(const StatusRequest& request);
  /// The transcript's activity; nothing for a missing file or an undetermined turn.
  std::expected<std::optional<Activity>, std::string> activity(tarnwick_core::model::Agent agent, const fs::path& path);
  /// The error the path's last turn ended with, from the cache.
  std::optional<std::string> halt_error(const fs::path& path) const;
  /// The transcript's own key of its current turn, from the cache.
  std::optional<std::string> turn_key(const fs::path& path) const;
  /// The state in the files of an OpenCode, Grok or Antigravity session.
  std::expected<std::optional<AgentState>, std::string> state_of_files(const StatusRequest& request);

  /// Takes the pass's listing of the live sessions: tmux name -> the second
  /// its window last showed output. Kept panes of sessions not listed go.
  void set_listing(std::map<std::string, std::int64_t> activity);
  /// The text of the session's pane. It is captured again only when the
  /// listing shows output in or after the second of the last capture (or
  /// does not list the session); otherwise the kept text is the pane.
  std::expected<std::string, tarnwick_core::tmux::TmuxError> pane(const std::string& tmux_name);

  /// How many transcript and state-file reads (whole-file parses, queries) have run; for tests.
  std::size_t reads() const { return reads_; }
  /// How many panes were captured; for tests.
  std::size_t captures() const { return captures_; }

 private:
  struct CachedActivity {
    FileStamp stamp;
    tarnwick_core::metrics::TurnOpen turn_open{};
    std::optional<std::string> pending_prompt;
    std::optional<std::string> turn_error;
    std::optional<std::string> turn_key;
  };
  struct CachedState {
    FileStamp stamp;
    std::optional<FileStamp> wal;
    std::optional<AgentState> state;
  };
  using StateKey = std::pair<fs::path, std::string>;  ///< state file, conversation id
  std::expected<std::optional<fs::path>, std::string> state_file(const StatusRequest& request, const std::string& id);

  AgentSources sources_;
  std::map<fs::path, CachedActivity> activity_;
  std::set<fs::path> seen_;
  std::map<std::string, fs::path> rollouts_;
  std::map<StateKey, CachedState> states_;
  std::set<StateKey> keys_seen_;
  std::map<std::string, fs::path> grok_events_;
  std::size_t reads_ = 0;
  struct KeptPane {
    std::string text;
    std::int64_t captured = 0;  ///< the second the capture began
  };
  std::map<std::string, std::int64_t> listing_;
  std::map<std::string, KeptPane> panes_;
  std::size_t captures_ = 0;
};

/// A branch comparison's outcome and when it ran.
struct ChangeEntry {
  std::chrono::steady_clock::time_point checked_at{};
  std::expected<bool, std::string> outcome;
};
using ChangeWatch = std::map<std::string, ChangeEntry>;
/// Failure key -> text logged in the previous pass.
using LoggedFailures = std::map<std::string, std::string>;

/// One status pass over the batch: liveness and the wheel probe from one
/// pane listing per tmux server, agent states, turn keys, branch changes and halts;
/// a pane is captured only when its window showed output since it was last
/// read. New failures are logged once as "Agent state: <text>".
StatusReport check(AgentReader& reader, ChangeWatch& changes, LoggedFailures& logged,
                   const std::vector<StatusRequest>& batch);

}  // namespace tarnwick::status
