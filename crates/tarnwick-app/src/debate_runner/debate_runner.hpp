#pragma once
// Carries out what the debate state machine decides: effect lists become
// batches of jobs that run one after another on "tarnwick-debate" (briefs
// written, the plan copied, reviewer sessions created, lines typed into
// panes), and "tarnwick-debate-files" reads the files the debate waits for,
// at most one scan every 2 seconds, so the frame loop never touches the disk.
// A batch puts each reviewer session it creates into state.json at once (as
// the file stands, so nothing another writer put there is lost) and hands it
// to the frame loop at the next tick, which adds it to its own store: while a
// reviewer runs, the state file lists it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <platform/channel.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_core/debate/debate.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::debate_runner {

using tarnwick_core::debate::Debate;
using tarnwick_core::debate::Effect;
using tarnwick_core::debate::ReviewerSpec;
using tarnwick_core::debate::Round;
using tarnwick_core::debate::Seen;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;

/// The longest a watched file may be; a larger one is `Failed`.
inline constexpr std::uintmax_t MAX_FILE_BYTES = 1024 * 1024;
/// The shortest time between two scan requests.
inline constexpr std::chrono::seconds SCAN_INTERVAL{2};
/// The prefix of every tmux session of Tarnwick's own server.
inline constexpr std::string_view SESSION_PREFIX = "tarnwick-";

/// The author session of a debate.
struct Author {
  std::string session_id;
  std::string tmux_name;
  std::string title;  ///< the session's shown name
  Agent agent = Agent::ClaudeCode;
  bool operator==(const Author&) const = default;
};

/// A reviewer session created for the debate; found again by its agent and model.
struct Reviewer {
  std::string session_id;
  std::string tmux_name;
  std::optional<std::string> model;
  Agent agent = Agent::ClaudeCode;
  ReviewerSpec choice() const { return {agent, model}; }
  bool operator==(const Reviewer&) const = default;
};

/// One step of a batch.
struct Job {
  /// Write the text into the file (absolute path), making its folders.
  struct Write {
    std::string path;
    std::string text;
    bool operator==(const Write&) const = default;
  };
  /// Create the reviewer's session with `line` as its first line.
  struct Start {
    std::string line;
    ReviewerSpec reviewer;
    bool operator==(const Start&) const = default;
  };
  /// Type `line` into the tmux session, then Enter.
  struct Send {
    std::string session;             ///< tmux session name
    std::string line;
    std::optional<ReviewerSpec> to;  ///< none: the author
    bool operator==(const Send&) const = default;
  };
  /// Copy a file (`from` unchanged) to `to` (absolute path).
  struct Copy {
    std::string from;
    std::string to;
    bool operator==(const Copy&) const = default;
  };
  std::variant<Write, Start, Send, Copy> work;
  bool operator==(const Job&) const = default;
};

/// What the watcher found of one file.
struct FileState {
  enum class Kind : std::uint8_t {
    Absent,  ///< no such file, or last modified before the debate started
    Text,    ///< the whole file, valid UTF-8
    Failed,  ///< `text` is why it could not be read
  };
  Kind kind = Kind::Absent;
  std::string text;
  bool operator==(const FileState&) const = default;
};

/// One file the watcher is asked for.
struct ScanEntry {
  std::string path;  ///< relative to the root, as requested
  FileState state;
  bool operator==(const ScanEntry&) const = default;
};

/// One answer of the watcher: an entry per requested file, in request order.
struct Scan {
  std::vector<ScanEntry> entries;
  /// The entry of a requested path, or null.
  const ScanEntry* find(std::string_view path) const;
  bool operator==(const Scan&) const = default;
};

/// One request to the watcher.
struct ScanRequest {
  std::string root;                ///< the author's working folder
  std::string folder;              ///< the debate folder (relative): every file must lie in it
  std::vector<std::string> files;  ///< relative to the root
  std::int64_t since = 0;          ///< seconds since the Unix epoch; older files read as Absent
};

/// What one batch came to.
struct Outcome {
  std::vector<std::pair<ReviewerSpec, Session>> created;  ///< unsaved, in creation order
  std::vector<Job> rest;                                  ///< the failed job, then the jobs not run
  std::optional<std::string> error;
};

