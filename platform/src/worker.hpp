#pragma once
// Named threads: the one way a thread is started, in either program and in
// every library. A `Worker` is joined when its owner goes, or handed to the
// program's end with `let_go` (joined there, after it has ended); only a
// thread that serves the whole life of the process is `detach`ed. Starting
// one never throws, a refused thread is an error value.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::worker {

/// The thread could not be created; carries the operating system's error.
struct SpawnError {
  int code = 0;  ///< errno value
  /// The operating system's text, e.g. "Resource temporarily unavailable".
  std::string text() const;
  bool operator==(const SpawnError&) const = default;
};

/// How a worker's thread is made.
struct WorkerOptions {
  std::size_t stack_bytes = 0;  ///< 0: the system's default stack size
  /// Added to the thread's nice value (up to 19): a worker whose work may
  /// wait while the frame thread draws, so that on a busy or single CPU the
  /// frame takes the processor from it at once. 0: the creator's priority.
  int nice = 0;
};

/// `name` cut to the 15 bytes Linux keeps of a thread's name, never inside a
/// UTF-8 sequence.
std::string short_name(std::string name);

/// One named thread running one body. The owner joins it (the destructor
/// does), or hands it over with `let_go`. Move-only.
class Worker {
 public:
  /// Starts `body` on a new thread named `name`, cut to what the system
  /// keeps. Runs nothing and fails with errno when the thread cannot start.
  static std::expected<Worker, SpawnError> start(std::string_view name, std::move_only_function<void()> body,
                                                 WorkerOptions options = {});

  Worker(Worker&& other) noexcept
      : thread_(other.thread_), tail_(std::move(other.tail_)), joinable_(std::exchange(other.joinable_, false)) {}
  Worker& operator=(Worker&& other) noexcept;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { join(); }

  /// Blocks until the body has run (at once when it has, or after
  /// `let_go` or `detach`).
  void join();
  /// Lets the thread run on without this owner: it is joined once it has
  /// ended, by a later `let_go` or by `await_let_go` at the program's end,
  /// so it cannot outlive the process's own end unnoticed.
  void let_go();
  /// Lets the thread end on its own, never joined: only for a thread that
  /// serves the whole life of the process (a listening socket, a bus loop).
  void detach();

  /// Whether the thread lives (started and not yet joined or handed over).
  bool joinable() const { return joinable_; }

  struct Tail;  ///< what the thread's end marks, shared with the ledger

 private:
  Worker(pthread_t thread, std::shared_ptr<Tail> tail) : thread_(thread), tail_(std::move(tail)), joinable_(true) {}
  pthread_t thread_{};
  std::shared_ptr<Tail> tail_;
  bool joinable_ = false;
};

/// A thread its owner ends: the owner's end (or `stop`) raises the flag the
/// body reads between its steps, runs the wake-up given at the start (to cut
/// short a wait of the body's, e.g. by sending on the channel it waits on),
/// then joins the thread. Move-only; an empty one owns nothing.
class Owned {
 public:
  using Body = std::move_only_function<void(const std::atomic<bool>& stopping)>;

  /// Starts `body` on a thread named `name`; fails with errno as `Worker::start` does.
  static std::expected<Owned, SpawnError> start(std::string_view name, Body body,
                                                std::move_only_function<void()> wake = {}, WorkerOptions options = {});

  Owned() = default;
  Owned(Owned&&) noexcept = default;
  Owned& operator=(Owned&& other) noexcept;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { stop(); }

  /// Raises the flag, wakes the body and waits for it to end.
  void stop();
  /// Whether a thread is owned (started and not yet stopped).
  bool running() const { return worker_ && worker_->joinable(); }

 private:
  struct State {
    std::atomic<bool> stopping{false};
    std::move_only_function<void()> wake;
  };
  std::unique_ptr<State> state_;  // where the body reads the flag; never moves
  std::optional<Worker> worker_;
};

/// Waits at most `limit` for every thread handed over with `Worker::let_go`
/// to end and joins those that have; returns how many still run (0: all
/// ended). Each program calls it once its owners have gone, before its
/// statics go.
std::size_t await_let_go(std::chrono::milliseconds limit);

/// A job a `WorkerGroup` did not start, handed back to its caller unrun.
struct NotStarted {
  SpawnError error;  ///< ECANCELED when the group is stopping
  std::move_only_function<void()> job;
};

/// The threads one owner starts for its jobs and keeps: each job on its own
/// named thread; one that has ended is joined when the next job starts or at
/// a wait. The owner's end (or `stop_and_join`) raises the stop flag long
/// jobs read between their steps and joins every thread, so no job runs on
/// after what it works on has gone. A job's captures are released on its
/// thread before it counts as ended.
class WorkerGroup {
 public:
  WorkerGroup() = default;
  ~WorkerGroup() { stop_and_join(); }
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  /// Starts `job` on a new thread named `name`. Hands it back unrun when the
  /// group is stopping or the system refuses the thread.
  std::expected<void, NotStarted> run(std::string_view name, std::move_only_function<void()> job);
  /// As `run`, but a job the system refuses a thread runs here, at once;
  /// once the group is stopping, nothing runs.
  void run_or_here(std::string_view name, std::move_only_function<void()> job);
  /// Raised by `stop_and_join`, for long jobs to end at their next step.
  const std::atomic<bool>& stopping() const { return stop_; }
  /// Waits at most `limit` for the jobs under way to end and joins the ended
  /// ones; whether every job had ended.
  bool wait_for(std::chrono::milliseconds limit);
  /// Waits for every job under way and joins it; the group takes more.
  void wait();
  /// Raises the stop flag and joins every thread; later jobs are refused.
  void stop_and_join();
  /// The jobs under way.
  std::size_t running() const;

 private:
  struct Slot;
  struct Running {
    Worker worker;
    std::shared_ptr<Slot> slot;
  };
  // Takes out the threads whose job has ended, to be joined outside the lock.
  std::vector<Running> take_ended();

  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::condition_variable ended_;
  std::vector<Running> running_;
};

}  // namespace platform::worker
