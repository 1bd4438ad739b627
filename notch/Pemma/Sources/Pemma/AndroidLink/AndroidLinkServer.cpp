#include "AndroidLinkServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include <OlvaneKit/Shared/P256Key.hpp>
#include <OlvaneKit/AndroidLink/AndroidLinkHub.hpp>
#include <OlvaneKit/AndroidLink/AndroidLinkIdentity.hpp>
#include <OlvaneKit/AndroidLink/AndroidLinkProtocol.hpp>
#include <platform/worker.hpp>

namespace pemma {

namespace P = AndroidLinkProtocol;

std::expected<AndroidLinkTLS, std::string> androidLinkTLSContext(const AndroidLinkIdentity& identity) {
  const std::unexpected<std::string> refused("the certificate could not be loaded");
  AndroidLinkTLS ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) return refused;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  const auto& der = identity.certificateDER;
  if (der.empty() ||
      SSL_CTX_use_certificate_ASN1(ctx.get(), static_cast<int>(der.size()),
                                   reinterpret_cast<const unsigned char*>(der.data())) != 1) {
    ERR_clear_error();
    return refused;
  }
  EVP_PKEY* key = P256Key::keyObject(identity.privateKey);
  const bool keyUsed = key && SSL_CTX_use_PrivateKey(ctx.get(), key) == 1 && SSL_CTX_check_private_key(ctx.get()) == 1;
  EVP_PKEY_free(key);
  ERR_clear_error();
  if (!keyUsed) return refused;
  return ctx;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

std::uint64_t wallMillis() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

/// The link thread's loop: file descriptors, posted jobs and timers.
class Loop {
 public:
  Loop() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    watch(wake_, EPOLLIN, [this](std::uint32_t) {
      std::uint64_t n;
      while (::read(wake_, &n, sizeof n) > 0) {
      }
    });
    watch(timer_, EPOLLIN, [this](std::uint32_t) {
      std::uint64_t n;
      while (::read(timer_, &n, sizeof n) > 0) {
      }
    });
  }
  ~Loop() {
    ::close(epoll_);
    ::close(wake_);
    ::close(timer_);
  }

  /// Any thread.
  void post(std::function<void()> job) {
    {
      std::lock_guard guard(jobsLock_);
      jobs_.push_back(std::move(job));
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  void quit() {
    post([this] { running_ = false; });
  }

  // Loop thread only from here on.
  void watch(int fd, std::uint32_t events, std::function<void(std::uint32_t)> handler) {
    handlers_[fd] = std::move(handler);
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
  void change(int fd, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
  }
  void unwatch(int fd) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    handlers_.erase(fd);
  }
  std::uint64_t after(double seconds, std::function<void()> job) {
    const auto due = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(seconds));
    const std::uint64_t id = ++nextTimer_;
    timers_[id] = {due, std::move(job)};
    return id;
  }
  void cancel(std::uint64_t& id) {
    if (id) timers_.erase(id);
    id = 0;
  }

  void run() {
    while (running_) {
      armTimer();
      epoll_event events[32];
      const int n = epoll_wait(epoll_, events, 32, -1);
      for (int i = 0; i < n; ++i) {
        const auto it = handlers_.find(events[i].data.fd);
        if (it == handlers_.end()) continue;
        auto handler = it->second;  // a handler may unwatch itself
        handler(events[i].events);
      }
      runJobs();
      runTimers();
    }
    runJobs();
  }

 private:
  void runJobs() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard guard(jobsLock_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }
  void runTimers() {
    const auto now = SteadyClock::now();
    std::vector<std::uint64_t> due;
    for (const auto& [id, timer] : timers_)
      if (timer.first <= now) due.push_back(id);
    for (std::uint64_t id : due) {
      const auto it = timers_.find(id);
      if (it == timers_.end()) continue;  // cancelled by an earlier one
      auto job = std::move(it->second.second);
      timers_.erase(it);
      job();
    }
  }
  void armTimer() {
    itimerspec due{};
    if (!timers_.empty()) {
      auto earliest = timers_.begin()->second.first;
      for (const auto& [id, timer] : timers_) earliest = std::min(earliest, timer.first);
      auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(earliest - SteadyClock::now()).count();
      if (wait < 1000) wait = 1000;  // zero would disarm
      due.it_value.tv_sec = static_cast<time_t>(wait / 1000000000);
      due.it_value.tv_nsec = static_cast<long>(wait % 1000000000);
    }
    timerfd_settime(timer_, 0, &due, nullptr);
  }

  int epoll_ = -1, wake_ = -1, timer_ = -1;
  bool running_ = true;
  std::mutex jobsLock_;
  std::vector<std::function<void()>> jobs_;
  std::map<int, std::function<void(std::uint32_t)>> handlers_;
  std::map<std::uint64_t, std::pair<SteadyClock::time_point, std::function<void()>>> timers_;
  std::uint64_t nextTimer_ = 0;
};

}  // namespace

