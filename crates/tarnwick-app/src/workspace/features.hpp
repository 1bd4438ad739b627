#pragma once
// The chat view's background reads as the frame sees them: the lanes of
// reads kept per session and the interface through which the frame has them
// collected (with a test double; none is set until the chat view provides
// one). The cloud jobs' records come with it (cloud/cloud_state.hpp).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/cloud/cloud_state.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::app {

class Workspace;

/// One lane of background reads kept per session: the reads in flight and
/// each session's last result with the moment it came.
template <typename T>
struct ReadLane {
  std::map<std::string, platform::window::task::Task<T>> in_flight;
  std::map<std::string, std::pair<T, std::chrono::steady_clock::time_point>> results;
  std::function<T(std::string)> failure;  ///< the lane's result for a failure text

  /// Polls each read in flight once; a finished one leaves `in_flight` and
  /// its result (the failure of a read that ended without one) is kept with `now`.
  void collect(std::chrono::steady_clock::time_point now) {
    for (auto it = in_flight.begin(); it != in_flight.end();) {
      auto polled = it->second.poll();
      if (!polled) {
        ++it;
        continue;
      }
      const std::string id = it->first;
      it = in_flight.erase(it);
      results.insert_or_assign(id, std::pair{*polled ? std::move(**polled) : failure(polled->error().text()), now});
    }
  }
};

/// The chat view's background reads (the conversation's turns, the plan, the
/// preview ports, the pending permission request), taken in that order.
struct ChatReads {
  virtual ~ChatReads() = default;
  /// Collects every lane's finished reads, in lane order.
  virtual void collect(std::chrono::steady_clock::time_point now) = 0;
  /// Draws the chat of a guided session into the rest of the current
  /// window, asking for the reads it needs; false when nothing was drawn.
  virtual bool show(Workspace&, const tarnwick_core::model::Session&) { return false; }
};

}  // namespace tarnwick::app
