#pragma once
// The knowledge-base thread "tarnwick-kb": it keeps every project's map
// current, then the project's session-search index, and prepares what the
// graph view draws. The frame loop holds `KbWorker`, queues requests and takes
// the replies each frame without waiting; the per-project statuses and the
// open view's data live there.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <platform/channel.hpp>
#include <platform/worker.hpp>
#include <tarnwick_app/kb_worker/build.hpp>
#include <tarnwick_app/kb_worker/status.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_kb/graph/graph.hpp>
#include <tarnwick_kb/memory.hpp>
#include <tarnwick_kb/overview.hpp>
#include <tarnwick_kb/usage.hpp>

namespace tarnwick::kb_worker {

namespace fs = std::filesystem;

/// Where a project's agent conversations come from.
// Folders are kept as text: a path keeps a list of its parts besides, for
// each of the thousand projects a start queues.
struct History {
  std::vector<std::string> roots;            ///< local sessions' folders, then their worktrees
  std::vector<std::string> codex_sessions;   ///< conversation ids of local Codex sessions
  bool operator==(const History&) const = default;
};

struct Build {
  std::string project_id;
  std::string name;
  std::string path;  ///< the project's folder
  History history;
  bool git = false;
  bool operator==(const Build&) const = default;
};
struct View {
  std::string project_id;
  bool operator==(const View&) const = default;
};
using KbRequest = std::variant<Build, View>;

/// A `Build` of a project and its sessions as the store lists them; remote
/// sessions are left out, and only Codex conversations are collected.
auto request_of(const tarnwick_core::model::Project& project,
                const std::vector<const tarnwick_core::model::Session*>& sessions) -> KbRequest;
auto project_of(const KbRequest& request) -> const std::string&;

/// Everything the view of one project draws.
struct ViewData {
  std::string built_at;
  tarnwick_kb::overview::Overview overview;
  tarnwick_kb::graph::Graph graph;
  std::vector<std::pair<float, float>> positions;
  tarnwick_kb::usage::UsageCounts usage;
  Skipped skipped;
  bool truncated = false;
};
using ViewResult = std::expected<std::shared_ptr<const ViewData>, std::string>;

struct Built {
  std::string project_id;
  std::uint32_t files = 0;
  std::uint64_t symbols = 0;
  Skipped skipped;
  bool truncated = false;
  bool operator==(const Built&) const = default;
};
struct Failed {
  std::string project_id;
  std::string text;
  bool operator==(const Failed&) const = default;
};
struct ViewReply {
  std::string project_id;
  ViewResult data;
};
using KbReply = std::variant<Built, Failed, ViewReply>;

/// The worker's queue: a request replaces one of the same variant and project
/// in place; otherwise a View goes to the front and a Build to the back.
class BuildQueue {
 public:
  void push(KbRequest request);
  auto pop() -> std::optional<KbRequest>;
  bool empty() const { return items_.empty(); }
  auto items() const -> const std::deque<KbRequest>& { return items_; }

 private:
  std::deque<KbRequest> items_;
};

/// The two folders of this machine whose transcripts feed the history index.
struct HistorySources {
  fs::path claude_projects;
  fs::path codex_sessions;
};

/// Handles one request on the worker's thread (public for tests); `cache`
/// is the thread's own, kept from one build to the next.
auto handle(const KbRequest& request, const fs::path& state_dir, const std::optional<HistorySources>& sources,
            MapCache& cache) -> KbReply;
/// `handle` with a cache of its own.
auto handle(const KbRequest& request, const fs::path& state_dir, const std::optional<HistorySources>& sources)
    -> KbReply;
/// The session-search step after a build: the transcripts of the project's
/// roots and Codex conversations into its index; the failure text, if any.
auto update_history(const Build& build, const fs::path& kb_dir, const HistorySources& sources)
    -> std::optional<std::string>;
/// The view data of a project's stored map, or the text to show.
auto view_data(std::string_view project_id, const fs::path& state_dir) -> ViewResult;

/// "The knowledge base thread ended. Restart Tarnwick." in the interface language.
auto thread_ended_text() -> std::string;

class KbWorker {
 public:
  /// Starts "tarnwick-kb" over the state folder; the system's error when it cannot.
  static auto spawn(fs::path state_dir, std::optional<HistorySources> sources)
      -> std::expected<KbWorker, platform::worker::SpawnError>;
  KbWorker() = default;
  KbWorker(KbWorker&&) noexcept = default;
  KbWorker& operator=(KbWorker&& other) noexcept;
  KbWorker(const KbWorker&) = delete;
  KbWorker& operator=(const KbWorker&) = delete;
  /// Stops the thread and joins it (after the build under way, if any).
  ~KbWorker() { stop(); }
  /// Tells the thread that its owner is gone and joins it; requests after
  /// this fail as those to an ended thread.
  void stop();

  /// Sends a request and marks its project `Building` (or `Failed` when the thread is gone).
  void queue(KbRequest request);
  void ask_view(const std::string& project_id);
  void open_view(const std::string& project_id);
  void close_view();
  /// Takes every waiting reply; true when a view reply reached the open view.
  bool drain();

  std::optional<std::string> view_project;
  std::optional<ViewResult> view;
  KbStatuses statuses;

  /// The frame's end of the links. The thread waits on `requests` without
  /// waking until a request comes; an empty one means the owner is gone.
  platform::channel::SharedChannel<std::optional<KbRequest>> requests;
  platform::channel::SharedChannel<KbReply> replies;

 private:
  std::optional<platform::worker::Worker> thread_;
};

/// The global facts that wait for approval.
auto pending_memory(const fs::path& state_dir) -> std::expected<std::vector<tarnwick_kb::memory::Entry>, std::string>;
/// One waiting fact, or "the fact <id> does not wait for approval".
auto find_pending(const fs::path& state_dir, std::string_view id) -> std::expected<tarnwick_kb::memory::Entry, std::string>;
/// Appends a delete line for a fact of the project's or the global folder.
auto delete_memory(const fs::path& state_dir, std::string_view project_id, bool global, std::string_view id,
                   std::int64_t at) -> std::expected<void, std::string>;

}  // namespace tarnwick::kb_worker
