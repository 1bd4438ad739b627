#pragma once
// Starting one of the metrics panel's lanes: a worker thread that answers
// each request with `answer`, linked to the frame's exchange.

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <platform/lang.hpp>

#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/panels/absent.hpp>

namespace tarnwick::metrics_lanes {

/// The text of a lane's work that failed with `what`.
inline std::string failure_text(std::string_view what) { return metrics_panel::one_line(metrics_panel::failed_work(what)); }

/// Starts the lane's thread, named `name`, and gives `exchange` its end;
/// the link returned keeps the thread alive. A failure inside `answer` (an
/// exception of a library too) is answered with the lane's `failed` reply
/// for the request (given the `Absent` of the failure), so the thread goes on.
template <typename Exchange, typename Answer>
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes, Answer answer) {
  using Link = typename Exchange::Link;
  using Request = typename decltype(std::declval<Link&>().requests.try_recv())::value_type;
  auto guarded = [answer = std::move(answer)](Request request) mutable {
    Request kept = request;
    try {
      return answer(std::move(request));
    } catch (const std::exception& e) {
      return failed(kept, metrics_panel::failed_work(e.what()));
    } catch (...) {
      return failed(kept, metrics_panel::failed_work("unknown error"));
    }
  };
  auto link = app::start_worker<Link>(name, stack_bytes, std::move(guarded));
  if (!link) return std::unexpected(link.error());
  exchange.link = *link;
  return std::shared_ptr<void>(std::move(*link));
}

}  // namespace tarnwick::metrics_lanes
