// Preview ports: the parsers of ps and lsof, the process tree and the
// filter as tables; then real servers (python3's http.server) started in a
// pane of a private tmux server, read through lsof and through the system's
// socket tables.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <tarnwick_core/conversations/preview.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace {

namespace fs = std::filesystem;
namespace preview = tarnwick_core::preview;
namespace tmux = tarnwick_core::tmux;
using preview::Listener;
using K = preview::PreviewError::Kind;
using namespace std::chrono_literals;

// A row is a pid and its parent's pid, with any mix of blanks and tabs before and between them.
TEST(PreviewParse, ProcessRows) {
  auto rows = preview::parse_ps("    1     0\n  42 1\n\t7\t42\n");
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(*rows, (std::vector<preview::ProcessRow>{{1, 0}, {42, 1}, {7, 42}}));
  // One bad line fails the whole parse instead of being skipped, so a changed output format cannot
  // pass for a shorter process list. The rows are an empty line, a third field, a sign, a missing
  // field, a word, and 2^32, one more than 32 bits hold.
  for (const char* bad : {"1 0\n\n2 1\n", "1 0 3\n", "+1 0\n", "1\n", "x 1\n", "4294967296 1\n"}) {
    auto got = preview::parse_ps(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().kind, K::BadLine);
    EXPECT_TRUE(got.error().text().starts_with("unexpected line of ps: \"")) << got.error().text();
  }
}

// A `p` line sets the process for the `n` lines after it, which is why 12 appears twice; an `f`
// line is accepted and yields nothing. Order therefore matters, and an `n` or `f` line before the
// first `p` is refused.
TEST(PreviewParse, LsofFields) {
  auto got = preview::parse_listeners("p12\nf5\nn*:8000\nf6\nn[::1]:8000\np13\nn127.0.0.1:65535\n");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (std::vector<Listener>{{"*", 12, 8000}, {"[::1]", 12, 8000}, {"127.0.0.1", 13, 65535}}));
  EXPECT_TRUE(preview::parse_listeners("")->empty());
  // Also refused are a name without a colon, an empty address or port, port 65536, a connected
  // pair with `->`, a pid that is no number and an unknown field letter.
  for (const char* bad : {"n*:80\n", "f4\n", "p12\nn*80\n", "p12\nn*:65536\n", "p12\nn:80\n",
                          "p12\nn1.2.3.4:5->6.7.8.9:10\n", "p12\nn*:\n", "px\n", "p12\nq\n"}) {
    auto refused = preview::parse_listeners(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind, K::BadLine) << bad;
    EXPECT_TRUE(refused.error().text().starts_with("unexpected line of lsof: ")) << refused.error().text();
  }
}

TEST(PreviewTree, OnlyProcessesBelowThePanesChildrenCount) {
  // pane 10 -> agent 11 -> shell 12 -> server 13; 10 -> 14 (a direct child);
  // 20 is unrelated; 30 <-> 31 is a loop off the tree.
  const std::vector<preview::ProcessRow> rows = {{11, 10}, {12, 11}, {13, 12}, {14, 10}, {20, 1},
                                                 {30, 31}, {31, 30}, {10, 10}};
  // The pane's own pid is left out, even though the row {10, 10} makes it its own parent. Both
  // lists come back in ascending order, which the binary searches in the pane tests depend on.
  EXPECT_EQ(preview::descendants(10, rows), (std::vector<std::uint32_t>{11, 12, 13, 14}));
  EXPECT_EQ(preview::children(10, rows), (std::vector<std::uint32_t>{11, 14}));
  // Starting inside the loop, 30 leads to 31 and back to 30. The walk has to stop there and must
  // not list its own start.
  EXPECT_TRUE(preview::descendants(30, {{30, 31}, {31, 30}}) == std::vector<std::uint32_t>{31});
  const std::vector<Listener> all = {{"[::1]", 13, 3000}, {"*", 13, 3000},  {"*", 13, 3000}, {"*", 14, 80},
                                     {"*", 10, 81},       {"*", 20, 82},    {"*", 12, 2000}};
  // Dropped are 14 as a direct child, 10 as the pane itself and 20 as unrelated. The repeated
  // {"*", 13, 3000} is merged into one, while the same port on [::1] stays as an entry of its own.
  EXPECT_EQ(preview::preview_ports(all, preview::descendants(10, rows), preview::children(10, rows)),
            (std::vector<Listener>{{"*", 12, 2000}, {"*", 13, 3000}, {"[::1]", 13, 3000}}));
}

