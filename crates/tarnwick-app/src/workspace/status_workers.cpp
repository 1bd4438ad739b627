#include <tarnwick_app/workspace/status_workers.hpp>

#include <tarnwick_core/session/cloud_status.hpp>

#include <chrono>
#include <optional>
#include <utility>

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
  started->detach();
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
  std::vector<StatusRequest> batch{};
  std::optional<status::StatusReport> last{};

  StatusReply operator()(status::StatusBatch next) {
    if (!next.repeat || !last) {
      if (!next.repeat) batch = std::move(next.requests);
      last = status::check(reader, changes, logged, batch);
      return StatusUpdate(*last);
    }
    status::StatusReport report = status::check(reader, changes, logged, batch);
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
                       [reader = titles::TitleReader::from_env()](std::vector<TitleRequest> batch) mutable {
                         return reader.answer(batch);
                       });
}

CloudStatusReply cloud_pass(const CloudStatusRequest& request) {
  namespace cloud = tarnwick_core::session::cloud;
  CloudStatusReply reply;
  for (const std::string& id : request.ids) {
    if (!request.env) {
      reply.insert_or_assign(id, std::unexpected(tarnwick_core::session::SessionError::of(
                                                     tarnwick_core::session::SessionErrorKind::NoHomeDir)
                                                     .text()));
      continue;
    }
    auto read = cloud::cloud_status(request.store, *request.env, id);
    if (!read) {
      reply.insert_or_assign(id, std::unexpected(read.error().text()));
      continue;
    }
    CloudSnapshot snapshot;
    snapshot.status = read->alive ? Status::Active : read->resumable ? Status::Resumable : Status::Stopped;
    snapshot.agent_state = read->alive ? read->agent : std::nullopt;
    if (read->work) snapshot.work = *read->work;
    else snapshot.text = read->work.error();
    reply.insert_or_assign(id, std::move(snapshot));
  }
  return reply;
}

std::expected<std::shared_ptr<void>, SpawnError> start_cloud_worker(CloudStatusExchange& exchange, const char* name,
                                                                    std::size_t stack_bytes) {
  return start_serving(exchange, name, stack_bytes, [](CloudStatusRequest request) { return cloud_pass(request); });
}

}  // namespace tarnwick::app
