#pragma once
// A real sshd on 127.0.0.1 for tests that reach a "cloud host": its own host
// key, a key made for the test, and every login's HOME, TMUX_TMPDIR, SHELL
// and PATH pointed at private folders (no start files of the machine run),
// so the host's tmux server is a private one on this machine. Needs root and
// openssh-server; skips otherwise.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <platform/process.hpp>
#include <tarnwick_core/host/remote.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace sshd_test {

namespace fs = std::filesystem;

inline std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

/// Runs a shell script; a success when it exits with 0, else a failure
/// naming how it ended and what it wrote on standard error. The limit is
/// for a loaded machine.
inline ::testing::AssertionResult sh(const std::string& script,
                                     std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::process::Command c;
  c.argv = {"sh", "-c", script};
  c.env_set = std::move(env);
  c.timeout = std::chrono::seconds(120);
  const auto started = std::chrono::steady_clock::now();
  auto out = platform::process::run(c);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  if (!out) return ::testing::AssertionFailure() << out.error().text() << " after " << seconds.count() << " s: " << script;
  if (out->ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit " << out->exit_code << ", signal " << out->signal << " after "
                                       << seconds.count() << " s: " << script << "\n" << out->err;
}

/// The base64 key of a "type key comment" line (a .pub file or a line of
/// ssh-keyscan), or nothing.
inline std::string host_key_blob(const std::string& line) {
  std::istringstream words(line);
  std::string first, second, third;
  words >> first >> second >> third;
  if (first.rfind("ssh-", 0) == 0) return second;
  return third;  // "host type key" from ssh-keyscan
}

/// The host key lines `ssh-keyscan` reads from 127.0.0.1:`port`.
inline std::string scan_host_keys(int port) {
  platform::process::Command c;
  c.argv = {"ssh-keyscan", "-T", "20", "-t", "ed25519", "-p", std::to_string(port), "127.0.0.1"};
  c.timeout = std::chrono::seconds(60);
  auto out = platform::process::run(c);
  return out ? out->out : std::string();
}

/// The fixture: `root_` is HOME on both sides; `host_` reaches the sshd.
/// Subclasses list the control folders their ssh calls use in `control_dirs_`
/// so the shared master connections end with the test.
class SshdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !fs::exists("/usr/sbin/sshd") || !fs::exists("/usr/bin/ssh"))
      GTEST_SKIP() << "needs root and openssh-server";
    char tmpl[] = "/tmp/tw-ssh-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "rt");
    fs::create_directories(root_ / "rbin");
    fs::create_directories("/run/sshd");
    const char* home = std::getenv("HOME");
    old_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("HOME", root_.c_str(), 1);
    ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -f " + (root_ / "hostkey").string() +
                   " && ssh-keygen -q -t ed25519 -N '' -f " + (root_ / "userkey").string()));
    std::ofstream(root_ / "authorized_keys")
        << "environment=\"TMUX_TMPDIR=" << (root_ / "rt").string() << "\",environment=\"HOME=" << root_.string()
        << "\",environment=\"SHELL=/bin/sh\",environment=\"PATH=" << (root_ / "rbin").string()
        << ":/usr/local/bin:/usr/bin:/bin\" " << read(root_ / "userkey.pub");
    // The port is free when asked, but another test can take it before our
    // sshd binds it; then ours exits and the port answers with that test's
    // host key. So the sshd counts as up only once the port offers our key.
    const std::string our_key = host_key_blob(read(root_ / "hostkey.pub"));
    std::string why;
    for (int attempt = 0; attempt < 5 && sshd_ <= 1; ++attempt) {
      port_ = free_port();
      std::ofstream(root_ / "sshd_config") << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey "
                                           << (root_ / "hostkey").string() << "\nAuthorizedKeysFile "
                                           << (root_ / "authorized_keys").string() << "\nPidFile "
                                           << (root_ / "sshd.pid").string()
                                           << "\nUsePAM no\nStrictModes no\nPermitRootLogin yes\n"
                                              "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                              "PermitUserEnvironment yes\n";
      platform::process::Command c;
      c.argv = sshd_prefix();
      c.argv.insert(c.argv.end(), {"/usr/sbin/sshd", "-D", "-e", "-f", (root_ / "sshd_config").string()});
      auto pid = platform::process::spawn_detached(c);
      ASSERT_TRUE(pid.has_value());
      why = start_check(*pid, our_key);
      if (why.empty()) sshd_ = *pid;
    }
    ASSERT_GT(sshd_, 1) << why;
    host_.id = "h1";
    host_.name = "test box";
    host_.ssh_host = "127.0.0.1";
    host_.ssh_user = "root";
    host_.ssh_port = static_cast<uint16_t>(port_);
    host_.identity_file = (root_ / "userkey").string();
  }

  void TearDown() override {
    if (root_.empty()) return;
    std::string script = "TMUX_TMPDIR=" + (root_ / "rt").string() + " tmux -L tarnwick kill-server 2>/dev/null; ";
    for (const auto& dir : control_dirs_)
      script += "ssh -o ControlPath=" + (dir / tarnwick_core::remote::control_socket_name(host_)).string() +
                " -O exit x 2>/dev/null; ";
    sh(script + "true");
    if (sshd_ > 1) {
      platform::process::kill_group(sshd_);
      ::waitpid(sshd_, nullptr, 0);
    }
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
    fs::remove_all(root_);
  }

  /// Waits for the sshd just started as `pid` to listen on `port_` and offer
  /// `key`; an empty text when it does, else why not, with `pid` ended.
  std::string start_check(pid_t pid, const std::string& key) {
    int status = 0;
    bool exited = false;
    for (int i = 0; i < 1000 && !port_open(port_); ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string why;
    if (exited) why = "sshd ended before it listened on port " + std::to_string(port_);
    else if (!port_open(port_)) why = "sshd did not listen on port " + std::to_string(port_) + " in 20 s";
    else {
      // Each line of the scan is "host type key"; ours is the only key we accept.
      std::istringstream lines(scan_host_keys(port_));
      for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#' && host_key_blob(line) == key) return {};
      why = "port " + std::to_string(port_) + " answered with another sshd's host key";
    }
    if (!exited) {
      platform::process::kill_group(pid);
      ::waitpid(pid, nullptr, 0);
    }
    return why;
  }

  /// Runs tmux on the host's private "-L tarnwick" server; its standard output, or nothing on failure.
  std::optional<std::string> host_tmux(std::vector<std::string> words) {
    platform::process::Command c;
    c.argv = {"tmux", "-L", "tarnwick"};
    c.argv.insert(c.argv.end(), words.begin(), words.end());
    c.env_set = {{"TMUX_TMPDIR", (root_ / "rt").string()}};
    c.timeout = std::chrono::seconds(10);
    auto out = platform::process::run(c);
    if (!out || !out->ok()) return std::nullopt;
    return out->out;
  }

  bool host_has_session(const std::string& name) { return host_tmux({"has-session", "-t", "=" + name}).has_value(); }

  fs::path root_;
  int port_ = 0;
  pid_t sshd_ = -1;
  tarnwick_core::settings::CloudHost host_;
  std::vector<fs::path> control_dirs_;
  /// Words in front of sshd's own, asked once `root_` exists (a subclass
  /// gives the host a mount namespace of its own this way).
  virtual std::vector<std::string> sshd_prefix() const { return {}; }
  std::optional<std::string> old_home_;
};

}  // namespace sshd_test
