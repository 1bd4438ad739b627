/*
 * Serves one local HTTP listener from a single poll() loop on a worker thread. start() opens and
 * binds the sockets on the caller's thread and hands them over in a shared Loop; run() then
 * accepts, reads, parses and answers until stop() sets the flag, wakes the poll and joins.
 * Connections live only in run(), so they need no lock. The two handlers can be replaced at any
 * time, so run() copies one out under the lock and calls the copy after releasing it.
 */
#include <Pemma/WhatsApp/WhatsAppWebhook.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>

#include <platform/worker.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace pemma {

// The state of one listener, shared by the object and its thread. The descriptors close in the
// destructor, so the early returns in start() need no cleanup of their own.
struct WhatsAppWebhook::Loop {
  int listenFd = -1;
  int wakeFd = -1;
  int bindError = 0;  ///< errno of a failed bind or listen, reported by the thread
  // Set by the thread that calls stop() and read by the loop, hence atomic.
  std::atomic<bool> stopping{false};
  std::optional<platform::worker::Worker> worker;
  ~Loop() {
    if (listenFd >= 0) ::close(listenFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Connection {
  int fd = -1;
  std::string buffer;
  SteadyClock::time_point opened;
  SteadyClock::time_point deadline;  ///< the head's first, then the whole request's
  bool headDone = false;
};

void sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  // The answer is a few dozen bytes: one send, or a few when the peer's
  // window is full; a broken connection ends it.
  for (int tries = 0; sent < bytes.size() && tries < 100; ++tries) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += std::size_t(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // Waits up to 20 ms for room. With 100 tries, one peer that does not read can hold up the
      // loop, and the other connections with it, for about 2 seconds.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 20);
    } else {
      return;
    }
  }
}

}  // namespace

WhatsAppWebhook::WhatsAppWebhook(Log log, std::chrono::milliseconds deadline)
    : log_(std::move(log)), deadline_(deadline) {
  // An empty log is replaced here, so the rest of the class calls log_ without testing it.
  if (!log_) log_ = [](std::string_view line) { appendAppLog("lk.log", line); };
}

WhatsAppWebhook::~WhatsAppWebhook() { stop(); }

void WhatsAppWebhook::setRequestHandler(RequestHandler handler) {
  std::lock_guard hold(lock_);
  onRequest_ = std::move(handler);
}

void WhatsAppWebhook::setListeningHandler(ListeningHandler handler) {
  std::lock_guard hold(lock_);
  onListening_ = std::move(handler);
}