class AndroidLinkConnection;

struct AndroidLinkServer::Impl : std::enable_shared_from_this<Impl> {
  std::shared_ptr<Loop> loop = std::make_shared<Loop>();
  std::shared_ptr<AndroidLinkHub> hub;
  AndroidLinkFeatures features;
  std::string name;
  Options options;
  mutable std::mutex tokenLock;
  std::string token;
  AndroidLinkAdmission admission;
  std::function<void(const State&)> onState;
  AndroidLinkAnnounce announce;
  // Link thread only.
  AndroidLinkTLS tls;
  std::vector<std::pair<std::string, std::string>> txt;
  int listenFd = -1;
  std::unique_ptr<AndroidLinkAnnouncement> announcement;
  std::map<std::uint64_t, std::shared_ptr<AndroidLinkConnection>> connections;
  std::uint64_t nextConnection = 0;
  std::atomic<std::size_t> connectionCount{0};
  std::optional<platform::worker::Worker> thread;

  void report(State state) {
    if (onState) onState(state);
  }
  void listen(int port);
  void accept();
  void stopNow();
  void forget(std::uint64_t id) {
    connections.erase(id);
    connectionCount = connections.size();
  }
  std::string currentToken() const {
    std::lock_guard guard(tokenLock);
    return token;
  }
};

/// One admitted phone. Loop thread only, except `deliver`.
class AndroidLinkConnection : public std::enable_shared_from_this<AndroidLinkConnection> {
 public:
  AndroidLinkConnection(std::uint64_t id, int fd, SSL* ssl, std::unique_ptr<AndroidLinkAdmission::Ticket> ticket,
                        std::weak_ptr<AndroidLinkServer::Impl> server, std::shared_ptr<Loop> loop)
      : id_(id), fd_(fd), ssl_(ssl), ticket_(std::move(ticket)), server_(std::move(server)), loop_(std::move(loop)) {}
  ~AndroidLinkConnection() { cancel(); }

  void start() {
    auto self = weak_from_this();
    loop_->watch(fd_, EPOLLIN, [self](std::uint32_t events) {
      if (auto c = self.lock()) c->ready(events);
    });
    helloTimer_ = loop_->after(ticket_->wait(), [self] {
      if (auto c = self.lock()) c->helloTimer_ = 0, c->end();
    });
  }

  /// The hub's send function (any thread, possibly under the hub's lock).
  bool deliver(const AndroidLinkOut& out) {
    const auto self = weak_from_this();
    if (out.kind == AndroidLinkOut::Kind::close) {
      queue({P::errorLine(out.code, out.message) + "\n", false, true});
      return true;
    }
    {
      std::lock_guard guard(pendingLock_);
      if (pending_ >= backlog_) {
        loop_->post([self] {
          if (auto c = self.lock()) c->end();
        });
        return false;
      }
      ++pending_;
    }
    queue({out.line + "\n", true, false});
    return true;
  }

  /// Cancels the network side and ends the connection.
  void end() {
    cancel();
    finish();
  }
  /// Writes what is queued now, then ends (the listener is stopping).
  void endAfterFlush() {
    takeQueued();
    flush();
    end();
  }

  int backlog_ = 64;

 private:
  struct Out {
    std::string bytes;
    bool counted = false;
    bool closing = false;
    std::size_t sent = 0;
  };

