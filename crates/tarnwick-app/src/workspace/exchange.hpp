#pragma once
// The frame's trade with a long-lived worker: one request at a time, sent
// only while none is pending and at most once per cadence, and one reply
// taken per frame without waiting. Also the records the status, titles and
// cloud status workers trade.

#include <atomic>
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <platform/channel.hpp>
#include <platform/window/task.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/status/status.hpp>
#include <tarnwick_app/status/titles.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/cloud.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::app {

/// Both ends of a worker's two channels. The worker marks itself gone when
/// its thread ends; it ends once nothing but itself holds the link.
template <typename Request, typename Reply>
struct WorkerLink {
  platform::channel::Channel<Request> requests;
  platform::channel::Channel<Reply> replies;
  std::atomic<bool> worker_alive{true};
};

/// What one look at a worker's reply channel found.
enum class Heard { Nothing, Reply, Gone };

/// The frame's end of a worker: its link, when the last request went out
/// (none before the first, or when a request is to go out at once) and
/// whether its reply is still awaited.
template <typename Request, typename Reply>
struct Exchange {
  using Link = WorkerLink<Request, Reply>;
  std::shared_ptr<Link> link;
  std::optional<std::chrono::steady_clock::time_point> last_request;
  bool pending = false;
  std::optional<std::string> failure;  ///< the worker's last failure text, logged once per change
  std::optional<std::chrono::steady_clock::time_point> restarted_at;  ///< when its thread was last started again

  /// Takes at most one reply without waiting (clearing `pending`); Gone when
  /// the worker has ended with nothing left to take.
  Heard receive(std::optional<Reply>& reply) {
    if (!link) return Heard::Gone;
    if ((reply = link->replies.try_recv())) {
      pending = false;
      return Heard::Reply;
    }
    if (link->worker_alive.load(std::memory_order_acquire)) return Heard::Nothing;
    if ((reply = link->replies.try_recv())) {  // sent just before it ended
      pending = false;
      return Heard::Reply;
    }
    return Heard::Gone;
  }

  /// True when a request may go out now: none pending and `every` has passed
  /// since the last one (a clock that went backwards counts as no time).
  bool due(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration every) const {
    if (pending) return false;
    return !last_request || (now >= *last_request && now - *last_request >= every);
  }

  /// Sends a request to an idle worker; false (nothing sent) when it is gone.
  bool send(Request request, std::chrono::steady_clock::time_point now) {
    if (!link || !link->worker_alive.load(std::memory_order_acquire)) return false;
    link->requests.send(std::move(request));
    pending = true;
    last_request = now;
    return true;
  }

  /// The wait before the next request falls due: none while one is overdue
  /// or pending without a known send time; the whole cadence after the clock went back.
  std::chrono::milliseconds wait(std::chrono::steady_clock::time_point now,
                                 std::chrono::steady_clock::duration every) const {
    if (!last_request) return std::chrono::milliseconds(0);
    auto left = now < *last_request ? every : every - (now - *last_request);  // a clock gone back counts as no time
    return left > left.zero() ? std::chrono::ceil<std::chrono::milliseconds>(left) : std::chrono::milliseconds(0);
  }
};

/// A session's life as the status worker reports it.
enum class Status { Active, Resumable, Stopped };

/// How often the frame asks the status thread about the local sessions.
inline constexpr std::chrono::seconds STATUS_CADENCE{2};

/// When a worker whose next request falls due after `wait` should be woken
/// for: the first frame of the status exchange's cadence (every `cadence`
/// after its last request) at or after that time, so that the slower
/// cadences of an idle window share its frames instead of adding their own.
/// `wait` itself while the status exchange has no cadence (nothing sent yet).
template <typename Status>
std::chrono::milliseconds on_status_tick(const Status& status, std::chrono::steady_clock::time_point now,
                                         std::chrono::milliseconds wait, std::chrono::steady_clock::duration cadence) {
  if (!status.last_request || *status.last_request > now || cadence <= cadence.zero()) return wait;
  auto tick = *status.last_request + cadence;
  if (tick < now + wait) tick += ((now + wait - tick) + cadence - std::chrono::nanoseconds(1)) / cadence * cadence;
  return std::chrono::ceil<std::chrono::milliseconds>(tick - now);
}

