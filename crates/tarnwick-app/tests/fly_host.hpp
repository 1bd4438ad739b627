#pragma once
// A Fly.io machine for tests and benchmarks: the local Machines API server,
// and behind it a real sshd as the machine, user "tarnwick" (uid 0, in a
// mount namespace of its own) on port 22 of a private 127.x address. The
// server writes the creation's secret as the machine's authorized key and
// its exec call prints the machine's host key. Needs root, openssh-server
// and `unshare --mount`; `why_not` says what is missing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <platform/process.hpp>
#include "fly_server.hpp"
#include "temp_home.hpp"

namespace tw_test {

namespace fly_host_detail {

inline bool sh(const std::string& script) {
  platform::process::Command c;
  c.argv = {"sh", "-c", script};
  c.timeout = std::chrono::seconds(30);
  auto out = platform::process::run(c);
  return out && out->ok();
}

inline bool port_open(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A loopback address of its own, so that tests side by side never share port 22.
inline std::string private_address() {
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<int> part(1, 254);
  return fmt::format("127.{}.{}.{}", part(gen), part(gen), part(gen));
}

}  // namespace fly_host_detail

class FlyHost {
 public:
  explicit FlyHost(const std::string& token) : server_(token, address_) {}
  ~FlyHost() { stop(); }
  FlyHost(const FlyHost&) = delete;
  FlyHost& operator=(const FlyHost&) = delete;

  /// What this machine lacks for the host, or nothing.
  static std::optional<std::string> why_not() {
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/sshd")) return "needs root and openssh-server";
    if (!fly_host_detail::sh("unshare --mount --propagation private true")) return "needs a mount namespace (unshare --mount)";
    return std::nullopt;
  }

  /// Before `start`: the machine's logins see its own folder "work" (under
  /// `root`) wherever this side sees `local`, so a session sent there keeps
  /// its path without touching this side's copy.
  void same_path_as(std::filesystem::path local) { same_path_ = std::move(local); }

  /// Starts sshd; false when it did not come up.
  bool start() {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    if (!server_.running()) return false;
    root_ = home_.path();
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "rt");
    fs::create_directories(root_ / "bin");
    if (!fly_host_detail::sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/hostkey && cp {}/hostkey.pub {}", root_.string(),
                                         root_.string(), server_.host_key_file().string())))
      return false;
    {
      std::ifstream in("/etc/passwd");
      std::ofstream out(root_ / "passwd");
      out << in.rdbuf() << "tarnwick:x:0:0:tarnwick:" << (root_ / "home").string() << ":/bin/sh\n";
    }
    std::ofstream(root_ / "sshd_config") << "Port 22\nListenAddress " << address_ << "\nHostKey " << (root_ / "hostkey").string()
                                         << "\nAuthorizedKeysFile " << server_.authorized_keys().string() << "\nPidFile "
                                         << (root_ / "sshd.pid").string()
                                         << "\nUsePAM no\nStrictModes no\nPermitRootLogin yes\nPasswordAuthentication no\n"
                                            "KbdInteractiveAuthentication no\nMaxStartups 100\nSetEnv TMUX_TMPDIR="
                                         << (root_ / "rt").string() << " PATH=" << (root_ / "bin").string()
                                         << ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin\n";
    fs::create_directories("/run/sshd");
    std::string mounts = "mount --bind \"$1\" /etc/passwd && shift";
    std::vector<std::string> bound;
    if (same_path_) {
      fs::create_directories(root_ / "work");
      fs::create_directories(*same_path_);
      mounts += " && mount --bind \"$1\" \"$2\" && shift 2";
      bound = {(root_ / "work").string(), same_path_->string()};
    }
    platform::process::Command c;
    c.argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c", mounts + " && exec \"$@\"", "sh",
              (root_ / "passwd").string()};
    c.argv.insert(c.argv.end(), bound.begin(), bound.end());
    for (const char* word : {"/usr/sbin/sshd", "-D", "-e", "-f"}) c.argv.push_back(word);
    c.argv.push_back((root_ / "sshd_config").string());
    auto pid = platform::process::spawn_detached(c);
    if (!pid) return false;
    sshd_ = *pid;
    for (int i = 0; i < 1000 && !fly_host_detail::port_open(address_, 22); ++i) std::this_thread::sleep_for(20ms);
    return fly_host_detail::port_open(address_, 22);
  }
  /// Ends sshd (the machine goes silent) and the host's tmux server.
  void stop() {
    if (!root_.empty())
      fly_host_detail::sh(fmt::format("TMUX_TMPDIR={} tmux -L tarnwick kill-server 2>/dev/null; true", (root_ / "rt").string()));
    if (sshd_ > 1) {
      platform::process::kill_group(sshd_);
      ::waitpid(sshd_, nullptr, 0);
    }
    sshd_ = -1;
  }

  FlyServer& server() { return server_; }
  const std::string& address() const { return address_; }
  /// The machine's files: "home" (its user's HOME), "rt" (its tmux folder),
  /// "bin" (first on its logins' PATH),
  /// "hostkey.pub", and "work" when `same_path_as` was asked.
  const std::filesystem::path& root() const { return root_; }

 private:
  std::string address_ = fly_host_detail::private_address();
  FlyServer server_;
  TempHome home_;
  std::filesystem::path root_;
  std::optional<std::filesystem::path> same_path_;
  pid_t sshd_ = -1;
};

}  // namespace tw_test
