#pragma once
// Reading a project's documents with an agent: the command line of each
// reader (one reading tool, a read-only sandbox or an answer-only mode), the
// plan shown before a run, one reading in a folder that holds only a copy of
// the document, the judging of its output, and the "tarnwick-kb-docs" thread
// that lists documents and runs the readings one after another.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <platform/channel.hpp>
#include <platform/worker.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_kb/docs.hpp>

namespace tarnwick::kb_docs {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;

/// One reader command line.
struct Invocation {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env_remove;
  std::optional<fs::path> reply;  ///< Codex writes its reply into this file
  bool operator==(const Invocation&) const = default;
};

/// What a run would do with the listed documents.
struct IndexPlan {
  std::uint32_t send = 0, unverified = 0, unsupported = 0, unchanged = 0, later = 0;
  Agent agent = Agent::ClaudeCode;
  bool operator==(const IndexPlan&) const = default;
};

inline constexpr std::size_t RUN_LIMIT = 200;
inline constexpr std::uint64_t FILE_LIMIT = 5242880;

/// The record's identifier of an agent ("claude", "codex", …).
auto agent_id(Agent agent) -> std::string_view;
/// Whether the agent reads documents of this kind.
bool reads(Agent agent, tarnwick_kb::docs::DocKind kind);
/// The reader instruction for a file name.
auto prompt(std::string_view file) -> std::string;
/// The command line that reads `file` in a run that changes nothing; none
/// when the agent cannot read the kind (or OpenCode has no model).
auto invocation(Agent agent, tarnwick_kb::docs::DocKind kind, std::string_view file, const fs::path& schema,
                const std::optional<std::string>& model) -> std::optional<Invocation>;
/// A field of an agent's JSON output as reply text.
auto field_text(const nlohmann::json& value, std::string_view field) -> std::expected<std::string, std::string>;
auto index_plan(const std::vector<tarnwick_kb::docs::DocInput>& inputs, const tarnwick_kb::docs::Docs& docs, Agent agent)
    -> IndexPlan;

/// Where one reading happens: every reader works in a folder of its own
/// under the knowledge-base folder that holds only a copy of the document.
struct Place {
  fs::path source_root;  ///< the folder the document is read beneath (the project, or the map's for the notes)
  fs::path source;       ///< its path beneath `source_root`
  fs::path dir;
  std::string file;
};
auto place(const fs::path& kb_dir, const fs::path& project, Agent agent, std::string_view path) -> Place;
/// Empties the folder of earlier copies, writes OpenCode's read-only
/// configuration and the copy; "could not prepare <dir>: <error>".
auto prepare_copy(const Place& p, Agent agent, std::string_view bytes) -> std::expected<void, std::string>;

struct Judged {
  tarnwick_kb::docs::DocState state;
};
struct Cancelled {};
struct Stop {
  std::string message;
};
using DocOutcome = std::variant<Judged, Cancelled, Stop>;

/// The fixed values of a reading (the limits are parameters for tests).
struct Settings {
  std::chrono::milliseconds agent_limit{240000};
  std::chrono::milliseconds drain_limit{5000};
  std::chrono::milliseconds poll{20};
};

/// The reading's state from the agent's outputs.
auto judge(Agent agent, const Invocation& inv, const std::string& out, const std::string& err,
           const std::optional<std::string>& text) -> tarnwick_kb::docs::DocState;
/// Told the agent's process id once it runs, and 0 once it is reaped.
using AgentFn = std::function<void(int pid)>;
/// One reading: checks the bytes against the listed hash, copies the
/// document into the reader's folder, runs the agent in its own process
/// group within the limits, and judges its output.
auto run_one(const fs::path& kb_dir, const fs::path& project, Agent agent, const tarnwick_kb::docs::DocInput& doc,
             const Invocation& inv, const Settings& settings, const std::function<bool()>& cancelled,
             const AgentFn& running = {}) -> DocOutcome;

// ---- the thread ---------------------------------------------------------

using Skipped = std::vector<std::pair<std::string, std::string>>;

struct List {
  std::string project;
  fs::path root;
  bool git = false;
};
struct Index {
  std::string project;
  fs::path root;
  std::vector<tarnwick_kb::docs::DocInput> inputs;
  Skipped skipped;
  std::optional<std::string> model;
  Agent agent = Agent::ClaudeCode;
};
struct Cancel {};
using DocsRequest = std::variant<List, Index, Cancel>;

struct Listed {
  std::string project;
  std::vector<tarnwick_kb::docs::DocInput> inputs;
  tarnwick_kb::docs::Docs docs;
  Skipped skipped;
};
struct Progress {
  std::string project, path;
  std::uint32_t done = 0, total = 0;
};
struct Finished {
  std::string project;
  Skipped failed;
  std::uint32_t indexed = 0, dropped = 0;
};
struct Failed {
  std::string project, message;
};
using DocsReply = std::variant<Listed, Progress, Finished, Failed>;

/// A project's documents: the notes first when they hold text, then the
/// files of a document kind in byte order; the files that cannot go.
auto list_documents(const fs::path& state_dir, const List& request)
    -> std::expected<std::pair<std::vector<tarnwick_kb::docs::DocInput>, Skipped>, std::string>;

using InvocationFn = std::function<std::optional<Invocation>(Agent, tarnwick_kb::docs::DocKind, std::string_view,
                                                             const fs::path&, const std::optional<std::string>&)>;

/// What the handle and its thread share: the handle's going, the thread's
/// end, and the reader agent that runs now.
struct DocsLink;

class DocsWorker {
 public:
  static auto spawn(fs::path state_dir, InvocationFn builder, Settings settings = {})
      -> std::expected<DocsWorker, platform::worker::SpawnError>;
  DocsWorker() = default;
  DocsWorker(DocsWorker&&) = default;
  DocsWorker& operator=(DocsWorker&& other) noexcept;
  /// Cancels a run under way and waits up to 2 s for the thread to end; an
  /// agent that still runs then has its process group killed.
  ~DocsWorker() { close(); }
  void close();
  /// Sends a request; "the documents thread ended; restart tarnwick" when it is gone.
  auto send(DocsRequest request) -> std::expected<void, std::string>;
  auto try_recv() -> std::optional<DocsReply>;

  platform::channel::SharedChannel<DocsRequest> requests;
  platform::channel::SharedChannel<DocsReply> replies;

 private:
  std::shared_ptr<DocsLink> link_;
};

}  // namespace tarnwick::kb_docs
