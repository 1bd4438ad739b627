#pragma once
// Named threads: the one way a thread is started, in either program and in
// every library. A `Worker` is joined when its owner goes (or let go with
// `detach`); starting one never throws, a refused thread is an error value.

#include <pthread.h>

#include <cstddef>
#include <expected>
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
};

/// `name` cut to the 15 bytes Linux keeps of a thread's name, never inside a
/// UTF-8 sequence.
std::string short_name(std::string name);

/// One named thread running one body. The owner joins it (the destructor
/// does) or lets it go with `detach`. Move-only.
class Worker {
 public:
  /// Starts `body` on a new thread named `name`, cut to what the system
  /// keeps. Runs nothing and fails with errno when the thread cannot start.
  static std::expected<Worker, SpawnError> start(std::string_view name, std::move_only_function<void()> body,
                                                 WorkerOptions options = {});

  Worker(Worker&& other) noexcept : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}
  Worker& operator=(Worker&& other) noexcept;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { join(); }

  /// Blocks until the body has run (at once when it has, or after `detach`).
  void join();
  /// Lets the thread end on its own; its resources go when it does.
  void detach();

 private:
  explicit Worker(pthread_t thread) : thread_(thread), joinable_(true) {}
  pthread_t thread_{};
  bool joinable_ = false;
};

}  // namespace platform::worker
