#include <tarnwick_core/host/tmux.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tarnwick_core/host/host.hpp>

#include "session_fixture.hpp"

namespace tmux = tarnwick_core::tmux;
namespace fs = std::filesystem;
using tmux::SessionPresence;
using tmux::TmuxErrorKind;
using tmux::TmuxServer;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Real tmux with its sockets in a private temporary folder: the own server
// ("-L tarnwick") and the default server both live there, and HOME points
// at an empty folder so no user configuration is read.
class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-tmux-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ::setenv("TMUX_TMPDIR", root_.c_str(), 1);
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("TMUX");
  }
  void TearDown() override {
    (void)tmux::run(TmuxServer::Own, {"kill-server"});
    (void)tmux::run(TmuxServer::Legacy, {"kill-server"});
    session_test::remove_when_quiet(root_);
  }
  // Puts a tmux stand-in first on PATH that runs the shell line `record`,
  // then the real tmux; returns the PATH it replaced.
  std::string tmux_first_on_path(const std::string& record) {
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    {
      std::ofstream f(bin / "tmux");
      f << "#!/bin/sh\n" << record << "\nexec /usr/bin/tmux \"$@\"\n";
    }
    fs::permissions(bin / "tmux", fs::perms::owner_all);
    std::string saved = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
    return saved;
  }
  // Runs until `pred` holds or 5 s pass; tmux panes start asynchronously.
  template <typename Pred>
  bool eventually(Pred pred) {
    for (int i = 0; i < 250; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string show_env(const std::string& name, const std::string& key) {
    auto out = tmux::run(tmux::server_for(name), {"show-environment", "-t", tmux::session_target(name), key});
    return out ? out->out : "";
  }
  fs::path root_;
};

}  // namespace

TEST_F(TmuxTest, SessionLifeOnOwnServer) {
  EXPECT_FALSE(tmux::has_session("tarnwick-life"));
  ASSERT_TRUE(tmux::new_session("tarnwick-life", root_).has_value());
  EXPECT_TRUE(tmux::has_session("tarnwick-life"));
  EXPECT_EQ(tmux::probe_session(TmuxServer::Own, "tarnwick-life"), SessionPresence::Present);
  EXPECT_EQ(tmux::probe_session(TmuxServer::Own, "tarnwick-lif"), SessionPresence::Absent);
  // The default server was never started: its probe is absent, not an error.
  EXPECT_EQ(tmux::probe_session(TmuxServer::Legacy, "tarnwick-life"), SessionPresence::Absent);

  auto out = root_ / "typed";
  ASSERT_TRUE(tmux::send_keys("tarnwick-life", "printf '%s' \"-x \\$HOME\" > " + out.string()).has_value());
  EXPECT_TRUE(eventually([&] { return read_file(out) == "-x $HOME"; }));
  ASSERT_TRUE(tmux::send_keys("tarnwick-life", "-dash-first").has_value());
  EXPECT_TRUE(eventually([&] {
    auto screen = tmux::capture_pane("tarnwick-life");
    return screen && screen->find("-dash-first") != std::string::npos;
  }));

  auto probe = tmux::mouse_probe("tarnwick-life");
  ASSERT_TRUE(probe.has_value()) << probe.error().text();
  EXPECT_FALSE(probe->alternate_on);
  EXPECT_FALSE(probe->pane_current_command.empty());

  ASSERT_TRUE(tmux::set_status("tarnwick-life", false).has_value());
  ASSERT_TRUE(tmux::kill_session("tarnwick-life").has_value());
  EXPECT_FALSE(tmux::has_session("tarnwick-life"));
  auto again = tmux::kill_session("tarnwick-life");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, TmuxErrorKind::Failed);
  EXPECT_EQ(again.error().args, "kill-session -t =tarnwick-life");
  EXPECT_TRUE(again.error().text().starts_with("tmux kill-session -t =tarnwick-life failed (exit status: 1): "));
}