bool WhatsAppWebhook::start(std::uint16_t port) {
  // Joins an earlier thread before loop_ and port_ are set anew, so one object never runs two
  // loops.
  stop();
  if (port == 0) return false;
  auto loop = std::make_shared<Loop>();
  loop->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  loop->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop->listenFd < 0 || loop->wakeFd < 0) return false;
  const int yes = 1;
  ::setsockopt(loop->listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // errno is kept at once, because starting the thread below may overwrite it. The start still
  // goes on: run() reports the failure and returns.
  if (::bind(loop->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(loop->listenFd, 64) != 0)
    loop->bindError = errno;
  // The thread uses `this`, so the object has to outlive it; the destructor's stop() sees to that
  // by joining.
  auto worker = platform::worker::Worker::start("pemma-whatsapp-webhook", [this, loop] { run(loop); });
  if (!worker) return false;
  loop->worker.emplace(std::move(*worker));
  // Set only once the thread exists: after a failed start, stop() finds no loop and port() stays
  // 0.
  loop_ = loop;
  port_ = port;
  return true;
}

void WhatsAppWebhook::stop() {
  if (loop_) {
    // The flag goes up before the wake, so the woken loop is sure to see it.
    loop_->stopping = true;
    const std::uint64_t one = 1;
    // The loop never reads the eventfd, so it stays readable: a write that lands before the loop
    // reaches poll() still ends that poll at once.
    [[maybe_unused]] const auto n = ::write(loop_->wakeFd, &one, sizeof one);
    if (loop_->worker) loop_->worker->join();
    loop_.reset();
  }
  port_ = 0;
}

void WhatsAppWebhook::run(std::shared_ptr<Loop> loop) {
  // Calls the copy outside the lock, so the handler may itself set a handler without deadlock.
  const auto listening = [&](bool ready) {
    ListeningHandler handler;
    {
      std::lock_guard hold(lock_);
      handler = onListening_;
    }
    if (handler) handler(ready);
  };
  if (loop->bindError != 0) {
    log_(std::string("[WhatsApp] webhook listener failed: ") + std::strerror(loop->bindError));
    listening(false);
    return;
  }
  listening(true);

  std::vector<Connection> connections;
  std::string chunk(READ_SIZE, '\0');
  // Answers and closes, leaving fd at -1 as a mark. The entry is erased after the read pass, since
  // erasing it here would shift the connections against their poll entries.
  const auto answer = [&](Connection& c, int status) {
    sendAll(c.fd, WAHTTPRequest::response(status, status == 400 ? "Bad Request" : WAHTTPRequest::reason(status)));
    ::close(c.fd);
    c.fd = -1;
  };

  while (!loop->stopping) {
    // Rebuilt for each turn: entry 0 is the wake, entry 1 the listener, and connection i has entry
    // i + 2. The read pass relies on this, so connections are added or removed only after it.
    std::vector<pollfd> fds;
    fds.push_back({loop->wakeFd, POLLIN, 0});
    // At the cap with every request past its head, new connections wait in
    // the backlog until a slot frees.
    const bool admits = connections.size() < MAX_CONNECTIONS ||
                        std::any_of(connections.begin(), connections.end(), [](const Connection& c) { return !c.headDone; });
    // With events 0 the listener keeps its place in the list, and the i + 2 offset holds, while
    // new connections are ignored.
    fds.push_back({loop->listenFd, short(admits ? POLLIN : 0), 0});
    for (const auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
    // The nearest deadline decides the wait: with 1200 ms and 300 ms left it is 300. A deadline
    // already past counts as 0, and with no connections -1 waits without limit.
    int timeout = -1;
    const auto now = SteadyClock::now();
    for (const auto& c : connections) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
      timeout = timeout < 0 ? int(std::max<long long>(0, left)) : std::min(timeout, int(std::max<long long>(0, left)));
    }
    // The cast above cuts fractions off: 300.7 ms left becomes 300. The extra millisecond keeps
    // poll() from returning just before the deadline and spinning until it passes.
    const int ready = ::poll(fds.data(), fds.size(), timeout < 0 ? -1 : timeout + 1);
    // After EINTR the turn goes on: the revents are still the zeros they were built with, so only
    // deadlines are handled.
    if (ready < 0 && errno != EINTR) {
      log_(std::string("[WhatsApp] webhook listener failed: ") + std::strerror(errno));
      listening(false);
      break;
    }
    if (loop->stopping) break;

    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const short revents = fds[i + 2].revents;
      if (revents == 0) continue;
      // One read per connection and turn, so a large sender cannot starve the others; poll()
      // reports what is left on the next turn.
      const ssize_t n = ::recv(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // The peer has closed its side or the read failed. A request that is already complete still
      // gets its answer below; an incomplete one gets 400.
      const bool ended = n <= 0;
      if (n > 0) c.buffer.append(chunk.data(), std::size_t(n));
      if (!c.headDone && c.buffer.find("\r\n\r\n") != std::string::npos) {
        // The head is in: the rest of the request has the whole deadline.
        c.headDone = true;
        // Counted from the opening, not from now: with the default 10 seconds, a head finished
        // after 1.5 seconds leaves 8.5 for the body.
        c.deadline = c.opened + deadline_;
      }
      const auto parsed = WAHTTPRequest::parse(c.buffer, WAHTTPRequest::MAX_BODY);
      if (parsed.state == WAHTTPRequest::State::done) {
        RequestHandler handler;
        {
          std::lock_guard hold(lock_);
          handler = onRequest_;
        }
        // The handler runs on this thread, so other connections wait until it returns. Without a
        // handler the answer is 503.
        answer(c, handler ? handler(parsed.request) : 503);
      } else if (parsed.state == WAHTTPRequest::State::invalid) {
        answer(c, parsed.refusal);
      } else if (ended) {
        answer(c, 400);
      }
    }

    // A connection past its deadline is closed unanswered.
    const auto after = SteadyClock::now();
    for (auto& c : connections)
      if (c.fd >= 0 && after >= c.deadline) {
        ::close(c.fd);
        c.fd = -1;
      }
    std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });

    // Accepting comes last: the erase above has freed slots, and a new connection has no poll
    // entry in this turn.
    if (fds[1].revents & POLLIN) {
      for (;;) {
        // Looked up afresh for each accept, since push_back and erase invalidate the iterators.
        auto oldest = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it)
          if (!it->headDone && (oldest == connections.end() || it->opened < oldest->opened)) oldest = it;
        if (connections.size() >= MAX_CONNECTIONS && oldest == connections.end()) break;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(loop->listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // The listener does not block, so an emptied backlog ends the loop here.
        if (fd < 0) break;
        // Only this machine's loopback address: anything else is closed unread.
        if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
          ::close(fd);
          continue;
        }
        // At the cap, the oldest connection still sending its head makes
        // room: peers that hold slots without a request cannot keep the
        // gateway's post out.
        if (connections.size() >= MAX_CONNECTIONS) {
          ::close(oldest->fd);
          // `oldest` points at a connection here: at the cap with none to give up, the loop has
          // already ended above.
          connections.erase(oldest);
        }
        const auto now = SteadyClock::now();
        // The smaller of the two, so that a short deadline given to the constructor, say 500 ms,
        // is not stretched to the head's 2 seconds.
        connections.push_back({fd, {}, now, now + std::min(deadline_, HEAD_DEADLINE)});
      }
    }
  }
  // Whatever is still open when the loop ends is closed unanswered; the listening socket is left
  // to ~Loop.
  for (auto& c : connections)
    if (c.fd >= 0) ::close(c.fd);
}

}  // namespace pemma
