#include <tarnwick_app/workspace/status_workers.hpp>

#include <chrono>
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

// The status thread's memory: its reader's caches, the branch comparisons
// and the failures of the last pass.
struct StatusWorker {
  status::AgentReader reader;
  status::ChangeWatch changes;
  status::LoggedFailures logged;

  StatusReply operator()(std::vector<StatusRequest> batch) {
    return status::check(reader, changes, logged, std::move(batch));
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

}  // namespace tarnwick::app
