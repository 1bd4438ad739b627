/*
 * Stands in for a slow web service: the constructor opens a loopback socket and starts a detached
 * thread that accepts connections, each then served by a detached thread of its own. A
 * connection's thread reads a request head, drops its body, sleeps for the delay, asks `answer`
 * for the text and sends it as JSON, then goes back for the next request. Requests on one
 * connection are thus answered in turn, while separate connections wait side by side. `answer` is
 * called from those threads, possibly from several at once, so it must bear that.
 */
#pragma once
// A plain HTTP/1.1 server on 127.0.0.1 that answers every request after a
// set delay, a thread per connection, connections kept alive: a slow
// service for the feed benchmarks. `answer` gives the body for a path.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace pemma_test {

class SlowHttp {
 public:
  SlowHttp(std::chrono::milliseconds delay, std::function<std::string(const std::string& path)> answer)
      : delay_(delay), answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port is left at 0, so the system picks a free one; getsockname then reads back which,
    // for origin().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::listen(listener_, 64);
    std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::thread([this, fd] { serve(fd); }).detach();
      }
    }).detach();
  }
  // The threads hold `this`, so the object must stay where it was made.
  SlowHttp(const SlowHttp&) = delete;
  SlowHttp& operator=(const SlowHttp&) = delete;
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve(int fd) {
    std::string in;
    char buf[4096];
    for (;;) {
      const auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got <= 0) break;
        in.append(buf, std::size_t(got));
        continue;
      }
      const std::string head = in.substr(0, end);
      // What stays in the buffer is the start of the body or of the next request.
      in.erase(0, end + 4);
      // A body the client sent (by its length) is not wanted.
      const auto length = head.find("Content-Length: ") != std::string::npos ? head.find("Content-Length: ")
                                                                             : head.find("content-length: ");
      if (length != std::string::npos) {
        // The 16 skips the header's name, colon and space; stoul stops at the line's end.
        const std::size_t size = std::stoul(head.substr(length + 16));
        while (in.size() < size) {
          const ssize_t got = ::read(fd, buf, sizeof buf);
          if (got <= 0) return (void)::close(fd);
          in.append(buf, std::size_t(got));
        }
        in.erase(0, size);
      }
      const auto sp = head.find(' ');
      // "GET /feed HTTP/1.1" has its spaces at 3 and 9, which gives the five characters "/feed".
      const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      std::this_thread::sleep_for(delay_);
      const std::string body = answer_(path);
      const std::string out = fmt::format(
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
      // MSG_NOSIGNAL makes a hung-up client an error here instead of a SIGPIPE that would end the
      // test program.
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(fd);
  }
  std::chrono::milliseconds delay_;
  std::function<std::string(const std::string&)> answer_;
  int listener_ = -1;
  int port_ = 0;
};

}  // namespace pemma_test
