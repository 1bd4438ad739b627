#pragma once
// One piece of slow work for the window: it runs once on its own detached
// thread "tarnwick-<label>", sends its single value over a channel and wakes
// the frame loop; the owner polls once per frame and never blocks.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <platform/channel.hpp>

namespace tarnwick::task {

/// The function that wakes the frame loop after a job has delivered. The
/// window installs glfwPostEmptyEvent; without one, nothing is woken.
using WakeFn = void (*)();

/// Installs the wake-up that every job calls when it ends (any thread).
void set_wake(WakeFn wake);

/// The thread could not be created; carries the operating system's error.
struct SpawnError {
  int code = 0;  ///< errno value
  /// The operating system's text, e.g. "Resource temporarily unavailable".
  std::string text() const;
  bool operator==(const SpawnError&) const = default;
};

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
/// Starts `body` on a detached thread with the default stack size, named
/// after `label`. Runs nothing and fails with errno when the thread cannot start.
std::expected<void, SpawnError> start_detached(std::string_view label, std::move_only_function<void()> body);
/// Calls the installed wake-up, if any.
void wake();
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
  /// refuses the thread; the job is then dropped unrun.
  template <typename F>
  static std::expected<Task, SpawnError> spawn(std::string_view label, F job) {
    auto link = std::make_shared<detail::Link<T>>();
    std::string name(label);
    auto body = [link, job = std::move(job), name]() mutable {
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
      detail::wake();
    };
    auto started = detail::start_detached(label, std::move(body));
    if (!started) return std::unexpected(started.error());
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
  explicit Task(std::shared_ptr<detail::Link<T>> link) : link_(std::move(link)) {}
  std::shared_ptr<detail::Link<T>> link_;
};

}  // namespace tarnwick::task
