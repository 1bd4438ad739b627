#include "HookSocketServer.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <platform/log.hpp>
#include <tarnwick_core/json/json.hpp>

namespace pemma {

namespace {

using nlohmann::json;

bool samePeer(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred &&
         cred.uid == ::getuid();
}

std::string textAt(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void ReleasedPayloads::add(Held& held) {
  {
    std::lock_guard guard(lock_);
    payloads_.splice(payloads_.end(), held);
    woken_ = true;
  }
  ready_.notify_one();
}

void ReleasedPayloads::drop() {
  Held dropped;
  {
    std::lock_guard guard(lock_);
    dropped.swap(payloads_);
  }
  out_ -= dropped.size();
}

bool ReleasedPayloads::wait() {
  std::unique_lock guard(lock_);
  ready_.wait(guard, [&] { return woken_ || stopped_; });
  woken_ = false;
  return !stopped_;
}

void ReleasedPayloads::wake() {
  {
    std::lock_guard guard(lock_);
    woken_ = true;
  }
  ready_.notify_one();
}

void ReleasedPayloads::stop() {
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
  }
  ready_.notify_one();
}

HookSocketServer::HookSocketServer(std::filesystem::path socketPath, HookHandlers handlers, PostToMain post,
                                   HookServerLimits limits)
    : path_(std::move(socketPath)),
      handlers_(std::make_shared<const HookHandlers>(std::move(handlers))),
      post_(std::move(post)),
      limits_(limits) {}

HookSocketServer::~HookSocketServer() {
  stopping_ = true;
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
  if (loop_.joinable()) loop_.join();
  released_->stop();
  if (sweeper_.joinable()) sweeper_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::expected<void, std::string> HookSocketServer::start() {
  const std::string path = path_.string();
  if (path.size() > HookWire::maxSocketPath) {
    std::string line = "HookServer: socket path too long (" + std::to_string(path.size()) + " bytes, max " +
                       std::to_string(HookWire::maxSocketPath) + "): " + path;
    platform::log::error(line);
    return std::unexpected(line);
  }
  ::unlink(path.c_str());
  // Non-blocking, so that the loop takes what the listen queue holds and no more.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::string("HookServer: socket: ") + std::strerror(errno));
  // The socket file takes the socket's own mode at bind: made private here
  // it never exists open to others, without changing the process's umask.
  ::fchmod(fd, 0600);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, limits_.backlog) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected("HookServer: cannot listen on " + path + ": " + std::strerror(error));
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(std::string("HookServer: eventfd: ") + std::strerror(error));
  }
  listenFd_ = fd;
  // Requests of up to a megabyte are mapped and unmapped whole. glibc would
  // otherwise raise its mapping threshold after the first large one freed,
  // and the reading thread's pool would then keep megabytes for good.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  loop_ = std::thread([this] { serve(); });
  sweeper_ = std::thread([this] { sweep(); });
  return {};
}

// Each turn: wait for a byte on any connection, a newcomer, or the nearest
// deadline; read every connection that has something; end those whose
// request is complete or whose time is up; then accept. Reading before
// accepting keeps a relay whose line has come from being pushed out by a
// crowd of newcomers behind it.
void HookSocketServer::serve() {
  pthread_setname_np(pthread_self(), "pemma-hooks");
  std::list<Reading> reading;
  std::vector<pollfd> fds;
  std::vector<std::list<Reading>::iterator> polled;
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    fds.assign({{wakeFd_, POLLIN, 0}, {listenFd_, short(now >= acceptPausedUntil_ ? POLLIN : 0), 0}});
    polled.clear();
    auto next = now + std::chrono::hours(1);
    if (now < acceptPausedUntil_) next = acceptPausedUntil_;
    for (auto it = reading.begin(); it != reading.end(); ++it) {
      fds.push_back({it->client->fd(), POLLIN, 0});
      polled.push_back(it);
      next = std::min(next, it->deadline);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    int ready = ::poll(fds.data(), nfds_t(fds.size()), int(std::clamp<long long>(wait, 0, 60000)));
    if (ready < 0 && errno != EINTR) break;
    if (stopping_) break;
    const auto after = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      auto it = polled[i];
      const bool done = (ready > 0 && fds[i + 2].revents != 0 && readSome(*it)) || after >= it->deadline;
      if (done) finish(reading, it, false);
    }
    if (ready > 0 && (fds[1].revents & POLLIN)) acceptWaiting(reading);
    countReaders(reading);
  }
  // Those still being read when Pemma quits are closed unanswered.
  reading.clear();
  countReaders(reading);
}

