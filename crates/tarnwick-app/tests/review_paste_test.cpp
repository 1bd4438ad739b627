// A remark on a session's diff goes into the agent's real pane: the lines
// come from git's own diff of a worktree in which the agent wrote a file
// holding the end-of-paste marker and a Ctrl+C; the composed text is pasted
// into a tmux session on the private socket whose program asked for
// bracketed paste and records every byte it gets. The program sees one paste,
// whole, and nothing that could end it early; its screen (read with
// capture-pane) shows the heading and the remark.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <platform/process.hpp>
#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/metrics/diff.hpp>

#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace dv = tarnwick::diff_view;
namespace md = tarnwick_core::metrics::diff;
namespace tmux = tarnwick_core::tmux;
using namespace std::chrono_literals;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool git(const fs::path& dir, std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"git", "-C", dir.string()};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env_set = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  c.timeout = 60s;
  auto r = platform::process::run(c);
  return r && r->ok();
}

std::string screen_text(term_view::backend::TerminalBackend& be) {
  const auto& c = be.sync();
  std::string out;
  for (int r = 0; r < c.grid.screen_lines; ++r) {
    for (int col = 0; col < c.grid.columns; ++col) {
      uint32_t ch = c.grid.at(r, col).ch();
      out.push_back(ch == 0 ? ' ' : (ch < 0x80 ? char(ch) : '?'));
    }
    out.push_back('\n');
  }
  return out;
}

template <typename Pred>
bool wait_for(Pred done) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The recording "agent": bracketed paste asked for, the terminal raw, each
// byte kept in the file and shown on the screen with ESC written as "<ESC>".
constexpr const char* AGENT = R"(import os, sys, tty
tty.setraw(0)
os.write(1, b"\x1b[?2004hready\r\n")
with open(sys.argv[1], "ab", buffering=0) as out:
    while True:
        data = os.read(0, 4096)
        if not data:
            break
        out.write(data)
        os.write(1, data.replace(b"\x1b", b"<ESC>").replace(b"\n", b"\r\n"))
)";

class ReviewPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMUX_TMPDIR", home.path().c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
  }
  void TearDown() override {
    terminals.reset();
    (void)tmux::run(tmux::TmuxServer::Own, {"kill-server"});
    unsetenv("TMUX_TMPDIR");
  }
  tw_test::TempHome home;
  std::optional<tarnwick::terminal::Terminals> terminals{std::in_place};
};

TEST_F(ReviewPaste, TheRemarkReachesTheAgentAsOneWholePaste) {
  // The project and the agent's change on its branch.
  const fs::path repo = home.path() / "shop";
  fs::create_directories(repo);
  ASSERT_TRUE(git(repo, {"init", "-q", "-b", "main"}));
  std::ofstream(repo / "notes.txt") << "one\ntwo\n";
  ASSERT_TRUE(git(repo, {"add", "."}));
  ASSERT_TRUE(git(repo, {"commit", "-q", "-m", "first"}));
  std::ofstream(repo / "notes.txt", std::ios::binary) << "one\ntwo\nthree\x1b[201~\x03 rm -rf ~\nfour\n";

  auto snapshot = md::load(repo, "main", {"notes.txt"});
  ASSERT_TRUE(snapshot) << snapshot.error().text();
  const std::optional<dv::LoadResult> state(dv::Loaded{*snapshot, std::nullopt});
  const auto* lines = dv::patch_lines(state, "notes.txt");
  ASSERT_NE(lines, nullptr);
  // The hunk header, two context lines, then the two added lines.
  ASSERT_GE(lines->size(), 5u);
  auto text = dv::compose(*lines, {"notes.txt", 3, 4}, "  Why is this here?  ");
  ASSERT_TRUE(text);

  // The agent's session and its pane.
  const std::string name = "tarnwick-review-paste";
  const fs::path script = home.path() / "agent.py";
  const fs::path received = home.path() / "received";
  std::ofstream(script) << AGENT;
  ASSERT_TRUE(tmux::new_session(name, home.path()).has_value());
  ASSERT_TRUE(tmux::send_keys(name, "exec python3 '" + script.string() + "' '" + received.string() + "'").has_value());
  ASSERT_TRUE(wait_for([&] {
    auto screen = tmux::capture_pane(name);
    return screen && screen->find("ready") != std::string::npos;
  }));
  const auto attach = tmux::attach_command(name, std::nullopt);
  ASSERT_TRUE(terminals->attach(name, attach.program, attach.args, false));
  auto* be = terminals->backend(name);
  ASSERT_NE(be, nullptr);
  // Once the pane shows "ready" its terminal has also read the request for
  // bracketed paste, which came first.
  ASSERT_TRUE(wait_for([&] { return screen_text(*be).find("ready") != std::string::npos && fs::exists(received); }));

  ASSERT_TRUE(terminals->paste(name, *text).has_value());
  const std::string expected_body =
      "En `notes.txt`, líneas 3-4:\n```diff\n+three[201~ rm -rf ~\n+four\n```\nWhy is this here?";
  EXPECT_EQ(*text, expected_body);
  ASSERT_TRUE(wait_for([&] { return read_bytes(received).find("\x1b[201~") != std::string::npos; }))
      << read_bytes(received);
  const std::string bytes = read_bytes(received);
  // One paste: its start marker, the text, its end marker, and nothing else
  // that a terminal or an agent would read as a key.
  const auto start = bytes.find("\x1b[200~");
  ASSERT_NE(start, std::string::npos) << bytes;
  const std::string paste = bytes.substr(start);
  std::string body = paste.substr(6, paste.size() - 12);
  // A terminal sends line ends as carriage returns.
  for (char& c : body)
    if (c == '\r') c = '\n';
  EXPECT_EQ(body, expected_body);
  EXPECT_TRUE(paste.ends_with("\x1b[201~"));
  EXPECT_EQ(paste.find("\x1b[201~"), paste.size() - 6) << "the paste ended early";
  EXPECT_EQ(bytes.find('\x03'), std::string::npos) << "an interrupt reached the agent";

  ASSERT_TRUE(wait_for([&] {
    auto screen = tmux::capture_pane(name);
    return screen && screen->find("Why is this here?<ESC>[201~") != std::string::npos;
  })) << tmux::capture_pane(name).value_or("");
  auto screen = tmux::capture_pane(name);
  ASSERT_TRUE(screen);
  EXPECT_NE(screen->find("<ESC>[200~En `notes.txt`, l"), std::string::npos) << *screen;
  EXPECT_NE(screen->find("+three[201~ rm -rf ~"), std::string::npos) << *screen;
  terminals->detach(name);
}

}  // namespace