TEST_F(TmuxTest, PasteArrivesWholeThenEnter) {
  ASSERT_TRUE(tmux::new_session("tarnwick-paste", root_).has_value());
  auto out = root_ / "pasted";
  ASSERT_TRUE(tmux::send_keys("tarnwick-paste", "cat > " + out.string()).has_value());
  ASSERT_TRUE(tmux::paste_text_then_enter("tarnwick-paste", "line one 'q' $x `y`").has_value());
  EXPECT_TRUE(eventually([&] { return read_file(out) == "line one 'q' $x `y`\n"; })) << read_file(out);
  auto buffers = tmux::run(TmuxServer::Own, {"list-buffers"});
  ASSERT_TRUE(buffers.has_value());
  EXPECT_EQ(buffers->out, "");  // "-d" deleted the buffer
  auto failed = tmux::paste_text_then_enter("tarnwick-nosuch", "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().args.starts_with("paste-buffer -p -d -b tarnwick-chat-"));
  EXPECT_EQ(failed.error().args.size(), std::string("paste-buffer -p -d -b tarnwick-chat- -t =tarnwick-nosuch:").size() + 32);
}

// Property: any bytes but NUL and line feed set in the session environment come
// back unchanged; a line feed cuts the value; the value never reaches argv.
TEST_F(TmuxTest, EnvironmentValuesRoundTripAnyBytes) {
  ASSERT_TRUE(tmux::new_session("tarnwick-env", root_).has_value());
  std::mt19937 rng(42);
  std::vector<std::string> values = {"plain", "it's \"quoted\" $HOME `id` \\ ; # {x} ~", "\xff\xfe\x80 bytes",
                                     " lead and trail ", "tab\there", "a\nsecond line"};
  for (int k = 0; k < 40; ++k) {
    std::string v;
    int len = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) {
      char c = static_cast<char>(1 + rng() % 255);
      if (c != '\n') v += c;
    }
    values.push_back(v);
  }
  for (const auto& v : values) {
    ASSERT_TRUE(tmux::set_environment_from_stdin("tarnwick-env", "TW_VALUE", v).has_value());
    std::string expect = v.substr(0, v.find('\n'));
    EXPECT_EQ(show_env("tarnwick-env", "TW_VALUE"), "TW_VALUE=" + expect + "\n");
  }
  auto line = tmux::set_env_line("=s", "K", "sk-or-secret 'x'");
  EXPECT_EQ(line.find("secret 'x'"), std::string::npos);  // every quote is escaped
}

TEST_F(TmuxTest, SecretNeverOnAnyCommandLine) {
  // A tmux stand-in first on PATH records every argument vector it is given.
  auto log = root_ / "argv.log";
  const std::string saved = tmux_first_on_path("for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " + log.string());
  ASSERT_TRUE(tmux::new_session("tarnwick-secret", root_).has_value());
  const std::string secret = "sk-or-v1-0123456789abcdef";
  ASSERT_TRUE(tmux::set_environment_from_stdin("tarnwick-secret", "OPENROUTER_API_KEY", secret).has_value());
  auto bad = tmux::set_environment_from_stdin("tarnwick-gone", "OPENROUTER_API_KEY", secret);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(show_env("tarnwick-secret", "OPENROUTER_API_KEY"), "OPENROUTER_API_KEY=" + secret + "\n");
  EXPECT_NE(read_file(log).find("source-file"), std::string::npos);
  EXPECT_EQ(read_file(log).find(secret), std::string::npos);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().args, "set-environment -t =tarnwick-gone OPENROUTER_API_KEY");
  EXPECT_EQ(bad.error().text().find(secret), std::string::npos);
}

