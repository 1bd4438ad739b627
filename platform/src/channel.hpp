#pragma once
// The one channel between threads: a mutex and a queue. Senders never block;
// the frame loop takes what has arrived with try_recv and never waits.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::channel {

template <typename T>
class Channel {
 public:
  /// Queues a value and wakes one waiting receiver.
  void send(T value) {
    {
      std::lock_guard guard(lock_);
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
  }

  /// Takes the oldest value when one has arrived; never blocks.
  std::optional<T> try_recv() {
    std::lock_guard guard(lock_);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  /// Waits up to `limit` for a value (worker threads only, never the frame).
  std::optional<T> recv_for(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    if (!ready_.wait_for(guard, limit, [&] { return !items_.empty(); })) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

/// A channel shared by a sender thread and a receiver; either may outlive the other.
template <typename T>
using SharedChannel = std::shared_ptr<Channel<T>>;

template <typename T>
SharedChannel<T> make_channel() {
  return std::make_shared<Channel<T>>();
}

}  // namespace platform::channel