// run_tool returns an error when the tool cannot be started. One that ran and ended badly still
// gives a result, which failed() turns into an error with the status and the trimmed stderr.
TEST(PreviewErrors, TextsOfTheFailures) {
  auto missing = preview::run_tool("tarnwick-no-such-tool", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, K::ToolMissing);
  EXPECT_EQ(missing.error().text(), "tarnwick-no-such-tool is not in PATH");
  auto ran = preview::run_tool("sh", {"-c", "echo oops >&2; exit 3"});
  ASSERT_TRUE(ran);
  EXPECT_EQ(preview::failed("sh", *ran).text(), "sh failed (3): oops");
  // `$$` is the shell's own pid, so it kills itself and leaves no exit code; the status is then
  // the word signal.
  auto killed = preview::run_tool("sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(preview::failed("sh", *killed).status, "signal");
}

// A private tmux server whose pane runs two servers: one the pane's shell
// starts itself (a direct child) and one a shell below it starts.
class PreviewPane : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tw-preview-XXXXXX";
    // tmux puts its socket below TMUX_TMPDIR, which keeps this server apart from the user's own.
    // TMUX is cleared as well, since it would point at an outer session when the tests run inside
    // one.
    root = ::mkdtemp(tmpl);
    ::setenv("TMUX_TMPDIR", root.c_str(), 1);
    ::unsetenv("TMUX");
  }
  // The server is stopped before the folder that holds its socket is removed; afterwards it could
  // no longer be reached. The result is ignored because a test may have left no server running.
  void TearDown() override {
    (void)tmux::run(tmux::TmuxServer::Own, {"kill-server"});
    fs::remove_all(root);
  }
  // The listeners of the pane's whole tree, direct children included, from `read`.
  template <typename Read>
  std::vector<Listener> below_pane(const std::string& name, Read read) {
    // Any failure gives an empty list, which the polling loop takes as not ready yet and tries
    // again.
    auto pid = preview::pane_pid(name);
    auto ps = preview::run_tool("ps", {"-A", "-o", "pid=,ppid="});
    if (!pid || !ps) return {};
    auto rows = preview::parse_ps(ps->out);
    if (!rows) return {};
    auto below = preview::descendants(*pid, *rows);
    std::vector<Listener> out;
    for (const Listener& l : read())
      if (std::binary_search(below.begin(), below.end(), l.pid)) out.push_back(l);
    // Sorted so that the results of two different readers can be compared directly.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path root;
};

TEST_F(PreviewPane, AServerStartedBelowThePanesShellIsAPreviewPortAndItsDirectChildIsNot) {
  const std::string name = "tarnwick-preview-test";
  // Port 0 lets the system pick a free one, so the two servers cannot collide.
  const std::string server = "python3 -m http.server 0 --bind 127.0.0.1 >/dev/null 2>&1";
  // The first server is started with `&` and becomes a child of the pane's shell. The second runs
  // under an inner shell, whose trailing `true` keeps that shell from replacing itself with
  // python3, so the server stays one level deeper.
  ASSERT_TRUE(tmux::run_ok(tmux::TmuxServer::Own,
                           {"new-session", "-d", "-s", name, "sh", "-c",
                            server + " & sh -c '" + server + "; true'; wait"}));
  auto lsof = [] {
    auto run = preview::run_tool("lsof", {"-nP", "-iTCP", "-sTCP:LISTEN", "-Fpn"});
    if (!run) return std::vector<Listener>{};
    auto parsed = preview::parse_listeners(run->out);
    return parsed ? *parsed : std::vector<Listener>{};
  };
  // Both servers listen (the pane's tree holds two sockets).
  std::vector<Listener> both;
  // The servers need a moment to start, so this polls every 50 ms and gives up after 20 seconds.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       both.size() < 2 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    both = below_pane(name, lsof);
  }
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(below_pane(name, [] { return preview::proc_listeners("/proc"); }), both)
      << "the system's socket tables agree with lsof";

  auto ports = preview::read_preview(name);
  ASSERT_TRUE(ports) << ports.error().text();
  ASSERT_EQ(ports->size(), 1u) << "the pane's direct child is left out";
  EXPECT_EQ((*ports)[0].address, "127.0.0.1");
  EXPECT_NE((*ports)[0].port, 0);
  auto pane = preview::pane_pid(name);
  auto ps = preview::run_tool("ps", {"-A", "-o", "pid=,ppid="});
  ASSERT_TRUE(pane && ps);
  const auto direct = preview::children(*pane, *preview::parse_ps(ps->out));
  // Checks by pid that the port left over belongs to the deeper server, as the address is the same
  // for both.
  EXPECT_FALSE(std::binary_search(direct.begin(), direct.end(), (*ports)[0].pid));
}

// With no server running tmux itself fails. With a server but an unknown session the outcome
// depends on the tmux version, an empty pid line or an error, so both kinds are accepted.
TEST_F(PreviewPane, WithoutTheServerItIsTmuxsErrorAndAnUnknownSessionGivesNoPane) {
  auto no_server = preview::read_preview("tarnwick-absent");
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error().kind, K::Tmux);
  EXPECT_FALSE(no_server.error().text().empty());
  // tmux 3.3 prints an empty line for a target it does not know.
  ASSERT_TRUE(tmux::run_ok(tmux::TmuxServer::Own, {"new-session", "-d", "-s", "tarnwick-other", "sh"}));
  auto unknown = preview::read_preview("tarnwick-absent");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().kind == K::BadPanePid || unknown.error().kind == K::Tmux) << unknown.error().text();
}

}  // namespace
