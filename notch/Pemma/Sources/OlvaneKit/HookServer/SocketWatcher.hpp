#pragma once
// Notices a relay that hangs up (or writes more) while its card waits: one
// thread waits on every watched socket with epoll and posts the watcher's
// handler to the main queue once. The watcher never closes a socket: its
// owner stops the watch first and closes after, so a reused descriptor
// number is never mistaken for the old one.

#include <OlvaneKit/HookServer/HookSocketServer.hpp>
#include <OlvaneKit/Shared/Instant.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace pemma {

class SocketWatcher {
 public:
  explicit SocketWatcher(PostToMain post);
  ~SocketWatcher();
  SocketWatcher(const SocketWatcher&) = delete;
  SocketWatcher& operator=(const SocketWatcher&) = delete;

  /// Watches `fd`; `onEvent` runs on the main queue, at most once, when the
  /// socket becomes readable or its peer hangs up. Gives the watch's id.
  std::uint64_t watch(int fd, std::function<void()> onEvent);
  /// Stops a watch (the handler will not run after this returns, unless it
  /// was already posted). Nothing for an unknown id.
  void cancel(std::uint64_t id);

 private:
  void run();

  PostToMain post_;
  int epoll_ = -1;
  int wake_ = -1;
  std::mutex lock_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::pair<int, std::function<void()>>> watches_;
  std::thread thread_;
};

/// Delayed work on the main queue, with a clock tests can move.
class MainTimer {
 public:
  virtual ~MainTimer() = default;
  virtual Instant now() const = 0;
  /// Runs `work` on the main queue `seconds` from now.
  virtual void after(double seconds, std::function<void()> work) = 0;
};

}  // namespace pemma