  void queue(Out out) {
    {
      std::lock_guard guard(pendingLock_);
      outbox_.push_back(std::move(out));
    }
    auto self = weak_from_this();
    loop_->post([self] {
      if (auto c = self.lock()) c->takeQueued(), c->flush();
    });
  }
  void takeQueued() {
    std::lock_guard guard(pendingLock_);
    for (auto& out : outbox_) sending_.push_back(std::move(out));
    outbox_.clear();
  }

  void ready(std::uint32_t events) {
    if (ended_) return;
    if (events & (EPOLLERR)) return end();
    if (!handshaken_) {
      const int r = SSL_accept(ssl_);
      if (r == 1) {
        handshaken_ = true;
        flush();
      } else {
        const int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ) return interest(false);
        if (e == SSL_ERROR_WANT_WRITE) return interest(true);
        ERR_clear_error();
        return end();
      }
    }
    if (ended_) return;
    if ((events & EPOLLOUT) && !sending_.empty()) flush();
    if (ended_) return;
    if (reading_ && (events & (EPOLLIN | EPOLLHUP))) receive();
    else if (events & EPOLLHUP) end();
  }

  void receive() {
    char buffer[16384];
    while (!ended_ && reading_) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n > 0) {
        auto lines = reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (!lines) {
          stopReading();
          closeWithError("protocol", "line too long");
          return;
        }
        for (const auto& line : *lines) {
          if (ended_) return;
          if (!handle(line)) {
            stopReading();
            return;
          }
        }
        continue;
      }
      const int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_READ) return;
      if (e == SSL_ERROR_WANT_WRITE) return interest(true);
      ERR_clear_error();
      return end();  // the phone closed its side, or an error
    }
  }

  bool handle(const std::string& line) {
    const auto in = AndroidLinkIncoming::parse(line);
    if (!in) {
      end();
      return false;
    }
    auto server = server_.lock();
    if (!server) {
      end();
      return false;
    }
    using K = AndroidLinkIncoming::Kind;
    if (authenticated_) {
      scheduleIdle(server->options.idleSeconds);
      switch (in->kind) {
        case K::decision:
          server->hub->decide(in->fingerprint, in->decision, wallMillis());
          return !ended_;
        case K::answer:
          if (askedAnswers_) server->hub->answer(in->fingerprint, in->picks, wallMillis());
          return !ended_;
        case K::ping:
          write({P::pongLine() + "\n", false, false});
          return true;
        case K::bye:
          endAfterFlush();
          return false;
        case K::hello:
        case K::other:
          return true;
      }
      return true;
    }
    if (in->kind != K::hello) {
      end();
      return false;
    }
    return hello(*server, *in);
  }

  bool hello(AndroidLinkServer::Impl& server, const AndroidLinkIncoming& in) {
    loop_->cancel(helloTimer_);
    const bool good = in.version == P::VERSION && waConstantTimeEqual(in.token, server.currentToken());
    if (!good) {
      auto self = weak_from_this();
      refusal_ = loop_->after(server.options.refusalDelay, [self] {
        if (auto c = self.lock()) c->refusal_ = 0, c->closeWithError("auth", "bad token or version");
      });
      return false;
    }
    authenticated_ = true;
    ticket_->authenticated();
    scheduleIdle(server.options.idleSeconds);
    const auto allowed = [&](const std::function<bool()>& f) { return f && f(); };
    AndroidLinkCaps caps;
    caps.details = in.caps.contains("details") && allowed(server.features.details);
    caps.answers = in.caps.contains("answers") && allowed(server.features.answers);
    caps.usage = in.caps.contains("usage") && allowed(server.features.usage);
    askedAnswers_ = caps.answers;
    write({P::welcomeLine(caps.offered(), server.name) + "\n", false, false});
    auto self = weak_from_this();
    subscription_ = server.hub->subscribe(caps, wallMillis(), [self](const AndroidLinkOut& out) {
      auto c = self.lock();
      return c && c->deliver(out);
    });
    // The snapshot goes out now, before any later line of this read ends the connection.
    takeQueued();
    flush();
    return !ended_;
  }

  void scheduleIdle(double seconds) {
    loop_->cancel(idleTimer_);
    auto self = weak_from_this();
    idleTimer_ = loop_->after(seconds, [self] {
      if (auto c = self.lock()) c->idleTimer_ = 0, c->end();
    });
  }

  void closeWithError(const std::string& code, const std::string& message) {
    write({P::errorLine(code, message) + "\n", false, true});
  }
  /// A line of the connection's own (welcome, pong, error): after the hub's
  /// queued ones, in order.
  void write(Out out) {
    takeQueued();
    sending_.push_back(std::move(out));
    flush();
  }

  void flush() {
    if (ended_ || !handshaken_) return;
    while (!sending_.empty()) {
      Out& out = sending_.front();
      const int n = SSL_write(ssl_, out.bytes.data() + out.sent, static_cast<int>(out.bytes.size() - out.sent));
      if (n <= 0) {
        const int e = SSL_get_error(ssl_, n);
        if (e == SSL_ERROR_WANT_WRITE) return interest(true);
        if (e == SSL_ERROR_WANT_READ) return interest(false);
        ERR_clear_error();
        return end();
      }
      out.sent += static_cast<std::size_t>(n);
      if (out.sent < out.bytes.size()) continue;
      const bool counted = out.counted, closing = out.closing;
      sending_.pop_front();
      if (counted) {
        std::lock_guard guard(pendingLock_);
        --pending_;
      }
      if (closing) return end();
    }
    interest(false);
  }

  void interest(bool wantWrite) {
    if (ended_) return;
    std::uint32_t events = wantWrite || !sending_.empty() ? std::uint32_t{EPOLLOUT} : 0u;
    if (reading_ || !handshaken_) events |= EPOLLIN;
    loop_->change(fd_, events);
  }
  void stopReading() {
    reading_ = false;
    interest(!sending_.empty());
  }

  void cancel() {
    if (fd_ < 0) return;
    if (loop_) loop_->unwatch(fd_);
    if (handshaken_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
    ::close(fd_);
    fd_ = -1;
  }

  void finish() {
    if (ended_) return;
    ended_ = true;
    loop_->cancel(helloTimer_);
    loop_->cancel(idleTimer_);
    loop_->cancel(refusal_);
    auto server = server_.lock();
    if (subscription_ && server) server->hub->unsubscribe(*subscription_);
    subscription_.reset();
    ticket_->release();
    if (server) {
      const std::uint64_t id = id_;
      std::weak_ptr<AndroidLinkServer::Impl> weak = server;
      loop_->post([weak, id] {
        if (auto s = weak.lock()) s->forget(id);
      });
    }
  }

  std::uint64_t id_;
  int fd_;
  SSL* ssl_;
  std::unique_ptr<AndroidLinkAdmission::Ticket> ticket_;
  std::weak_ptr<AndroidLinkServer::Impl> server_;
  std::shared_ptr<Loop> loop_;
  AndroidLinkLineReader reader_;
  bool handshaken_ = false, authenticated_ = false, ended_ = false, reading_ = true, askedAnswers_ = false;
  std::optional<std::uint64_t> subscription_;
  std::uint64_t helloTimer_ = 0, idleTimer_ = 0, refusal_ = 0;
  std::deque<Out> sending_;  // loop thread
  std::mutex pendingLock_;
  int pending_ = 0;
  std::deque<Out> outbox_;  // under pendingLock_
};

