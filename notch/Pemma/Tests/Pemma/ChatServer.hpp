#pragma once
// A chat service for tests on 127.0.0.1: an HTTP/1.1 server whose routes the
// test writes in the services' own wire formats (JSON answers, Server-Sent
// Events in chunked encoding, error objects, a stream cut halfway, an answer
// that never comes). It records each request (method, target, headers in
// lower case, body) and notices a client that closes while it streams.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pemma_test {

struct HttpExchange {
  std::string method;
  std::string target;  ///< path and query
  std::string path;    ///< without the query
  std::map<std::string, std::string> headers;
  std::string body;
};

/// One connection's answer, written by a route.
class Reply {
 public:
  Reply(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  /// A whole answer with a length.
  void send(int status, std::string_view body, std::string_view type = "application/json") {
    write(fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", status,
                      reason(status), type, body.size()));
    write(body);
  }
  /// The head of a chunked answer (an event stream by default).
  void beginChunked(int status = 200, std::string_view type = "text/event-stream") {
    write(fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nCache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n",
                      status, reason(status), type));
  }
  /// One chunk; false once the client has gone.
  bool chunk(std::string_view data) {
    if (data.empty()) return true;
    return write(fmt::format("{:x}\r\n", data.size())) && write(data) && write("\r\n");
  }
  /// An SSE event with a name (Anthropic) or only data (OpenAI).
  bool event(std::string_view name, std::string_view data) {
    return chunk(name.empty() ? fmt::format("data: {}\n\n", data) : fmt::format("event: {}\ndata: {}\n\n", name, data));
  }
  bool endChunked() { return write("0\r\n\r\n"); }
  /// Waits until the client closes the connection (true) or `limit` passes.
  bool waitForClose(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && !stopping_) {
      pollfd p{fd_, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 50) > 0) {
        char c;
        if (::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return true;
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
      }
    }
    return false;
  }
  bool write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  static std::string_view reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 401: return "Unauthorized";
      case 404: return "Not Found";
      case 429: return "Too Many Requests";
      case 500: return "Internal Server Error";
      case 503: return "Service Unavailable";
      default: return "Status";
    }
  }
  int fd_;
  const std::atomic<bool>& stopping_;
};

class ChatServer {
 public:
  using Route = std::function<void(const HttpExchange&, Reply&)>;

  ChatServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~ChatServer() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard g(lock_);
      threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
  }
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

  /// The answer to `method` on `path` (no query); others get 404.
  void route(std::string method, std::string path, Route r) {
    std::lock_guard g(lock_);
    routes_[method + " " + path] = std::move(r);
  }
  std::vector<HttpExchange> requests() const {
    std::lock_guard g(lock_);
    return requests_;
  }
  /// Connections a client closed while a route waited for it.
  int closedByClient() const { return closed_.load(); }
  void noteClosed() { closed_++; }
  /// Waits until `done` holds, looking every 10 ms.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  void acceptLoop() {
    while (!stopping_) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard g(lock_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    std::string data;
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      data.append(buffer, static_cast<std::size_t>(n));
      headEnd = data.find("\r\n\r\n");
    }
    HttpExchange ex;
    std::string_view head(data.data(), headEnd);
    const auto firstEnd = head.find("\r\n");
    std::string_view first = head.substr(0, firstEnd);
    const auto s1 = first.find(' '), s2 = first.rfind(' ');
    ex.method = std::string(first.substr(0, s1));
    ex.target = std::string(first.substr(s1 + 1, s2 - s1 - 1));
    ex.path = ex.target.substr(0, ex.target.find('?'));
    std::size_t at = firstEnd == std::string_view::npos ? head.size() : firstEnd + 2;
    while (at < head.size()) {
      auto end = head.find("\r\n", at);
      if (end == std::string_view::npos) end = head.size();
      std::string_view line = head.substr(at, end - at);
      if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        ex.headers[name] = std::string(value);
      }
      at = end + 2;
    }
    std::size_t length = 0;
    if (auto it = ex.headers.find("content-length"); it != ex.headers.end()) length = std::stoul(it->second);
    ex.body = data.substr(headEnd + 4);
    while (ex.body.size() < length) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      ex.body.append(buffer, static_cast<std::size_t>(n));
    }
    Route r;
    {
      std::lock_guard g(lock_);
      requests_.push_back(ex);
      if (auto it = routes_.find(ex.method + " " + ex.path); it != routes_.end()) r = it->second;
    }
    Reply reply(fd, stopping_);
    if (r) r(ex, reply);
    else reply.send(404, R"({"error":{"message":"no such route","type":"not_found_error"}})");
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> closed_{0};
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::map<std::string, Route> routes_;
  std::vector<HttpExchange> requests_;
  std::vector<std::thread> connections_;
};

/// The JSON of an OpenAI chat-completion chunk carrying `content` (a
/// role-only first chunk, or a closing one with "finish_reason").
inline std::string completionChunk(const std::string& content, bool roleOnly = false, bool finish = false) {
  nlohmann::json delta = nlohmann::json::object();
  if (roleOnly) delta = {{"role", "assistant"}, {"content", ""}};
  else if (!finish) delta = {{"content", content}};
  nlohmann::json chunk{{"id", "chatcmpl-t1"},
                       {"object", "chat.completion.chunk"},
                       {"created", 1766880000},
                       {"model", "m"},
                       {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish ? nlohmann::json("stop") : nlohmann::json()}}}}};
  return chunk.dump();
}

/// The Anthropic Messages events of one streamed answer made of `pieces`.
inline bool anthropicStream(Reply& reply, const std::vector<std::string>& pieces, const std::string& model = "claude-test") {
  nlohmann::json start{{"type", "message_start"},
                       {"message",
                        {{"id", "msg_t1"}, {"type", "message"}, {"role", "assistant"}, {"content", nlohmann::json::array()},
                         {"model", model}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                         {"usage", {{"input_tokens", 12}, {"output_tokens", 1}}}}}};
  bool ok = reply.event("message_start", start.dump()) &&
            reply.event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") &&
            reply.event("ping", R"({"type": "ping"})");
  for (const auto& p : pieces) {
    if (!ok) return false;
    nlohmann::json delta{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", p}}}};
    ok = reply.event("content_block_delta", delta.dump());
  }
  return ok && reply.event("content_block_stop", R"({"type":"content_block_stop","index":0})") &&
         reply.event("message_delta",
                     R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":15}})") &&
         reply.event("message_stop", R"({"type":"message_stop"})") && reply.endChunked();
}

}  // namespace pemma_test
