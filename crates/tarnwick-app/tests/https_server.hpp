#pragma once
// A local HTTPS server for tests: `openssl s_server -WWW` on 127.0.0.1
// serving the files of a temporary folder, with a self-signed certificate
// made for the test (give `cert()` to the client as its trusted CA).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include <platform/process.hpp>
#include "https_recorder.hpp"
#include "temp_home.hpp"

namespace tw_test {

namespace https_detail {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace https_detail

// `openssl s_server -WWW` on 127.0.0.1 serving the files of a temp folder,
// with a self-signed certificate made for this test. With `whole_responses`
// (`-HTTP`) each file holds the whole response, its headers too.
class HttpsServer {
 public:
  explicit HttpsServer(bool whole_responses = false) {
    using namespace std::chrono_literals;
    using https_detail::accepts;
    using https_detail::free_port;
    if (!makeLoopbackCertificate(dir_.path())) return;
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
      port_ = free_port();
      platform::process::Command serve;
      serve.argv = {"openssl", "s_server", "-quiet", whole_responses ? "-HTTP" : "-WWW", "-accept", fmt::format("127.0.0.1:{}", port_), "-cert",
                    cert().string(), "-key", (dir_.path() / "key.pem").string()};
      serve.cwd = dir_.path();
      auto pid = platform::process::spawn_detached(serve);
      if (!pid) continue;
      for (int i = 0; i < 250 && !accepts(port_); ++i) std::this_thread::sleep_for(20ms);
      if (accepts(port_)) pid_ = *pid;
      else {
        platform::process::kill_group(*pid);
        ::waitpid(*pid, nullptr, 0);
      }
    }
  }
  ~HttpsServer() {
    if (pid_ > 1) {
      platform::process::kill_group(pid_);
      ::waitpid(pid_, nullptr, 0);  // no zombie is left behind
    }
  }
  bool running() const { return pid_ > 1; }
  std::filesystem::path cert() const { return dir_.path() / "cert.pem"; }
  std::string host() const { return fmt::format("127.0.0.1:{}", port_); }
  void serve(const std::string& name, const std::string& body) { std::ofstream(dir_.path() / name) << body; }
 private:
  tw_test::TempHome dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tw_test
