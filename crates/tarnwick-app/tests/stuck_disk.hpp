#pragma once
// A disk that does not answer, for tests that show a thread never waits on
// a write.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <tarnwick_core/store/store.hpp>

namespace tarnwick::app {

// Every write of the process waits while this holds the write lock: a disk
// that does not answer. It lets go when released, or on its own after a
// minute, which means that something waited for it.
class StuckDisk {
 public:
  StuckDisk()
      : thread_([this] {
          std::lock_guard stuck(tarnwick_core::store::WRITE_LOCK);
          std::unique_lock guard(m_);
          holding_ = true;
          cv_.notify_all();
          gave_up_ = !cv_.wait_for(guard, std::chrono::seconds(60), [&] { return release_; });
        }) {
    std::unique_lock guard(m_);
    cv_.wait(guard, [&] { return holding_; });
  }
  ~StuckDisk() { (void)release(); }
  /// Lets the writes go; false when the disk had given up waiting.
  bool release() {
    bool waited;
    {
      std::lock_guard guard(m_);
      waited = gave_up_;
      release_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return !waited;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool holding_ = false, release_ = false, gave_up_ = false;
  std::thread thread_;
};

}  // namespace tarnwick::app
