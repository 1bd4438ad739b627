/*
 * Answers HTTP requests on the loopback address from a fixed table, one connection at a time. The
 * constructor binds the socket, learns its port and starts one thread, which accepts a connection,
 * reads to the end of the headers, logs the request, replies and closes. The route table is
 * complete before the thread starts and is just read from then on, while the log is shared with
 * the caller under a mutex. Destruction wakes the thread, joins it and then gives up the socket.
 */
#pragma once
// A plain HTTP server on 127.0.0.1 for the real program's requests: each
// path (with its query) answers from a table of status and JSON body, any
// other path 404; every request's first line and headers are kept.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pemma_test {

class LocalJsonServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  struct Request {
    std::string path;     ///< with its query
    std::string headers;  ///< the header lines as sent
  };

  explicit LocalJsonServer(std::map<std::string, Answer> routes) : routes_(std::move(routes)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is still 0, so bind picks a free one and getsockname reads it back.
    // A failure in any of these calls leaves port() at 0 and starts no thread.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // Started in the constructor's body, when the mutex and the log declared after the thread are
    // already built.
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalJsonServer() {
    stop_ = true;
    // Shutting the listening socket down makes a blocked accept4 return an error, which ends
    // serve(). The close waits for the join, so the thread cannot use a descriptor number that has
    // been given away again.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  LocalJsonServer(const LocalJsonServer&) = delete;
  LocalJsonServer& operator=(const LocalJsonServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const Request& r : requests()) out.push_back(r.path);
    return out;
  }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, std::size_t(n));
      }
      const std::string line = request.substr(0, request.find("\r\n"));
      // The path is what lies between the first and the last space: in "GET /a?b=1 HTTP/1.1" these
      // are at 3 and 10, which gives the 6 characters "/a?b=1".
      const std::string path = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
      const std::size_t headers = request.find("\r\n") + 2;
      {
        // Logged before the reply goes out, so a client that has its answer finds its request in
        // requests().
        std::lock_guard lock(mutex_);
        requests_.push_back({path, request.substr(headers, request.find("\r\n\r\n") - headers)});
      }
      const auto route = routes_.find(path);
      const Answer answer = route != routes_.end() ? route->second : Answer{404, R"({"error":"not found"})"};
      const std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + (answer.status == 200 ? " OK" : " Not Found") +
                                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
      (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::map<std::string, Answer> routes_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace pemma_test