/// What one tick hands back to the frame loop.
struct Tick {
  std::vector<Session> created;        ///< new reviewer sessions, for the frame loop to add and save
  std::optional<std::string> problem;  ///< the watcher gone, or a report name that cannot be made
};

/// What the status poller knows, looked up by session id: liveness (0 alive),
/// the agent state value (busy 0 … error 4), and a problem entry (none: no
/// entry; an entry without text: the agent asks to trust the folder).
struct StatusMaps {
  std::function<std::optional<std::uint8_t>(std::string_view)> first;
  std::function<std::optional<std::uint8_t>(std::string_view)> second;
  std::function<std::optional<std::optional<std::string>>(std::string_view)> third;
};

/// The participants' state for `debate::step`.
struct People {
  std::vector<std::pair<ReviewerSpec, Seen>> reviewers;
  std::optional<Seen> author;
};

/// What a batch thread owns: a copy of the store (its sessions are read; the
/// state file gets only the reviewers it creates), the session environment,
/// the author and its jobs.
struct BatchInput {
  tarnwick_core::store::Store store;
  tarnwick_core::session::SessionEnv env;
  Author author;
  std::vector<Job> jobs;
  /// The project's folder: files written below it follow no link on the way.
  std::string root;
};

/// What the watched files and their parses depend on besides the scan.
/// The reviewer list only shrinks, `filed` only grows and the answers are
/// set once, so their sizes stand for them.
struct FilesKey {
  std::size_t reviewers = 0;
  std::size_t filed = 0;
  bool answers = false;
  bool topic = false;
  bool operator==(const FilesKey&) const = default;
};

/// The key of the debate as it stands.
FilesKey files_key(const Debate& debate);

/// The carrier of one running debate's effects and scans.
class DebateRunner {
 public:
  /// Starts the watcher thread; the operating system's error when it cannot.
  static std::expected<std::unique_ptr<DebateRunner>, platform::worker::SpawnError> create(std::string root,
                                                                                          Author author);
  /// Ends the watcher; a batch still running is abandoned and every session
  /// it made or makes is ended (call `finish` first to keep them).
  ~DebateRunner();
  DebateRunner(const DebateRunner&) = delete;
  DebateRunner& operator=(const DebateRunner&) = delete;

  /// Turns the effects into one batch at the end of the queue; an effect list
  /// that cannot become jobs waits in `unbuilt` and the failure is recorded.
  void submit(const Debate& debate, const std::vector<Effect>& effects);
  /// The jobs of an effect list, or the first failure's text.
  std::expected<std::vector<Job>, std::string> build(const Debate& debate, const std::vector<Effect>& effects) const;
  /// Puts the held batches back in front of the queue; the next tick rebuilds `unbuilt`.
  void retry();
  /// Logs the failure, moves `jobs` (when not empty), the held and the queued
  /// batches to `held`, and keeps the first failure's text.
  void fail(const std::string& message, std::optional<std::vector<Job>> jobs);
  /// Once per frame: rebuilds, takes a finished batch, starts the next one
  /// (only when `may_start`), takes a scan and asks for the next one.
  Tick tick(const Debate& debate, const tarnwick_core::store::Store& store,
            const tarnwick_core::session::SessionEnv& env, bool may_start);

  /// Waits up to `limit` for the running batch and returns the sessions it
  /// created, for the caller to record (at quit). A batch still running after
  /// that is abandoned: it ends every session it creates and stops.
  std::vector<Session> finish(std::chrono::milliseconds limit);

  /// The participants' state from the status maps.
  People people(const StatusMaps& maps) const;

  /// Cancelling: empties the held, queued and unbuilt lists.
  void clear();
  /// Going on without a reviewer: drops its start and send jobs from `held`
  /// and its start and deliver effects from `unbuilt`, then retries.
  void drop_reviewer(const ReviewerSpec& reviewer);