// A server still exiting after its last session closed makes new-session
// fail with "server exited unexpectedly"; the session is asked for again.
TEST_F(TmuxTest, NewSessionRetriesAServerThatWasExiting) {
  auto count = root_ / "tries";
  // Fails new-session the first `limit` times, then hands over to tmux.
  const std::string saved = tmux_first_on_path(
      "case \" $* \" in *' new-session '*)\n"
      "  n=$(cat " + count.string() + " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " + count.string() + "\n"
      "  if [ $n -le $(cat " + (root_ / "limit").string() + ") ]; then echo 'server exited unexpectedly' >&2; exit 1; fi;;\n"
      "esac");
  struct Case {
    const char* name;
    int failures;
    bool made;
    const char* tries;
  };
  for (const Case& c : {Case{"tarnwick-retry", 2, true, "3\n"}, Case{"tarnwick-never", 99, false, "5\n"}}) {
    std::ofstream(root_ / "limit") << c.failures << "\n";
    fs::remove(count);
    auto made = tmux::new_session(c.name, root_);
    EXPECT_EQ(made.has_value(), c.made) << c.name;
    EXPECT_EQ(read_file(count), c.tries) << c.name;
    if (!made) {
      EXPECT_NE(made.error().text().find("server exited unexpectedly"), std::string::npos);
    }
  }
  ::setenv("PATH", saved.c_str(), 1);
  auto presence = tmux::probe_session(TmuxServer::Own, "tarnwick-retry");
  ASSERT_TRUE(presence.has_value());
  EXPECT_EQ(*presence, SessionPresence::Present);
}

// Once tmux has said where a server's socket is, a probe or a listing while
// no server runs there (its socket missing, or left behind by a server that
// ended) answers without starting tmux; with a server running, tmux is asked.
TEST_F(TmuxTest, NoServerIsKnownWithoutStartingTmux) {
  auto log = root_ / "calls";
  const std::string saved = tmux_first_on_path("printf '%s\\n' \"$*\" >> " + log.string());
  auto calls = [&] {
    std::istringstream lines(read_file(log));
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) n += line.find("has-session") != std::string::npos ||
                                                            line.find("list-") != std::string::npos;
    return n;
  };
  auto absent = [&](TmuxServer server, const char* name) {
    auto presence = tmux::probe_session(server, name);
    return presence && *presence == SessionPresence::Absent;
  };
  auto listed = [&] {
    auto names = tmux::list_sessions(TmuxServer::Own);
    return names ? *names : std::vector<std::string>{"(failed)"};
  };
  // Nothing has been said about this folder's sockets yet: tmux answers.
  EXPECT_TRUE(absent(TmuxServer::Own, "tarnwick-a"));
  EXPECT_EQ(calls(), 1u);
  // No socket: the probes, the listing and the other server's first probe.
  for (const char* name : {"tarnwick-a", "tarnwick-b", "tarnwick-ñ✓"}) EXPECT_TRUE(absent(TmuxServer::Own, name)) << name;
  EXPECT_EQ(listed(), std::vector<std::string>{});
  EXPECT_EQ(calls(), 1u);
  EXPECT_TRUE(absent(TmuxServer::Legacy, "tarnwick-a"));
  EXPECT_TRUE(absent(TmuxServer::Legacy, "tarnwick-a"));
  EXPECT_EQ(calls(), 2u);
  // A running server is asked, each time.
  ASSERT_TRUE(tmux::new_session("tarnwick-a", root_).has_value());
  EXPECT_EQ(tmux::probe_session(TmuxServer::Own, "tarnwick-a"), SessionPresence::Present);
  EXPECT_TRUE(absent(TmuxServer::Own, "tarnwick-b"));
  EXPECT_EQ(listed(), std::vector<std::string>{"tarnwick-a"});
  EXPECT_EQ(calls(), 5u);
  // The ended server left its socket behind; it refuses connections.
  ASSERT_TRUE(tmux::run_ok(TmuxServer::Own, {"kill-server"}).has_value());
  EXPECT_TRUE(eventually([&] { return absent(TmuxServer::Own, "tarnwick-a"); }));
  const std::size_t after_kill = calls();
  EXPECT_TRUE(absent(TmuxServer::Own, "tarnwick-a"));
  EXPECT_EQ(listed(), std::vector<std::string>{});
  EXPECT_EQ(calls(), after_kill);
  // Sockets below another folder are tmux's to name again.
  const auto other = root_ / "other";
  fs::create_directories(other);
  ::setenv("TMUX_TMPDIR", other.c_str(), 1);
  EXPECT_TRUE(absent(TmuxServer::Own, "tarnwick-a"));
  EXPECT_EQ(calls(), after_kill + 1);
  ASSERT_TRUE(tmux::new_session("tarnwick-o", root_).has_value());
  EXPECT_EQ(tmux::probe_session(TmuxServer::Own, "tarnwick-o"), SessionPresence::Present);
  (void)tmux::run(TmuxServer::Own, {"kill-server"});
  ::setenv("TMUX_TMPDIR", root_.c_str(), 1);
  ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(TmuxTest, NewSessionPassesEffectivePath) {
  tarnwick_core::host::add_path_dir("/opt/tools");
  ASSERT_TRUE(tmux::new_session("tarnwick-path", root_).has_value());
  auto env = show_env("tarnwick-path", "PATH");
  EXPECT_NE(env.find(":/opt/tools"), std::string::npos) << env;
}

