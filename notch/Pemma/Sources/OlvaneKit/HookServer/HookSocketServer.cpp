#include "HookSocketServer.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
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
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  for (std::thread& thread : threads_) thread.join();
  released_->stop();
  if (sweeper_.joinable()) sweeper_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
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
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  listenFd_ = fd;
  // Requests of up to a megabyte are mapped and unmapped whole. glibc would
  // otherwise raise its mapping threshold after the first large one freed,
  // and every reader thread's pool would then keep megabytes for good.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  for (int i = 0; i <= limits_.maxReaders; ++i) threads_.emplace_back([this] { serve(); });
  sweeper_ = std::thread([this] { sweep(); });
  return {};
}

int HookSocketServer::readers() const {
  std::lock_guard guard(lock_);
  return int(reading_.size());
}

int HookSocketServer::silentReaders() const {
  std::lock_guard guard(lock_);
  return int(std::count_if(reading_.begin(), reading_.end(), [](const Reading& r) { return !r.spoke && !r.dropped; }));
}

void HookSocketServer::serve() {
  pthread_setname_np(pthread_self(), "pemma-hooks");
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return;
      // Out of descriptors or memory: wait for some to come free.
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 100);
      continue;
    }
    // Counted before the close: a refused client that sees its end can
    // already read the count.
    if (!samePeer(fd)) {
      ++refused_;
      ::close(fd);
      continue;
    }
    std::list<Reading>::iterator mine;
    {
      // Counted and listed in one step, in the order of acceptance: a reader
      // counted but not yet listed could not be chosen to make way, and one
      // listed after a later newcomer would be taken for the younger.
      std::lock_guard guard(lock_);
      if (int(reading_.size()) >= limits_.maxReaders && !dropOldest()) {
        ++refused_;
        ::close(fd);
        continue;
      }
      mine = reading_.insert(reading_.end(), Reading{fd});
    }
    handleClient(fd, mine);
  }
}

bool HookSocketServer::dropOldest() {
  for (auto it = reading_.begin(); it != reading_.end(); ++it) {
    if (it->dropped) continue;
    // Its reader sees the end of the stream at once and answers it as an
    // empty request, whatever part of a line had come.
    ::shutdown(it->fd, SHUT_RD);
    it->dropped = true;  // not chosen twice
    ++dropped_;
    return true;
  }
  return false;
}

void HookSocketServer::handleClient(int fd, std::list<Reading>::iterator mine) {
  auto client = std::make_shared<HookClient>(fd);
  std::string request;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limits_.readLimit;
  const auto firstByte = start + std::min(limits_.firstByteLimit, limits_.readLimit);
  bool spoke = false;
  char buffer[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>((spoke ? deadline : firstByte) -
                                                                      std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    if (!spoke) {
      std::lock_guard guard(lock_);
      spoke = mine->spoke = true;  // from now on it has the whole line's limit
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view piece(buffer, static_cast<std::size_t>(n));
    if (auto end = piece.find('\n'); end != std::string_view::npos) {
      request.append(piece.substr(0, end));
      break;
    }
    request.append(piece);
    if (request.size() > limits_.maxRequest) break;
  }
  const std::size_t size = request.capacity();
  {
    std::lock_guard guard(lock_);
    if (mine->dropped) request.clear();
    reading_.erase(mine);
  }
  dispatch(client, std::move(request));
  // After the reply, so the relay never waits for it.
  released_->drop();
  bool last = false;
  {
    std::lock_guard guard(lock_);
    readSinceTrim_ += size;
    last = reading_.empty();
  }
  if (last) released_->wake();
}

void HookSocketServer::sweep() {
  pthread_setname_np(pthread_self(), "pemma-hooks-free");
  while (released_->wait()) {
    released_->drop();
    // Once a burst is over, the memory it grew goes back to the system:
    // freed requests and payloads would otherwise stay in each reader
    // thread's pool for good.
    bool trim = false;
    {
      std::lock_guard guard(lock_);
      if (reading_.empty() && released_->out() == 0 && readSinceTrim_ >= (4u << 20)) {
        readSinceTrim_ = 0;
        trim = true;
      }
    }
    if (trim) ::malloc_trim(0);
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