  /// A batch runs or waits (the Workspace's other store jobs wait for it).
  bool busy() const { return task_.has_value() || !queue_.empty(); }
  /// The first failure since the last take, taken.
  std::optional<std::string> take_error() { return std::exchange(error_, std::nullopt); }
  const std::optional<std::string>& error() const { return error_; }
  /// The latest scan received (empty at start).
  const Scan& scan() const { return scan_; }
  /// A new scan arrived in the last tick (the frame loop parses files only then).
  bool scan_changed() const { return scan_changed_; }
  /// The time since the runner started, for the debate's clock.
  tarnwick_core::debate::Clock elapsed() const;
  const std::string& root() const { return root_; }
  const Author& author() const { return author_; }
  const std::vector<Reviewer>& reviewers() const { return reviewers_; }
  const std::deque<std::vector<Job>>& queue() const { return queue_; }
  const std::deque<std::vector<Job>>& held() const { return held_; }
  const std::deque<std::vector<Effect>>& unbuilt() const { return unbuilt_; }
  /// Seconds since the Unix epoch at the start, cut to a whole second.
  std::int64_t since() const { return since_; }

 private:
  struct Handoff;
  DebateRunner(std::string root, Author author);
  std::optional<std::string> watch(const Debate& debate);
  void take_outcome(Outcome outcome, Tick& tick);
  /// The reviewers the running batch made since the last look, for the tick.
  void take_made(Tick& tick);
  bool known(const Session& session) const;

  platform::channel::SharedChannel<std::optional<ScanRequest>> requests_;
  platform::channel::SharedChannel<Scan> scans_;
  std::shared_ptr<std::atomic<bool>> watcher_alive_;
  std::optional<std::chrono::steady_clock::time_point> last_request_;
  bool scan_pending_ = false;
  bool scan_changed_ = false;
  std::optional<platform::window::task::Task<Outcome>> task_;
  std::shared_ptr<Handoff> handoff_;
  std::string root_;
  Author author_;
  std::vector<Reviewer> reviewers_;
  Scan scan_;
  std::deque<std::vector<Job>> queue_;
  std::deque<std::vector<Job>> held_;
  std::deque<std::vector<Effect>> unbuilt_;
  std::optional<std::string> error_;
  /// The watched paths, made again only when the debate's key changes.
  std::optional<FilesKey> watched_key_;
  std::expected<std::vector<std::string>, tarnwick_core::debate::DebateError> watched_;
  std::int64_t since_ = 0;
  std::chrono::steady_clock::time_point started_;
  bool rebuild_ = false;
};

/// The relative paths the watcher reads for the debate: every report slot,
/// then the reply and the resolution, then "tema.md" in the topic phase.
std::expected<std::vector<std::string>, tarnwick_core::debate::DebateError> watched(const Debate& debate);
/// Every reviewer for round one, then the reviewers of round two.
std::vector<std::pair<Round, ReviewerSpec>> report_slots(const Debate& debate);
/// The pane line of a participant (none: the author), or the error's text.
std::expected<std::string, std::string> participant_line(const Debate& debate, const std::optional<ReviewerSpec>& reviewer,
                                                         std::string_view brief);
/// The `Seen` of a session, or none when the first map does not know it.
std::optional<Seen> seen_of(std::string_view session_id, Agent agent, const StatusMaps& maps);
/// Writes `contents` to `path` (0644), making the missing folders above it.
/// Below `root` (when `path` is inside it) no folder on the way is a link
/// followed; the file is replaced through a temporary name renamed over it
/// in the folder opened, so a link planted at its name is replaced, never
/// written through.
std::expected<void, std::string> write_brief(const std::string& root, const std::string& path, std::string_view contents);
/// Told of each reviewer session a batch created, once it is in the state file.
using MadeFn = std::function<void(const ReviewerSpec&, const Session&)>;
/// Runs a batch's jobs in order, stopping at the first failure (the batch
/// thread's body). Each reviewer session created goes into the state file and
/// to `made`. `abandoned` is asked after each reviewer is created: once it
/// answers true the batch ends the sessions it created, takes them out of the
/// state file again and stops.
Outcome start_batch(BatchInput input, const std::function<bool()>& abandoned, const MadeFn& made = {});
/// Reads the requested files (the watcher thread's one pass).
Scan read_files(const ScanRequest& request);

}  // namespace tarnwick::debate_runner