TEST_F(TmuxTest, LegacySessionsGoToTheDefaultServer) {
  ASSERT_TRUE(tmux::run_ok(TmuxServer::Legacy, {"new-session", "-d", "-s", "tarnwick-a"}).has_value());
  ASSERT_TRUE(tmux::run_ok(TmuxServer::Legacy, {"new-session", "-d", "-s", "tarnwickx"}).has_value());
  tmux::init_legacy();
  EXPECT_EQ(tmux::server_for("tarnwick-a"), TmuxServer::Legacy);
  EXPECT_EQ(tmux::server_for("tarnwickx"), TmuxServer::Own);
  EXPECT_TRUE(tmux::has_session("tarnwick-a"));
  EXPECT_EQ(tmux::attach_command("tarnwick-a", true).program, "tmux");
  EXPECT_EQ(tmux::attach_command("tarnwick-a", true).args.front(), "-u");
  // The user's own server keeps its clipboard setting.
  EXPECT_EQ(tmux::attach_command("tarnwick-a", true).args[1], "-T");
  EXPECT_EQ(tmux::attach_command("tarnwick-a", true).args[2], "RGB");
  EXPECT_EQ(tmux::attach_command("tarnwick-a", true).args[3], "set-option");
  EXPECT_EQ(tmux::attach_command("tarnwick-a", true).args[4], "-t");

  auto live = tmux::new_session("tarnwick-a", root_);
  ASSERT_FALSE(live.has_value());
  EXPECT_EQ(live.error().kind, TmuxErrorKind::LegacyLive);
  EXPECT_EQ(live.error().text(), "session tarnwick-a is still live on the default tmux socket");

  ASSERT_TRUE(tmux::kill_session("tarnwick-a").has_value());
  EXPECT_EQ(tmux::server_for("tarnwick-a"), TmuxServer::Own);
  ASSERT_TRUE(tmux::new_session("tarnwick-a", root_).has_value());
  EXPECT_EQ(tmux::probe_session(TmuxServer::Own, "tarnwick-a"), SessionPresence::Present);
}