void HookSocketServer::acceptWaiting(std::list<Reading>& reading) {
  // A bounded number per turn: connections accepted earlier are read before more come.
  const int perTurn = std::max(8, limits_.maxReaders / 4);
  for (int taken = 0; taken < perTurn; ++taken) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) {
        stopping_ = true;
        return;
      }
      // Out of descriptors or memory: the queue waits for some to come free.
      acceptPausedUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      return;
    }
    // Counted before the close: a refused client that sees its end can
    // already read the count.
    if (!samePeer(fd)) {
      ++refused_;
      ::close(fd);
      continue;
    }
    if (int(reading.size()) >= limits_.maxReaders) {
      if (limits_.maxReaders <= 0) {
        ++refused_;
        ::close(fd);
        continue;
      }
      // The connection that has waited longest makes way; its client is
      // answered as an empty request, whatever part of a line had come.
      ++dropped_;
      finish(reading, reading.begin(), true);
    }
    reading.push_back(Reading{std::make_shared<HookClient>(fd), {}, std::chrono::steady_clock::now() + limits_.readLimit});
  }
}

bool HookSocketServer::readSome(Reading& r) {
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(r.client->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;  // the end of the stream, or an error
    r.spoke = true;
    std::string_view piece(buffer, std::size_t(n));
    if (auto end = piece.find('\n'); end != std::string_view::npos) {
      r.request.append(piece.substr(0, end));
      return true;
    }
    r.request.append(piece);
    if (r.request.size() > limits_.maxRequest) return true;
  }
}

void HookSocketServer::finish(std::list<Reading>& reading, std::list<Reading>::iterator r, bool drop) {
  HookClientRef client = std::move(r->client);
  std::string request = drop ? std::string() : std::move(r->request);
  readSinceTrim_ += request.capacity();
  reading.erase(r);
  dispatch(client, std::move(request));
  // After the reply, so the relay never waits for it.
  released_->drop();
  if (reading.empty()) released_->wake();
}

void HookSocketServer::countReaders(const std::list<Reading>& reading) {
  readers_ = int(reading.size());
  silent_ = int(std::count_if(reading.begin(), reading.end(), [](const Reading& r) { return !r.spoke; }));
}

void HookSocketServer::sweep() {
  pthread_setname_np(pthread_self(), "pemma-hooks-free");
  while (released_->wait()) {
    released_->drop();
    // Once a burst is over, the memory it grew goes back to the system:
    // freed requests and payloads would otherwise stay in the reading
    // thread's pool for good.
    if (readers_ == 0 && released_->out() == 0 && readSinceTrim_ >= (4u << 20)) {
      readSinceTrim_ = 0;
      ::malloc_trim(0);
    }
  }
}

void HookSocketServer::dispatch(const HookClientRef& client, std::string request) {
  json payload;
  if (!request.empty() && !tarnwick_core::json::too_deep(request))
    payload = json::parse(request, nullptr, false);
  if (!payload.is_object()) {
    client->reply(HookWire::okReply);
    return;
  }
  auto handlers = handlers_;
  auto shared = std::make_shared<json>(std::move(payload));
  // A payload lent to its handler comes back to be freed on a reader's thread.
  auto lend = [&](auto call) {
    released_->lent();
    post_([handlers, held = ReleasedPayloads::Held{shared}, released = released_, call]() mutable {
      call(*handlers, *held.front());
      released->add(held);
    });
  };
  const std::string kind = textAt(*shared, "olvane_kind");
  if (kind == "statusline") {
    lend([](const HookHandlers& h, const json& p) {
      if (h.statusLine) h.statusLine(p);
    });
    client->reply(HookWire::okReply);
    return;
  }
  if (kind == "ask_user_question") {
    auto input = shared->find("tool_input");
    auto question = AskQuestion::parse(input != shared->end() && input->is_object() ? *input : json::object());
    if (!question) {
      client->reply(HookWire::askReply);
      return;
    }
    auto parsed = std::make_shared<AskQuestion>(std::move(*question));
    post_([handlers, shared, parsed, client] {
      if (handlers->question) handlers->question(client, std::move(*parsed), std::move(*shared));
    });
    return;
  }
  const std::string name = textAt(*shared, "hook_event_name");
  if (kind == "agy_pre_tool") {
    std::optional<AgyGate> gate = handlers->agyGate ? handlers->agyGate(*shared) : std::nullopt;
    if (!gate) {
      lend([name](const HookHandlers& h, const json& p) {
        if (h.event) h.event(name, p);
      });
      client->reply(HookWire::askReply);
      return;
    }
    post_([handlers, shared, name, client, gate] {
      if (handlers->event) handlers->event(name, *shared);
      if (handlers->agyApproval) handlers->agyApproval(client, std::move(*shared), *gate);
    });
    return;
  }
  if (name == "PermissionRequest") {
    post_([handlers, shared, client] {
      if (handlers->permissionRequest) handlers->permissionRequest(client, std::move(*shared));
    });
    return;
  }
  lend([name](const HookHandlers& h, const json& p) {
    if (h.event) h.event(name, p);
  });
  client->reply(HookWire::okReply);
}

}  // namespace pemma
