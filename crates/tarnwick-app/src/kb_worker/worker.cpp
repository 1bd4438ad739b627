/*
 * Runs knowledge-base builds and view preparation on one background thread and keeps their outcome
 * where the frame loop can read it. Requests go over one channel into the thread's BuildQueue,
 * handle turns each popped one into a reply, and drain folds the replies into the statuses and the
 * open view on the frame's side. The thread alone touches its queue and map cache, so the two
 * sides share just the two channels. Each side reads a channel use count below 2 as the other end
 * being gone. Shutdown depends on order: the empty request must be sent before the join.
 */
#include <tarnwick_app/kb_worker/worker.hpp>

#include <cstdio>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/kb_worker/build.hpp>
#include <tarnwick_core/conversations/conversations.hpp>
#include <tarnwick_core/conversations/session_search.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/metrics/codex.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_kb/docs.hpp>
#include <tarnwick_kb/store.hpp>

namespace tarnwick::kb_worker {

namespace kb = tarnwick_kb;
namespace applog = tarnwick_core::applog;
namespace model = tarnwick_core::model;
using platform::lang::tr;

namespace {

constexpr std::size_t NODE_LIMIT = 1500;
constexpr std::uint32_t LAYOUT_ROUNDS = 200;

// A log that cannot be written is reported on stderr and otherwise ignored, so logging cannot fail
// a build.
void log(applog::Level level, const std::string& text) {
  if (auto written = applog::log(level, text); !written)
    std::fprintf(stderr, "tarnwick: could not write the log: %s\n", written.error().text().c_str());
}

auto symbols_of(const kb::model::Map& map) -> std::uint64_t {
  std::uint64_t n = 0;
  for (const auto& f : map.files) n += f.symbols.size();
  return n;
}

auto skipped_of(const kb::model::Map& map) -> Skipped {
  return {map.skipped.too_large, map.skipped.unsupported, map.skipped.parse_error};
}

// Holds its own copies of both channels for as long as it runs; those copies are what the use
// counts on the owner's side detect. The loop ends on an empty request or when the owner has let
// go of the replies, and whatever is still queued is then dropped.
void worker_loop(fs::path state_dir, std::optional<HistorySources> sources,
                 platform::channel::SharedChannel<std::optional<KbRequest>> requests,
                 platform::channel::SharedChannel<KbReply> replies) {
  BuildQueue queue;
  MapCache cache;
  for (;;) {
    if (queue.empty()) {
      // Sleeps until a request comes: the owner's going sends an empty one.
      std::optional<std::optional<KbRequest>> got;
      while (!got) got = requests->recv_for(std::chrono::hours(1));
      if (!*got) return;
      queue.push(std::move(**got));
    }
    // Takes in everything that has arrived before choosing the next job. A request sent during a
    // long build can thus replace an older one still queued, and a View can overtake the waiting
    // Builds.
    while (auto more = requests->try_recv()) {
      if (!*more) return;
      queue.push(std::move(**more));
    }
    // Holds a value here: the queue was either non-empty already or just received a request, and
    // push never shrinks it.
    auto next = queue.pop();
    KbReply reply = handle(*next, state_dir, sources, cache);
    // A count of 1 leaves just this thread's copy, so nobody could read the reply.
    if (replies.use_count() < 2) return;
    replies->send(std::move(reply));
    // Comes after the send, so that the frame it wakes finds the reply waiting.
    platform::window::wake::request();
  }
}

}  // namespace

// The reference points into the request, so it must be copied before that request is moved from,
// as KbWorker::queue does.
auto project_of(const KbRequest& request) -> const std::string& {
  return std::visit([](const auto& r) -> const std::string& { return r.project_id; }, request);
}

auto request_of(const model::Project& project, const std::vector<const model::Session*>& sessions) -> KbRequest {
  Build b{project.id, project.name, project.path.native(), {}, project.default_branch.has_value()};
  // Sessions of a project mostly share a folder: each folder once, where it
  // first comes, rather than a path per session for every project at start.
  std::unordered_set<std::string_view> listed;
  // The set's views point into the sessions' own text, not into the roots vector, whose strings
  // can move when it grows. Sessions in /a, /a and /b give the roots /a, /b.
  auto add_root = [&](const model::PathText& root) {
    if (listed.contains(root.native())) return;
    b.history.roots.push_back(root.native());
    listed.insert(root.native());
  };
  for (const model::Session* s : sessions) {
    if (s->remote) continue;
    add_root(s->cwd);
    if (s->worktree) add_root(s->worktree->path);
    // Claude conversations need no ids here, because update_history finds them by folder.
    if (s->agent == model::Agent::Codex && s->agent_session_id) b.history.codex_sessions.push_back(*s->agent_session_id);
  }
  return b;
}

void BuildQueue::push(KbRequest request) {
  for (auto& queued : items_) {
    // The replacement keeps the old one's place in line. With Build A and Build B queued, a newer
    // Build A stays first; a View of C then goes ahead of both, and a later View of D ahead of C.
    if (queued.index() == request.index() && project_of(queued) == project_of(request)) {
      queued = std::move(request);
      return;
    }
  }
  if (std::holds_alternative<View>(request)) items_.push_front(std::move(request));
  else items_.push_back(std::move(request));
}

auto BuildQueue::pop() -> std::optional<KbRequest> {
  if (items_.empty()) return std::nullopt;
  KbRequest r = std::move(items_.front());
  items_.pop_front();
  return r;
}

// Collects the complete transcript list before opening the index, so a failure while listing
// leaves the index untouched.
auto update_history(const Build& build, const fs::path& kb_dir, const HistorySources& sources)
    -> std::optional<std::string> {
  namespace ss = tarnwick_core::session_search;
  std::vector<fs::path> roots = tarnwick_core::conversations::project_roots(build.path);
  // Sessions may have run outside the project's own roots, so their folders and worktrees are
  // searched too.
  roots.insert(roots.end(), build.history.roots.begin(), build.history.roots.end());
  auto listed = tarnwick_core::conversations::list_claude_in(sources.claude_projects, roots);
  if (!listed) return fmt::format("could not list the Claude transcripts: {}", listed.error().text());
  std::vector<ss::Transcript> transcripts;
  for (const auto& c : *listed)
    transcripts.push_back({c.id, tarnwick_core::metrics::claude::transcript_path_in(sources.claude_projects, c.folder, c.id),
                           model::Agent::ClaudeCode});
  for (const auto& id : build.history.codex_sessions) {
    auto found = tarnwick_core::metrics::codex::find_rollout(sources.codex_sessions, id);
    // A Codex conversation without a rollout file is passed over; any other error ends the update.
    if (found) transcripts.push_back({id, *found, model::Agent::Codex});
    else if (found.error().kind != tarnwick_core::metrics::MetricsErrorKind::NotFound) return found.error().text();
  }
  auto index = ss::SessionIndex::open(kb_dir);
  if (!index) return index.error().text();
  auto report = index->update(transcripts);
  if (!report) return report.error().text();
  // Transcripts the index could not read do not fail the update; the log gets their number and the
  // first reason.
  if (!report->skipped.empty())
    log(applog::Level::Info, fmt::format("History index of {}: {} transcripts not read, first: {}", build.project_id,
                                         report->skipped.size(), report->skipped.front().reason));
  return std::nullopt;
}

// Reads what earlier builds stored and builds nothing itself. The first step that fails ends it,
// and its text becomes the result.
auto view_data(std::string_view project_id, const fs::path& state_dir) -> ViewResult {
  auto dir = kb::store::map_dir(state_dir, project_id);
  if (!dir) return std::unexpected(dir.error().text());
  auto loaded = kb::store::load(*dir);
  if (!loaded) return std::unexpected(loaded.error().text());
  // Loading succeeded but found no map, which is a message to show rather than a read error.
  if (!*loaded) return std::unexpected(std::string(tr("This project has no map yet.", "Este proyecto aún no tiene mapa.")));
  auto usage = kb::usage::counts(*dir);
  if (!usage) return std::unexpected(usage.error().text);
  auto docs = kb::docs::load_docs(*dir);
  if (!docs) return std::unexpected(docs.error().text());
  const kb::model::Map& map = **loaded;
  auto data = std::make_shared<ViewData>();
  data->built_at = map.built_at;
  // Missing docs are no error: the graph is then made from the map alone, with a null docs
  // pointer.
  data->graph = kb::graph::graph(map, *docs ? &**docs : nullptr, NODE_LIMIT);
  data->positions = kb::graph::layout(data->graph, LAYOUT_ROUNDS);
  data->overview = kb::overview::overview(map);
  data->usage = std::move(*usage);
  data->skipped = skipped_of(map);
  data->truncated = map.truncated;
  return std::shared_ptr<const ViewData>(std::move(data));
}

// The cache lasts for this one call, so nothing carries over to the next.
auto handle(const KbRequest& request, const fs::path& state_dir, const std::optional<HistorySources>& sources)
    -> KbReply {
  MapCache cache;
  return handle(request, state_dir, sources, cache);
}

auto handle(const KbRequest& request, const fs::path& state_dir, const std::optional<HistorySources>& sources,
            MapCache& cache) -> KbReply {
  if (const auto* v = std::get_if<View>(&request)) return ViewReply{v->project_id, view_data(v->project_id, state_dir)};
  const Build& b = std::get<Build>(request);
  // Logs the text before moving it into the reply.
  auto fail = [&](std::string text) -> KbReply {
    log(applog::Level::Error, fmt::format("Knowledge base of {}: {}", b.project_id, text));
    return Failed{b.project_id, std::move(text)};
  };
  auto dir = kb::store::map_dir(state_dir, b.project_id);
  if (!dir) return fail(dir.error().text());
  auto built_map = build_map(b.path, b.git, *dir, b.name, 0, cache);
  if (!built_map) return fail(built_map.error());
  const kb::model::Map& map = **built_map;
  // The file count is clamped, not wrapped: 5,000,000,000 files would show as 4,294,967,295
  // instead of 705,032,704.
  Built built{b.project_id, std::uint32_t(std::min<std::size_t>(map.files.size(), UINT32_MAX)), symbols_of(map),
              skipped_of(map), map.truncated};
  // The map is already built at this point, so a history failure is logged and the reply is still
  // Built.
  if (sources)
    if (auto failed = update_history(b, *dir, *sources))
      log(applog::Level::Error, fmt::format("History index of {}: {}", b.project_id, *failed));
  return built;
}

auto thread_ended_text() -> std::string {
  return std::string(tr("The knowledge base thread ended. Restart Tarnwick.",
                        "El hilo de la base de conocimiento terminó. Reinicia Tarnwick."));
}

auto KbWorker::spawn(fs::path state_dir, std::optional<HistorySources> sources)
    -> std::expected<KbWorker, platform::worker::SpawnError> {
  KbWorker w;
  // Both channels exist before the thread starts, and the closure copies them, which brings each
  // use count to 2.
  w.requests = platform::channel::make_channel<std::optional<KbRequest>>();
  w.replies = platform::channel::make_channel<KbReply>();
  auto started = platform::worker::Worker::start(
      "tarnwick-kb", [state_dir = std::move(state_dir), sources = std::move(sources), rq = w.requests,
                      rp = w.replies]() mutable { worker_loop(std::move(state_dir), std::move(sources), std::move(rq), std::move(rp)); });
  if (!started) return std::unexpected(started.error());
  w.thread_.emplace(std::move(*started));
  return w;
}

// The current thread is stopped first, while its request channel is still held here. Replacing
// that channel earlier would leave the thread without its empty request, and the join would wait
// on it forever.
KbWorker& KbWorker::operator=(KbWorker&& other) noexcept {
  if (this == &other) return *this;
  stop();
  view_project = std::move(other.view_project);
  view = std::move(other.view);
  statuses = std::move(other.statuses);
  requests = std::move(other.requests);
  replies = std::move(other.replies);
  thread_ = std::move(other.thread_);
  // A moved-from optional still counts as holding a value, so it is emptied explicitly.
  other.thread_.reset();
  return *this;
}

// The empty request must precede the join, since the thread otherwise sleeps on. Dropping the
// channel makes later requests take the ended-thread path. A second call finds both members empty
// and does nothing.
void KbWorker::stop() {
  if (requests) requests->send(std::nullopt);
  requests.reset();
  thread_.reset();  // joins
}

void KbWorker::queue(KbRequest request) {
  // Copied, because the request is moved into the channel before the status is set.
  std::string id = project_of(request);
  // The thread holds the other end while it runs; alone, nobody would answer.
  if (!requests || requests.use_count() < 2) {
    statuses[id] = BuildFailed{thread_ended_text()};
    return;
  }
  requests->send(std::optional<KbRequest>(std::move(request)));
  statuses[id] = Building{};
}

// Leaves the present view in place while the answer is on its way, so a refresh does not blank it.
// With the thread gone, the error text takes the view's place.
void KbWorker::ask_view(const std::string& project_id) {
  if (!requests || requests.use_count() < 2) {
    view = ViewResult(std::unexpected(thread_ended_text()));
    return;
  }
  requests->send(std::optional<KbRequest>(View{project_id}));
}

void KbWorker::open_view(const std::string& project_id) {
  view_project = project_id;
  // Clears the previous project's data, which must not appear under the new one.
  view.reset();
  ask_view(project_id);
}

// With no project set, a view reply still under way matches nothing in drain and is dropped.
void KbWorker::close_view() {
  view_project.reset();
  view.reset();
}

bool KbWorker::drain() {
  bool viewed = false;
  if (!replies) return false;
  while (auto reply = replies->try_recv()) {
    if (auto* b = std::get_if<Built>(&*reply)) {
      statuses[b->project_id] = Ready{b->files, b->symbols, b->skipped, b->truncated};
      // A finished build makes the open view of that project out of date, so fresh data is
      // requested; the old data stays until it comes.
      if (view_project == b->project_id) ask_view(b->project_id);
    } else if (auto* f = std::get_if<Failed>(&*reply)) {
      statuses[f->project_id] = BuildFailed{std::move(f->text)};
    } else {
      auto& v = std::get<ViewReply>(*reply);
      // Opening A and then B before A's answer arrives makes that answer stale, so it is skipped.
      if (view_project != v.project_id) continue;
      view = std::move(v.data);
      viewed = true;
    }
  }
  return viewed;
}

auto pending_memory(const fs::path& state_dir) -> std::expected<std::vector<kb::memory::Entry>, std::string> {
  auto got = kb::memory::pending(kb::memory::global_dir(state_dir));
  if (!got) return std::unexpected(got.error().message());
  return std::move(*got);
}

// Searches the whole pending list for the id. A list that cannot be read returns its own error,
// distinct from the one for an id that is not waiting.
auto find_pending(const fs::path& state_dir, std::string_view id) -> std::expected<kb::memory::Entry, std::string> {
  auto all = pending_memory(state_dir);
  if (!all) return std::unexpected(all.error());
  for (auto& e : *all)
    if (e.id == id) return std::move(e);
  return std::unexpected(fmt::format("the fact {} does not wait for approval", id));
}

// The project id matters only when global is false. The id is not looked up first, so success
// means the delete line was appended, not that such a fact existed.
auto delete_memory(const fs::path& state_dir, std::string_view project_id, bool global, std::string_view id,
                   std::int64_t at) -> std::expected<void, std::string> {
  fs::path dir;
  if (global) {
    dir = kb::memory::global_dir(state_dir);
  } else {
    auto d = kb::store::map_dir(state_dir, project_id);
    if (!d) return std::unexpected(d.error().text());
    dir = *d;
  }
  auto appended = kb::memory::append(dir, kb::memory::Delete{std::string(id), at});
  if (!appended) return std::unexpected(appended.error().message());
  return {};
}

}  // namespace tarnwick::kb_worker
