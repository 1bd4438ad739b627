#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host.hpp"
#include "remote_tmux.hpp"

namespace rt = tarnwick_core::remote_tmux;
namespace fs = std::filesystem;
using rt::RemoteTmuxErrorKind;
using tarnwick_core::settings::CloudHost;
using tarnwick_core::tmux::SessionPresence;

namespace {

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int free_port() {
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

bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool sh(const std::string& script) {
  tarnwick_core::host::Command c;
  c.argv = {"sh", "-c", script};
  c.timeout = std::chrono::seconds(30);
  auto out = platform::process::run(c);
  return out && out->ok();
}

// A real sshd on 127.0.0.1 with its own host key, a key made for the test,
// and TMUX_TMPDIR and HOME of every login pointed at private folders (no
// start files of the machine run), so the
// "remote" tmux server is a private one on this machine.
class RemoteTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !fs::exists("/usr/sbin/sshd")) GTEST_SKIP() << "needs root and openssh-server";
    char tmpl[] = "/tmp/tw-ssh-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ctl_ = root_ / "ctl";
    fs::create_directories(ctl_);
    fs::create_directories(root_ / "rt");
    fs::create_directories("/run/sshd");
    ::setenv("HOME", root_.c_str(), 1);
    ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -f " + (root_ / "hostkey").string() + " && ssh-keygen -q -t ed25519 -N '' -f " +
                   (root_ / "userkey").string()));
    std::ofstream(root_ / "authorized_keys")
        << "environment=\"TMUX_TMPDIR=" << (root_ / "rt").string() << "\",environment=\"HOME=" << root_.string()
        << "\" " << read(root_ / "userkey.pub");
    port_ = free_port();
    std::ofstream(root_ / "sshd_config") << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey "
                                         << (root_ / "hostkey").string() << "\nAuthorizedKeysFile "
                                         << (root_ / "authorized_keys").string() << "\nPidFile "
                                         << (root_ / "sshd.pid").string()
                                         << "\nUsePAM no\nStrictModes no\nPermitRootLogin yes\n"
                                            "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                            "PermitUserEnvironment yes\n";
    platform::process::Command c;
    c.argv = {"/usr/sbin/sshd", "-D", "-e", "-f", (root_ / "sshd_config").string()};
    auto pid = platform::process::spawn_detached(c);
    ASSERT_TRUE(pid.has_value());
    sshd_ = *pid;
    for (int i = 0; i < 250 && !port_open(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(port_open(port_));
    host_.id = "h1";
    host_.name = "test box";
    host_.ssh_host = "127.0.0.1";
    host_.ssh_user = "root";
    host_.ssh_port = static_cast<uint16_t>(port_);
    host_.identity_file = (root_ / "userkey").string();
  }
  void TearDown() override {
    if (root_.empty()) return;
    sh("TMUX_TMPDIR=" + (root_ / "rt").string() + " tmux -L tarnwick kill-server 2>/dev/null; ssh -o ControlPath=" +
       (ctl_ / tarnwick_core::remote::control_socket_name(host_)).string() + " -O exit x 2>/dev/null; true");
    if (sshd_ > 1) {
      platform::process::kill_group(sshd_);
      ::waitpid(sshd_, nullptr, 0);
    }
    fs::remove_all(root_);
  }
  std::string remote_env(const std::string& name, const std::string& key) {
    tarnwick_core::host::Command c;
    c.argv = {"tmux", "-L", "tarnwick", "show-environment", "-t", "=" + name, key};
    c.env_set = {{"TMUX_TMPDIR", (root_ / "rt").string()}};
    auto out = platform::process::run(c);
    return out ? out->out : "";
  }
  fs::path root_, ctl_;
  int port_ = 0;
  pid_t sshd_ = -1;
  CloudHost host_;
};

}  // namespace

TEST_F(RemoteTmuxTest, SessionLifeOverSsh) {
  EXPECT_EQ(rt::session_state(host_, ctl_, "tarnwick-r1").value(), SessionPresence::Absent);
  auto made = rt::new_session(host_, ctl_, "tarnwick-r1", root_);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(rt::session_state(host_, ctl_, "tarnwick-r1").value(), SessionPresence::Present);
  EXPECT_EQ(rt::session_state(host_, ctl_, "tarnwick-r2").value(), SessionPresence::Absent);

  auto out = root_ / "typed";
  ASSERT_TRUE(rt::send_keys(host_, ctl_, "tarnwick-r1", "printf '%s' \"it's \\$x\" > " + out.string()).has_value());
  for (int i = 0; i < 250 && read(out) != "it's $x"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read(out), "it's $x");

  std::mt19937 rng(7);
  std::vector<std::string> values = {"sk-or-v1-secret", "a 'b' \"c\" $d `e` \\f", "\xff\xfe", "first\nsecond"};
  for (int k = 0; k < 10; ++k) {
    std::string v;
    for (int i = 0; i < 30; ++i) {
      char c = static_cast<char>(1 + rng() % 255);
      if (c != '\n') v += c;
    }
    values.push_back(v);
  }
  for (const auto& v : values) {
    auto set = rt::set_environment_from_stdin(host_, ctl_, "tarnwick-r1", "OPENROUTER_API_KEY", v);
    ASSERT_TRUE(set.has_value()) << set.error().text();
    EXPECT_EQ(remote_env("tarnwick-r1", "OPENROUTER_API_KEY"), "OPENROUTER_API_KEY=" + v.substr(0, v.find('\n')) + "\n");
  }

  ASSERT_TRUE(rt::kill_session(host_, ctl_, "tarnwick-r1").has_value());
  EXPECT_EQ(rt::session_state(host_, ctl_, "tarnwick-r1").value(), SessionPresence::Absent);
  auto again = rt::kill_session(host_, ctl_, "tarnwick-r1");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, RemoteTmuxErrorKind::Failed);
  EXPECT_TRUE(again.error().text().starts_with("remote tmux kill-session -t =tarnwick-r1 failed (exit status: 1): "));
}

