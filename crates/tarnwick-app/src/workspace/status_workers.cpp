#include <tarnwick_app/workspace/status_workers.hpp>

#include <tarnwick_core/session/cloud_status.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include <platform/worker.hpp>
#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/status/status.hpp>
#include <tarnwick_app/status/titles.hpp>

namespace tarnwick::app {

namespace {

using SpawnError = platform::window::task::SpawnError;

template <typename E, typename Answer>
std::expected<std::shared_ptr<void>, SpawnError> start_serving(E& exchange, const char* name, std::size_t stack_bytes,
                                                               Answer answer) {
  auto link = std::make_shared<typename E::Link>();
  auto started = platform::window::task::Worker::start(
      name, [held = link, answer = std::move(answer)]() mutable { serve(std::move(held), std::move(answer)); },
      {.stack_bytes = stack_bytes});
  if (!started) return std::unexpected(started.error());
  started->let_go();
  exchange.link = link;
  return std::shared_ptr<void>(std::move(link));
}

// The status thread's memory: its reader's caches, the branch comparisons,
// the failures of the last pass, and the last batch with its report. A new
// batch is answered with its whole report, a repeated one with what changed
// since the last pass, so that the frame's work follows the changes.
struct StatusWorker {
  status::AgentReader reader;
  status::ChangeWatch changes;
  status::LoggedFailures logged;
  status::SharedRequests batch{};  ///< the frame's own list, shared
  std::optional<status::StatusReport> last{};

  StatusReply operator()(status::StatusBatch next) {
    if (!next.repeat) batch = std::move(next.requests);
    static const std::vector<StatusRequest> NONE;
    const std::vector<StatusRequest>& requests = batch ? *batch : NONE;
    if (!next.repeat || !last) {
      last = status::check(reader, changes, logged, requests);
      return StatusUpdate(*last);
    }
    status::StatusReport report = status::check(reader, changes, logged, requests);
    status::StatusDelta delta = status::diff(*last, report);
    last = std::move(report);
    return StatusUpdate(std::move(delta));
  }
};

}  // namespace

std::expected<std::shared_ptr<void>, SpawnError> start_status_worker(StatusExchange& exchange,
                                                                     std::filesystem::path hook_dir,
                                                                     std::size_t stack_bytes) {
  StatusWorker worker{status::AgentReader(status::sources_from_env(std::move(hook_dir))), {}, {}};
  return start_serving(exchange, "tarnwick-status", stack_bytes, std::move(worker));
}

std::expected<std::shared_ptr<void>, SpawnError> start_titles_worker(TitleExchange& exchange, std::size_t stack_bytes) {
  return start_serving(exchange, "tarnwick-titles", stack_bytes,
                       [reader = titles::TitleReader::from_env()](TitleRequests batch) mutable {
                         static const std::vector<TitleRequest> NONE;
                         return reader.answer(batch ? *batch : NONE);
                       });
}

namespace {

std::expected<CloudSnapshot, std::string> cloud_read(const CloudStatusRequest& request, const std::string& id) {
  namespace cloud = tarnwick_core::session::cloud;
  if (!request.env)
    return std::unexpected(
        tarnwick_core::session::SessionError::of(tarnwick_core::session::SessionErrorKind::NoHomeDir).text());
  auto read = cloud::cloud_status(request.store, *request.env, id);
  if (!read) return std::unexpected(read.error().text());
  CloudSnapshot snapshot;
  snapshot.status = read->alive ? Status::Active : read->resumable ? Status::Resumable : Status::Stopped;
  snapshot.agent_state = read->alive ? read->agent : std::nullopt;
  if (read->work) snapshot.work = *read->work;
  else snapshot.text = read->work.error();
  return snapshot;
}

}  // namespace

CloudStatusReply cloud_pass(const CloudStatusRequest& request) {
  // Each session costs a few ssh round trips over its host's shared
  // connection, which carries several at once: the first session is read
  // alone (it may be the one that opens the connection), the others on up
  // to four threads.
  std::vector<std::optional<std::expected<CloudSnapshot, std::string>>> reads(request.ids.size());
  std::atomic<std::size_t> next{1};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < request.ids.size();) reads[i] = cloud_read(request, request.ids[i]);
  };
  if (!request.ids.empty()) reads[0] = cloud_read(request, request.ids[0]);
  {
    std::vector<platform::worker::Worker> helpers;
    const std::size_t rest = request.ids.size() > 1 ? request.ids.size() - 1 : 0;
    for (std::size_t k = 1; k < std::min<std::size_t>(4, rest); ++k)
      if (auto w = platform::worker::Worker::start("tarnwick-cloud-" + std::to_string(k), work)) helpers.push_back(std::move(*w));
    work();
  }
  CloudStatusReply reply;
  for (std::size_t i = 0; i < request.ids.size(); ++i) reply.insert_or_assign(request.ids[i], std::move(*reads[i]));
  return reply;
}

std::expected<std::shared_ptr<void>, SpawnError> start_cloud_worker(CloudStatusExchange& exchange, const char* name,
                                                                    std::size_t stack_bytes) {
  return start_serving(exchange, name, stack_bytes, [](CloudStatusRequest request) { return cloud_pass(request); });
}

}  // namespace tarnwick::app