TEST_F(TmuxTest, StatusJobForgetsAbsentLegacyNames) {
  tmux::fill_legacy("tarnwick-old\nother\n");
  ASSERT_TRUE(tmux::new_session("tarnwick-live", root_).has_value());
  EXPECT_TRUE(tmux::apply_tmux_status({"tarnwick-old", "tarnwick-live", "tarnwick-none"}, true).has_value());
  EXPECT_EQ(tmux::server_for("tarnwick-old"), TmuxServer::Own);
  auto status = tmux::run(TmuxServer::Own, {"show-options", "-t", "=tarnwick-live:", "status"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->out, "status on\n");
}

TEST(TmuxPure, AttachLineForOwnServer) {
  auto a = tmux::attach_command("tarnwick-ab12cd34", true);
  EXPECT_EQ(a.program, tmux::own_program());
  std::vector<std::string> want = {"-L", "tarnwick", "-u", "-T", "RGB", "set-option", "-s", "set-clipboard", "external", ";",
                                   "set-option", "-t", "=tarnwick-ab12cd34:", "mouse", "on", ";",
                                   "set-option", "-t", "=tarnwick-ab12cd34:", "status", "on", ";",
                                   "attach", "-t", "=tarnwick-ab12cd34"};
  EXPECT_EQ(a.args, want);
  EXPECT_EQ(tmux::status_words(std::nullopt), (std::pair<std::string, std::string>{"-u", "status"}));
  EXPECT_EQ(tmux::status_words(false), (std::pair<std::string, std::string>{"status", "off"}));
}

TEST(TmuxPure, OwnProgramBesideExecutable) {
  char tmpl[] = "/tmp/tw-tmuxexe-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  EXPECT_EQ(tmux::own_program_in(dir), "tmux");
  fs::create_directory(dir / "tmux");  // not a regular file
  EXPECT_EQ(tmux::own_program_in(dir), "tmux");
  fs::remove(dir / "tmux");
  std::ofstream(dir / "tmux") << "#!/bin/sh\n";
  fs::permissions(dir / "tmux", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(tmux::own_program_in(dir), "tmux");
  fs::permissions(dir / "tmux", fs::perms::others_exec, fs::perm_options::add);
  EXPECT_EQ(tmux::own_program_in(dir), (dir / "tmux").string());
  fs::remove_all(dir);
}

TEST(TmuxPure, VersionReplies) {
  using V = std::optional<std::pair<unsigned, unsigned>>;
  EXPECT_EQ(tmux::parse_version("tmux 3.1c"), V({3, 1}));
  EXPECT_EQ(tmux::parse_version("tmux 2.9a"), V({2, 9}));
  EXPECT_EQ(tmux::parse_version("tmux 3.2"), V({3, 2}));
  EXPECT_EQ(tmux::parse_version("tmux 3.10"), V({3, 10}));
  EXPECT_EQ(tmux::parse_version("tmux next-3.4"), V({3, 4}));
  EXPECT_EQ(tmux::parse_version("tmux master"), std::nullopt);
  EXPECT_EQ(tmux::parse_version("tmux 3.3-rc"), std::nullopt);
  EXPECT_EQ(tmux::parse_version("screen 4.0"), std::nullopt);
  tmux::TmuxError old{TmuxErrorKind::TooOld, "tmux 3.1c", {}, {}, {}};
  EXPECT_EQ(old.text(),
            "Tarnwick needs tmux 3.2 or newer to pass the updated PATH to a new session; found tmux 3.1c. "
            "Restarting Tarnwick also fixes it.");
}

TEST(TmuxPure, HasSessionClassifier) {
  EXPECT_EQ(tmux::has_session_outcome(true, "anything"), SessionPresence::Present);
  EXPECT_EQ(tmux::has_session_outcome(false, "no server running on /tmp/tmux-0/tarnwick"), SessionPresence::Absent);
  EXPECT_EQ(tmux::has_session_outcome(false, "can't find session: =x"), SessionPresence::Absent);
  EXPECT_EQ(tmux::has_session_outcome(false, "error connecting to /tmp/x (No such file or directory)"),
            SessionPresence::Absent);
  EXPECT_EQ(tmux::has_session_outcome(false, "error connecting to /tmp/x (Permission denied)"), std::nullopt);
}

TEST(TmuxPure, DialogKeysAreOneDigit) {
  for (const char* bad : {"0", "10", "a", ""}) {
    auto r = tmux::send_key("tarnwick-none", bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().text(), "could not run tmux: a dialog key is one digit from 1 to 9");
  }
}

TEST(TmuxPure, MouseProbeShapes) {
  EXPECT_EQ(tmux::parse_mouse_probe("1 0 node /x/claude --flag"), (tmux::MouseProbe{true, false, "node /x/claude --flag"}));
  EXPECT_EQ(tmux::parse_mouse_probe("1 0"), std::nullopt);
  EXPECT_EQ(tmux::parse_mouse_probe("2 0 zsh"), std::nullopt);
  EXPECT_EQ(tmux::parse_mouse_probe("10 0 zsh"), std::nullopt);
}

TEST(TmuxPure, SetEnvWords) {
  std::vector<std::string> want = {"sh", "-c", "IFS= read -r v; exec \"$@\" \"$v\"", "sh", "tmux", "set-environment"};
  EXPECT_EQ(tmux::set_env_words({"tmux", "set-environment"}), want);
}

namespace {

// Runs `call` on its own thread and gives its result, or nothing when it has
// not returned within two minutes (a call left waiting for good).
std::optional<TmuxServer> within_limit(std::function<TmuxServer()> call) {
  auto result = std::make_shared<std::promise<TmuxServer>>();
  auto answer = result->get_future();
  std::thread([result, call = std::move(call)] { result->set_value(call()); }).detach();
  if (answer.wait_for(std::chrono::minutes(2)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace

// Start-up's tmux work (which sessions live on the default server) is what
// every other call waits for: a call sees the legacy names it read, whether
// the start thread ran it after the first frame, no frame ever came and the
// call ran it itself, or it threw part way.
TEST_F(TmuxTest, CallsWaitForTheStartWorkAndNeverForWorkThatWillNotCome) {
  struct Case {
    const char* name;
    bool start_thread;  // the first frame came and its start thread runs the work
    bool throws;
  };
  for (const Case c : {Case{"after-frame", true, false}, Case{"no-frame", false, false},
                       Case{"throws", true, true}, Case{"throws-no-frame", false, true}}) {
    SCOPED_TRACE(c.name);
    const std::string held = fmt::format("tarnwick-held-{}", c.name);
    std::atomic<int> runs{0};
    std::atomic<bool> begun{false};
    std::promise<void> go_on;
    std::shared_future<void> may_go_on = go_on.get_future().share();
    std::thread::id ran_on;
    tmux::hold_for_start([&, may_go_on] {
      ++runs;
      ran_on = std::this_thread::get_id();
      begun = true;
      // The work's own calls do not wait for it.
      auto version = tmux::run(TmuxServer::Own, {"-V"});
      EXPECT_TRUE(version && version->ok());
      may_go_on.wait();
      tmux::fill_legacy(held + "\n");
      if (c.throws) throw std::runtime_error("no default server");
    });
    std::thread start;
    if (c.start_thread) {
      start = std::thread([] { tmux::run_start(); });
      while (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // A call while the work runs waits for it, and so sees its names.
      auto pending = std::async(std::launch::async, [&] { return within_limit([&] { return tmux::server_for(held); }); });
      go_on.set_value();
      EXPECT_EQ(pending.get(), TmuxServer::Legacy);
      start.join();
      EXPECT_NE(ran_on, std::this_thread::get_id());
    } else {
      go_on.set_value();
      EXPECT_EQ(within_limit([&] { return tmux::server_for(held); }), TmuxServer::Legacy);
    }
    // Later calls, and the start thread coming late, run nothing again.
    tmux::run_start();
    EXPECT_EQ(within_limit([&] { return tmux::server_for("tarnwick-other"); }), TmuxServer::Own);
    EXPECT_EQ(runs.load(), 1);
    tmux::forget_legacy(held);
  }
}