// Property: the remote shell reads the quoted command back into the same words.
TEST_F(RemoteTmuxTest, QuotedWordsRoundTripAnyBytes) {
  std::mt19937 rng(11);
  std::vector<std::string> words = {"printf", "%s\\0", "", "it's", "a b", "$HOME", "`id`", "\"", "\\", ";", "\n", "\xff"};
  for (int k = 0; k < 20; ++k) {
    std::string w;
    for (int i = 0; i < 12; ++i) w += static_cast<char>(1 + rng() % 255);
    words.push_back(w);
  }
  auto args = tarnwick_core::remote::exec_args(host_, ctl_, words).value();
  auto out = rt::run(args);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->ok()) << out->err;
  std::string want;
  for (size_t i = 2; i < words.size(); ++i) want += words[i] + std::string(1, '\0');
  EXPECT_EQ(out->out, want);
}

TEST_F(RemoteTmuxTest, UnreachableAndRefused) {
  auto down = host_;
  down.ssh_port = static_cast<uint16_t>(free_port());
  auto r = rt::session_state(down, ctl_, "tarnwick-x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, RemoteTmuxErrorKind::Unreachable);
  EXPECT_TRUE(r.error().text().starts_with("cannot reach test box: ")) << r.error().text();

  rt::Call exit255{"exit", tarnwick_core::remote::exec_args(host_, ctl_, {"sh", "-c", "exit 255"}).value()};
  EXPECT_EQ(rt::run_ok(host_.name, exit255).error().kind, RemoteTmuxErrorKind::Unreachable);

  auto bad = host_;
  bad.ssh_user = "-x";
  auto e = rt::new_session(bad, ctl_, "tarnwick-x", root_);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text(), "invalid cloud host: invalid ssh_user for ssh: \"-x\"");
  EXPECT_EQ(rt::attach_command(bad, ctl_, "x", std::nullopt).error().kind, RemoteTmuxErrorKind::Args);
}

TEST_F(RemoteTmuxTest, SecretOnlyOnStandardInput) {
  auto bin = root_ / "bin";
  fs::create_directories(bin);
  auto log = root_ / "argv.log";
  std::ofstream(bin / "ssh") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " << log.string()
                             << "\nexec /usr/bin/ssh \"$@\"\n";
  fs::permissions(bin / "ssh", fs::perms::owner_all);
  ASSERT_TRUE(rt::new_session(host_, ctl_, "tarnwick-s", root_).has_value());
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  const std::string secret = "sk-or-v1-abcdef0123456789";
  auto set = rt::set_environment_from_stdin(host_, ctl_, "tarnwick-s", "OPENROUTER_API_KEY", secret);
  auto bad = rt::set_environment_from_stdin(host_, ctl_, "tarnwick-none", "OPENROUTER_API_KEY", secret);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(remote_env("tarnwick-s", "OPENROUTER_API_KEY"), "OPENROUTER_API_KEY=" + secret + "\n");
  EXPECT_EQ(read(log).find(secret), std::string::npos);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().label, "set-environment -t =tarnwick-none OPENROUTER_API_KEY");
  EXPECT_EQ(bad.error().text().find(secret), std::string::npos);
}

TEST(RemoteTmuxPure, AttachLine) {
  CloudHost h;
  h.name = "box";
  h.ssh_host = "10.0.0.2";
  h.ssh_user = "dev";
  auto a = rt::attach_command(h, "/tmp/c", "tarnwick-ab", std::nullopt).value();
  EXPECT_EQ(a.program, "ssh");
  EXPECT_EQ(a.args[a.args.size() - 3], "-t");
  EXPECT_EQ(a.args[a.args.size() - 2], "dev@10.0.0.2");
  EXPECT_EQ(a.args.back(),
            "'tmux' '-L' 'tarnwick' '-u' 'set-option' '-t' '=tarnwick-ab:' 'mouse' 'on' ';' 'set-option' '-t' "
            "'=tarnwick-ab:' '-u' 'status' ';' 'attach' '-t' '=tarnwick-ab'");
}
