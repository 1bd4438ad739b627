#pragma once
// The pseudo-terminal side of a pane: a child started on a new PTY, and the
// I/O loop thread ("PTY reader") that reads the child's output into the
// terminal core under its lock, writes queued input, applies resizes and, when
// told to shut down or when the child ends, hangs the child up and reaps it.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/worker.hpp>
#include <term_view/core.hpp>

namespace term_view::pty {

/// A lock that a thread releasing and re-taking it in a loop cannot hog: a
/// locker first queues on `next`, then takes `data`.
class FairMutex {
 public:
  void lock() {
    next_.lock();
    data_.lock();
    next_.unlock();
  }
  void unlock() { data_.unlock(); }

 private:
  std::mutex next_;
  std::mutex data_;
};

/// The terminal state shared by the GUI thread and the I/O thread.
struct SharedTerm {
  FairMutex lock;
  core::TermCore core;
  SharedTerm(core::CoreOptions options, core::EventSink sink) : core(options, std::move(sink)) {}
};

/// What starts the child.
struct ChildSpec {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> start_directory;
  uint16_t lines = 50;
  uint16_t columns = 80;
  uint16_t cell_width = 1;
  uint16_t cell_height = 1;
};

/// A message for the I/O loop.
struct LoopMessage {
  enum class Kind : uint8_t { Input, Resize, Shutdown } kind = Kind::Input;
  std::string bytes;
  uint16_t lines = 0, columns = 0, cell_width = 0, cell_height = 0;
};

/// The queue into the I/O loop plus its wake-up descriptor. Each send is one
/// whole message, so input never interleaves.
class LoopQueue {
 public:
  LoopQueue();
  ~LoopQueue();
  /// Queues a message and wakes the loop; dropped once the loop has ended.
  void send(LoopMessage message);
  /// Takes every queued message (loop side).
  std::deque<LoopMessage> take();
  int wake_fd() const { return wake_fd_; }
  void close();

 private:
  std::mutex lock_;
  std::deque<LoopMessage> items_;
  bool closed_ = false;
  int wake_fd_ = -1;
};

/// A running child and its I/O thread. Destroying it shuts the loop down,
/// hangs the child up and waits (bounded) for it on the I/O thread.
class IoLoop {
 public:
  /// Opens a PTY of the child's size, starts the child on it and the loop
  /// thread. The error text names what failed ("could not start vim: No such file or directory").
  static std::expected<std::unique_ptr<IoLoop>, std::string> start(
      const ChildSpec& child, std::shared_ptr<SharedTerm> term, core::EventSink sink);
  ~IoLoop();
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  std::shared_ptr<LoopQueue> queue() const { return queue_; }
  pid_t child() const { return child_; }

 private:
  IoLoop() = default;
  void run();

  int master_ = -1;
  pid_t child_ = -1;
  std::shared_ptr<SharedTerm> term_;
  core::EventSink sink_;
  std::shared_ptr<LoopQueue> queue_;
  std::optional<platform::worker::Worker> thread_;
};

}  // namespace term_view::pty