/// One local session for the status worker to look at.
using StatusRequest = status::StatusRequest;
/// One status pass's answer: the whole report for a new batch, and what
/// changed since the last pass for a repeated one.
struct StatusUpdate {
  std::variant<status::StatusReport, status::StatusDelta> body;
  StatusUpdate(status::StatusReport report = {}) : body(std::move(report)) {}
  StatusUpdate(status::StatusDelta delta) : body(std::move(delta)) {}
  bool operator==(const StatusUpdate&) const = default;
};
/// One status pass's answer, or the worker's failure text.
using StatusReply = std::expected<StatusUpdate, std::string>;
using StatusExchange = Exchange<status::StatusBatch, StatusReply>;

/// One session whose agent keeps a title of its own.
using TitleRequest = titles::TitleRequest;
/// Session id -> the agent's own title.
using TitleMap = std::map<std::string, std::string>;
/// The sessions to read titles for; the frame keeps the list and hands the
/// worker the same one while the store's content stands.
using TitleRequests = std::shared_ptr<const std::vector<TitleRequest>>;
using TitleExchange = Exchange<TitleRequests, TitleMap>;

/// The cloud sessions to check, with the worker's own copies of what a check
/// reads: a store holding those sessions and the settings (no projects, no
/// other session).
struct CloudStatusRequest {
  tarnwick_core::store::Store store;
  std::optional<tarnwick_core::session::SessionEnv> env;
  std::vector<std::string> ids;  ///< in store order
};
/// One cloud session as its host reports it.
struct CloudSnapshot {
  Status status = Status::Stopped;
  std::optional<tarnwick_core::agent_state::AgentState> agent_state;
  std::optional<std::string> text;  ///< kept for the views as it came: why the work was not read
  std::optional<tarnwick_core::session::cloud::RemoteWork> work;  ///< the work on the host, once read
  bool operator==(const CloudSnapshot&) const = default;
};
/// Session id -> its snapshot or the check's failure text.
using CloudStatusReply = std::map<std::string, std::expected<CloudSnapshot, std::string>>;
using CloudStatusExchange = Exchange<CloudStatusRequest, CloudStatusReply>;

/// A worker's loop: each request gets `answer`'s reply at once, sent with
/// `wake::send_reply` (only a changed reply wakes the frame), until nothing
/// else holds the link. The worker's own state lives in `answer`.
template <typename Link, typename Answer>
void serve(std::shared_ptr<Link> link, Answer answer) {
  using Reply = typename decltype(link->replies.try_recv())::value_type;
  std::optional<Reply> last_sent;
  while (link.use_count() > 1) {
    if (auto request = link->requests.recv_for(std::chrono::milliseconds(200))) {
      platform::window::wake::send_reply(link->replies, Reply(answer(std::move(*request))), last_sent);
    }
  }
  link->worker_alive.store(false, std::memory_order_release);
}

/// Starts a worker on a thread named `name` that serves each request with
/// `answer`, and returns its link.
template <typename Link, typename Answer>
std::expected<std::shared_ptr<Link>, platform::window::task::SpawnError> start_worker(const char* name,
                                                                                        std::size_t stack_bytes,
                                                                                        Answer answer) {
  auto link = std::make_shared<Link>();
  auto started = platform::window::task::Worker::start(
      name, [held = link, answer = std::move(answer)]() mutable { serve(std::move(held), std::move(answer)); },
      {.stack_bytes = stack_bytes});
  if (!started) return std::unexpected(started.error());
  started->let_go();
  return link;
}

}  // namespace tarnwick::app
