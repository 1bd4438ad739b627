/*
 * Runs one thread that sleeps in epoll_wait on the watched sockets plus an eventfd, and hands each
 * fired handler to post_. The map from id to descriptor and handler is shared by the callers and
 * the thread, so it is touched only under lock_. Whichever comes first, the event or cancel(),
 * removes the entry, and the other then finds nothing.
 */
#include "SocketWatcher.hpp"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace pemma {

SocketWatcher::SocketWatcher(PostToMain post) : post_(std::move(post)) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  // Zero marks the wake event; watch ids start at 1, so the two cannot be confused.
  event.data.u64 = 0;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  thread_ = std::thread([this] { run(); });
}

SocketWatcher::~SocketWatcher() {
  {
    std::lock_guard guard(lock_);
    watches_.clear();
    next_ = 0;  // tells the thread to end
  }
  std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(wake_);
  ::close(epoll_);
}

std::uint64_t SocketWatcher::watch(int fd, std::function<void()> onEvent) {
  std::lock_guard guard(lock_);
  const std::uint64_t id = next_++;
  watches_[id] = {fd, std::move(onEvent)};
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = id;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
    // Not watchable (already closed): report it at once, like a hang-up.
    auto handler = std::move(watches_[id].second);
    watches_.erase(id);
    // post_ is called with lock_ held, so it has to queue the handler: one run inline that called
    // watch() or cancel() would deadlock.
    post_(std::move(handler));
  }
  return id;
}

void SocketWatcher::cancel(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.first, nullptr);
  watches_.erase(it);
}

void SocketWatcher::run() {
  pthread_setname_np(pthread_self(), "pemma-watch");
  epoll_event events[16];
  while (true) {
    int n = ::epoll_wait(epoll_, events, 16, -1);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard guard(lock_);
    if (next_ == 0) return;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t id = events[i].data.u64;
      if (id == 0) continue;
      auto it = watches_.find(id);
      // The watch may have been cancelled after epoll_wait returned but before the lock was taken.
      if (it == watches_.end()) continue;
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.first, nullptr);
      post_(std::move(it->second.second));
      watches_.erase(it);
    }
  }
}

}  // namespace pemma