std::optional<std::string> AndroidLinkServer::localAddress(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    const auto* b = reinterpret_cast<const unsigned char*>(&in.sin_addr);
    if (!P::isLocalV4(std::span(b, 4))) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return text;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& in = reinterpret_cast<const sockaddr_in6&>(peer);
    const auto* b = reinterpret_cast<const unsigned char*>(&in.sin6_addr);
    if (!P::isLocalV6(std::span(b, 16))) return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&in.sin6_addr)) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, b + 12, text, sizeof text);
      return text;
    }
    return P::hex(std::string_view(reinterpret_cast<const char*>(b), 16));
  }
  return std::nullopt;
}

void AndroidLinkServer::Impl::listen(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return report({false, 0, std::strerror(errno)});
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, options.bindAddress.c_str(), &address.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    const int error = errno;
    ::close(fd);
    if (port != 0 && error == EADDRINUSE) return listen(0);
    return report({false, 0, std::strerror(error)});
  }
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  const int bound = ntohs(address.sin_port);
  listenFd = fd;
  std::weak_ptr<Impl> self = weak_from_this();
  loop->watch(fd, EPOLLIN, [self](std::uint32_t) {
    if (auto s = self.lock()) s->accept();
  });
  if (announce) announcement = announce(P::instanceName(name), bound, txt);
  report({true, bound, {}});
}

