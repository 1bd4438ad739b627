#pragma once
// Starting one of the metrics panel's lanes: a worker thread that answers
// each request with `answer`, linked to the frame's exchange.

#include <expected>
#include <memory>
#include <utility>

#include <tarnwick_app/workspace/exchange.hpp>

namespace tarnwick::metrics_lanes {

/// Starts the lane's thread, named `name`, and gives `exchange` its end;
/// the link returned keeps the thread alive.
template <typename Exchange, typename Answer>
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes, Answer answer) {
  auto link = app::start_worker<typename Exchange::Link>(name, stack_bytes, std::move(answer));
  if (!link) return std::unexpected(link.error());
  exchange.link = *link;
  return std::shared_ptr<void>(std::move(*link));
}

}  // namespace tarnwick::metrics_lanes
