#pragma once
// Background work for the window: the job (`Task`) that runs on a named
// worker, sends its single value over a channel and wakes the frame loop,
// which polls once per frame and never blocks. A `Lane` is one long-lived
// worker that runs such jobs one at a time, in the order they were given.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <platform/channel.hpp>
#include <platform/worker.hpp>
#include <platform/window/wake.hpp>

namespace platform::window::task {

using platform::worker::SpawnError;
using platform::worker::Worker;
using platform::worker::WorkerOptions;

/// The job ended without sending its value (it threw, or was otherwise cut short).
struct NoResult {
  std::string message;  ///< in the interface language at the time of the poll
  const std::string& text() const { return message; }
  bool operator==(const NoResult&) const = default;
};

/// "The background job ended without a result." in the current language.
std::string no_result_text();

/// The thread name for a job label: "tarnwick-<label>", cut to what the
/// system keeps (15 bytes).
std::string thread_name(std::string_view label);

namespace detail {
/// Swallows what a job threw, leaving a line on standard error.
void report_abort(std::string_view label);

template <typename T>
struct Link {
  platform::channel::Channel<T> channel;
  std::atomic<bool> sender_alive{true};
};
}  // namespace detail

/// A running or finished job whose value is a `T`.
template <typename T>
class Task {
 public:
  /// What one poll found: nothing yet (nullopt), the job's value, or NoResult.
  using Polled = std::optional<std::expected<T, NoResult>>;

  /// Starts `job` (called once, returns a T) on a thread named
  /// "tarnwick-<label>" and returns at once. Fails only when the system
  /// refuses the thread; the job is then dropped unrun. The thread is
  /// handed over with `Worker::let_go`: dropping the task lets the job run
  /// to its end, and the program's end (`await_let_go`) joins it.
  template <typename F>
  static std::expected<Task, SpawnError> spawn(std::string_view label, F job) {
    return spawn_named(thread_name(label), std::move(job));
  }

  /// The same on a thread whose name is exactly `name` (cut to 15 bytes),
  /// for jobs whose subsystem names its threads without the prefix.
  template <typename F>
  static std::expected<Task, SpawnError> spawn_named(std::string_view name_in, F job) {
    auto link = std::make_shared<detail::Link<T>>();
    auto started = Worker::start(worker::short_name(std::string(name_in)), body(link, std::string(name_in), std::move(job)));
    if (!started) return std::unexpected(started.error());
    started->let_go();  // joined at the program's end once it is over
    return Task(std::move(link));
  }

  /// Never blocks. Nothing while the job runs; its value once; NoResult when
  /// nothing is waiting and the job's thread is gone (also on every poll after
  /// the value was taken).
  Polled poll() const {
    if (auto value = link_->channel.try_recv()) return std::expected<T, NoResult>(std::move(*value));
    if (link_->sender_alive.load(std::memory_order_acquire)) return std::nullopt;
    // The value may have arrived between the two looks.
    if (auto value = link_->channel.try_recv()) return std::expected<T, NoResult>(std::move(*value));
    return std::expected<T, NoResult>(std::unexpected(NoResult{no_result_text()}));
  }

 private:
  friend class Lane;
  explicit Task(std::shared_ptr<detail::Link<T>> link) : link_(std::move(link)) {}

  /// What the worker runs for `job`: its value sent, or what it threw
  /// reported, then the frame woken.
  template <typename F>
  static auto body(std::shared_ptr<detail::Link<T>> link, std::string name, F job) {
    return [link = std::move(link), job = std::move(job), name = std::move(name)]() mutable {
      {
        // The sending end: gone once the job is over, whether or not it sent,
        // and before the wake-up, so the woken frame sees the final state.
        struct Sender {
          detail::Link<T>& l;
          ~Sender() { l.sender_alive.store(false, std::memory_order_release); }
        } sender{*link};
        try {
          link->channel.send(job());
        } catch (...) {
          detail::report_abort(name);
        }
      }
      wake::request();
    };
  }

  std::shared_ptr<detail::Link<T>> link_;
};

/// One long-lived named thread that runs the jobs given to it one at a time,
/// in the order they came; each answers through its own `Task`. Dropping the
/// lane closes it: the thread runs the jobs already given, then ends on its
/// own (its owner does not wait for it, so a job that hangs holds up nobody
/// else; the program's end joins it, as it joins a `Task`'s thread).
class Lane {
 public:
  /// Starts the lane's thread under `name` (cut to 15 bytes); fails only
  /// when the system refuses the thread.
  static std::expected<Lane, SpawnError> start(std::string_view name);

  Lane(Lane&&) noexcept = default;
  Lane& operator=(Lane&& other) noexcept {
    close();
    queue_ = std::move(other.queue_);
    name_ = std::move(other.name_);
    return *this;
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  ~Lane() { close(); }

  /// Queues `job` (called once on the lane's thread, returns a T) behind the
  /// jobs given before it.
  template <typename T, typename F>
  Task<T> run(F job) {
    auto link = std::make_shared<detail::Link<T>>();
    push(Task<T>::body(link, name_, std::move(job)));
    return Task<T>(std::move(link));
  }

  /// The jobs given and not yet finished, the running one included.
  std::size_t pending() const;

 private:
  struct Queue {
    mutable std::mutex lock;
    std::condition_variable more;
    std::deque<std::move_only_function<void()>> jobs;
    bool running = false;  ///< a job taken from `jobs` is being run
    bool open = true;
  };
  Lane(std::shared_ptr<Queue> queue, std::string name) : queue_(std::move(queue)), name_(std::move(name)) {}
  void push(std::move_only_function<void()> job);
  void close();

  std::shared_ptr<Queue> queue_;
  std::string name_;
};

}  // namespace platform::window::task
