/*
 * Runs the remote session calls through ssh and checks their effect from another side, such as a
 * file the pane's shell writes or the session environment read back with host_tmux. Calls in a
 * fixture test share host_ and ctl_, so they can reuse one ssh connection. The error tests
 * separate an ssh that cannot connect, a tmux command that fails and a host record that is refused
 * beforehand. The last test needs no server and only compares the attach command.
 */
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/host/remote_tmux.hpp>
#include "sshd_fixture.hpp"

namespace rt = tarnwick_core::remote_tmux;
namespace fs = std::filesystem;
using rt::RemoteTmuxErrorKind;
using sshd_test::free_port;
using sshd_test::read;
using sshd_test::sh;
using tarnwick_core::settings::CloudHost;
using tarnwick_core::tmux::SessionPresence;

namespace {

// The "remote" tmux server is a private one on this machine, reached over a
// real sshd (see the fixture); the ssh master connection lives in `ctl_`.
class RemoteTmuxTest : public sshd_test::SshdTest {
 protected:
  void SetUp() override {
    SshdTest::SetUp();
    // A base SetUp that ends early does not stop this one. Going on with an empty root_ would
    // create "ctl" in the current folder.
    if (root_.empty()) return;
    ctl_ = root_ / "ctl";
    fs::create_directories(ctl_);
    control_dirs_.push_back(ctl_);
  }
  // The "=" asks tmux for an exact session name instead of a prefix match. A failed call gives an
  // empty string, which no expected "KEY=value" line equals.
  std::string remote_env(const std::string& name, const std::string& key) {
    return host_tmux({"show-environment", "-t", "=" + name, key}).value_or("");
  }
  fs::path ctl_;
};

}  // namespace

TEST_F(RemoteTmuxTest, SessionLifeOverSsh) {
  EXPECT_EQ(rt::session_state(host_, ctl_, "tarnwick-r1").value(), SessionPresence::Absent);
  auto made = rt::new_session(host_, ctl_, "tarnwick-r1", root_);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(rt::session_state(host_, ctl_, "tarnwick-r1").value(), SessionPresence::Present);
  EXPECT_EQ(rt::session_state(host_, ctl_, "tarnwick-r2").value(), SessionPresence::Absent);

  auto out = root_ / "typed";
  // The pane's shell must receive the quotes, the backslash and the dollar sign untouched. If a
  // shell on the way expanded $x, the file would not hold the literal "$x".
  ASSERT_TRUE(rt::send_keys(host_, ctl_, "tarnwick-r1", "printf '%s' \"it's \\$x\" > " + out.string()).has_value());
  // send_keys can return before the pane's shell has run the line, so this polls for up to 250 *
  // 20 ms = 5 seconds.
  for (int i = 0; i < 250 && read(out) != "it's $x"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read(out), "it's $x");

  // The fixed seed makes a failing value repeatable. Bytes run from 1 to 255, since an environment
  // value cannot hold NUL, and newlines are left out because a value is cut at the first one.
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
    // Only the first line is stored: "first\nsecond" reads back as "first". Without a newline,
    // find gives npos and substr keeps the whole value.
    EXPECT_EQ(remote_env("tarnwick-r1", "OPENROUTER_API_KEY"), "OPENROUTER_API_KEY=" + v.substr(0, v.find('\n')) + "\n");
  }

  ASSERT_TRUE(rt::kill_session(host_, ctl_, "tarnwick-r1").has_value());
  EXPECT_EQ(rt::session_state(host_, ctl_, "tarnwick-r1").value(), SessionPresence::Absent);
  // The second kill reaches tmux, which exits with 1 because the session is gone. That is Failed,
  // not Unreachable.
  auto again = rt::kill_session(host_, ctl_, "tarnwick-r1");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, RemoteTmuxErrorKind::Failed);
  EXPECT_TRUE(again.error().text().starts_with("remote tmux kill-session -t =tarnwick-r1 failed (exit status: 1): "));
}

// Property: the remote shell reads the quoted command back into the same words.
TEST_F(RemoteTmuxTest, QuotedWordsRoundTripAnyBytes) {
  std::mt19937 rng(11);
  // printf repeats its format for each word after it and ends each with NUL. An argument cannot
  // contain NUL, so the output shows unambiguously where every word ends, even an empty one.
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
  // Starts at 2 to skip "printf" and its format, which are not printed.
  for (size_t i = 2; i < words.size(); ++i) want += words[i] + std::string(1, '\0');
  EXPECT_EQ(out->out, want);
}

TEST_F(RemoteTmuxTest, UnreachableAndRefused) {
  auto down = host_;
  // The new port also changes the control socket name, so this call cannot slip through the open
  // connection to host_.
  down.ssh_port = static_cast<uint16_t>(free_port());
  auto r = rt::session_state(down, ctl_, "tarnwick-x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, RemoteTmuxErrorKind::Unreachable);
  EXPECT_TRUE(r.error().text().starts_with("cannot reach test box: ")) << r.error().text();

  // ssh exits with 255 for its own failures and otherwise passes on the remote status. A remote
  // command that exits with 255 looks the same, and is counted as Unreachable.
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
  // Stands in for ssh on PATH: it logs each argument on its own line, then runs the real program
  // by absolute path, as a lookup by name would find this script again.
  std::ofstream(bin / "ssh") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " << log.string()
                             << "\nexec /usr/bin/ssh \"$@\"\n";
  fs::permissions(bin / "ssh", fs::perms::owner_all);
  ASSERT_TRUE(rt::new_session(host_, ctl_, "tarnwick-s", root_).has_value());
  // PATH changes only around the two calls under test and is restored before the assertions,
  // because a failed ASSERT leaves the test at once.
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  const std::string secret = "sk-or-v1-abcdef0123456789";
  auto set = rt::set_environment_from_stdin(host_, ctl_, "tarnwick-s", "OPENROUTER_API_KEY", secret);
  // The missing session makes the call fail, so the error label and text can be searched for the
  // secret as well.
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
  // The quoted ';' passes through the remote shell and reaches tmux as its command separator;
  // unquoted, it would end the tmux command line there. The first '-u' is tmux's UTF-8 flag, while
  // the one before 'status' unsets that option for the session.
  EXPECT_EQ(a.args.back(),
            "'tmux' '-L' 'tarnwick' '-u' 'set-option' '-s' 'set-clipboard' 'external' ';' "
            "'set-option' '-t' '=tarnwick-ab:' 'mouse' 'on' ';' 'set-option' '-t' "
            "'=tarnwick-ab:' '-u' 'status' ';' 'attach' '-t' '=tarnwick-ab'");
}