void AndroidLinkServer::Impl::accept() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const auto key = AndroidLinkServer::localAddress(peer);
    auto ticket = key ? admission.admit(*key) : nullptr;
    if (!ticket) {
      ::close(fd);  // before any byte of TLS
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL* ssl = SSL_new(tls.get());
    if (!ssl) {
      ::close(fd);
      continue;
    }
    SSL_set_fd(ssl, fd);
    SSL_set_accept_state(ssl);
    const std::uint64_t id = ++nextConnection;
    auto connection = std::make_shared<AndroidLinkConnection>(id, fd, ssl, std::move(ticket), weak_from_this(), loop);
    connection->backlog_ = options.backlog;
    connections[id] = connection;
    connectionCount = connections.size();
    connection->start();
  }
}

void AndroidLinkServer::Impl::stopNow() {
  if (listenFd >= 0) {
    loop->unwatch(listenFd);
    ::close(listenFd);
    listenFd = -1;
  }
  announcement.reset();
  hub->kickAll("closed", "the phone link was turned off");
  auto ending = connections;
  for (auto& [id, connection] : ending) connection->endAfterFlush();
  connections.clear();
  connectionCount = 0;
}

AndroidLinkServer::AndroidLinkServer(std::shared_ptr<AndroidLinkHub> hub, AndroidLinkFeatures features,
                                     std::string name, std::string token, Options options)
    : impl_(std::make_shared<Impl>()) {
  impl_->hub = std::move(hub);
  impl_->features = std::move(features);
  impl_->name = std::move(name);
  impl_->token = std::move(token);
  impl_->options = std::move(options);
  auto loop = impl_->loop;
  // The system keeps 15 bytes of the name: "pemma-androidli".
  if (auto worker = platform::worker::Worker::start("pemma-androidlink", [loop] { loop->run(); }))
    impl_->thread = std::move(*worker);
}

AndroidLinkServer::~AndroidLinkServer() {
  std::weak_ptr<Impl> weak = impl_;
  impl_->loop->post([weak] {
    if (auto s = weak.lock()) s->stopNow();
  });
  impl_->loop->quit();
  if (impl_->thread) impl_->thread->join();
}

void AndroidLinkServer::start(AndroidLinkTLS tls, std::vector<std::pair<std::string, std::string>> txt) {
  std::weak_ptr<Impl> weak = impl_;
  // The callbacks are copied in now: the owner sets them before start.
  impl_->loop->post([weak, tls = std::move(tls), txt = std::move(txt), onState = onState, announce = announce] {
    auto s = weak.lock();
    if (!s || s->listenFd >= 0) return;
    s->onState = onState;
    s->announce = announce;
    s->tls = tls;
    s->txt = txt;
    s->listen(s->options.firstPort);
  });
}

void AndroidLinkServer::stop() {
  std::weak_ptr<Impl> weak = impl_;
  impl_->loop->post([weak] {
    if (auto s = weak.lock()) s->stopNow();
  });
}

std::string AndroidLinkServer::token() const { return impl_->currentToken(); }
void AndroidLinkServer::setToken(std::string token) {
  std::lock_guard guard(impl_->tokenLock);
  impl_->token = std::move(token);
}

const AndroidLinkAdmission& AndroidLinkServer::admission() const { return impl_->admission; }
std::size_t AndroidLinkServer::connectionCount() const { return impl_->connectionCount; }

}  // namespace pemma
