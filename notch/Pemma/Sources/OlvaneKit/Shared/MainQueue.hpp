#pragma once
// Pemma's main actor: one queue of closures posted from any thread and of
// delayed steps scheduled on the main thread, drained by the program's loop.
// The loop sleeps until input arrives, a closure is posted (which wakes it) or
// the next delayed step is due. Time comes from an injected clock, so tests
// drive the timers without waiting.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <platform/worker.hpp>

namespace pemma {

/// Seconds on a monotonic clock.
using Clock = std::function<double()>;

/// The steady clock of the process, in seconds.
double steadySeconds();

/// One scheduled step. Its holder (a timer slot) keeps it after it ran; a
/// cancelled step never runs.
class DelayedStep {
 public:
  explicit DelayedStep(std::function<void()> body) : body_(std::move(body)) {}
  /// Stops the step from running; nothing when it already ran.
  void cancel() { body_ = nullptr; cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }
  bool hasRun() const { return ran_; }
  /// When it runs, in seconds of the queue's clock.
  double due() const { return due_; }

 private:
  friend class MainQueue;
  std::function<void()> body_;
  bool cancelled_ = false;
  bool ran_ = false;
  double due_ = 0;
};

class MainQueue {
 public:
  explicit MainQueue(Clock clock = steadySeconds) : clock_(std::move(clock)) {}
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  /// The process's queue, drained by the `pemma` loop.
  static MainQueue& main();

  /// Queues `fn` to run on the main thread (any thread) and wakes the loop.
  void post(std::function<void()> fn);

  /// Schedules `fn` to run `seconds` from now (main thread only). The step
  /// can be cancelled through the returned handle.
  std::shared_ptr<DelayedStep> after(double seconds, std::function<void()> fn);

  /// Runs every closure posted so far, in order, then every delayed step
  /// that is due, earliest first (main thread). Returns how many ran.
  int runReady();

  /// Seconds until the next live delayed step (0 when one is due); nothing
  /// when none waits.
  std::optional<double> secondsUntilNextStep() const;

  /// True while posted closures wait.
  bool hasPosted() const;

  /// What wakes the loop when a closure is posted (null: nothing).
  void setWake(void (*wake)()) { wake_ = wake; }

  /// Runs `work` on a named thread the queue keeps, and queues what it
  /// returns (when anything) to run on the main thread. Nothing runs when
  /// the system refuses the thread or the queue takes no more work (ECANCELED).
  std::expected<void, platform::worker::SpawnError> offMain(std::string_view name,
                                                            std::function<std::function<void()>()> work);
  /// Raised by `stopWork`, for long work to let go at its next step.
  const std::atomic<bool>& stoppingWork() const { return work_.stopping(); }
  /// Takes no more work and waits for the threads under way (the program's
  /// end, before what their results reach goes; the queue's own end too).
  void stopWork() { work_.stop_and_join(); }

  double now() const { return clock_(); }

 private:
  struct Pending {
    double due = 0;
    std::uint64_t order = 0;
    std::shared_ptr<DelayedStep> step;
  };
  Clock clock_;
  mutable std::mutex lock_;  ///< guards `posted_` only
  std::vector<std::function<void()>> posted_;
  std::vector<Pending> timers_;  ///< main thread only; a min-heap on (due, order)
  std::uint64_t nextOrder_ = 0;
  void (*wake_)() = nullptr;
  platform::worker::WorkerGroup work_;  ///< last: joined before what it posts to goes
};

}  // namespace pemma
