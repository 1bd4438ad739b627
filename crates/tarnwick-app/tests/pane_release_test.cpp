// Visiting sessions one after another: each visited session's pane (its
// tmux client, pty and reader threads) is given back once it is out of view
// beyond the few kept warm, while its tmux session runs on; coming back
// attaches it again. Threads, descriptors and child processes stay bounded
// however many sessions are visited (TW_PANE_VISITS sets how many; the
// default keeps the test short).

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>

#include <fmt/format.h>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

std::size_t entries(const std::string& folder) {
  std::size_t n = 0;
  DIR* d = opendir(folder.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

/// Processes whose parent is this one.
std::size_t children() {
  std::size_t n = 0;
  const std::string self = std::to_string(::getpid());
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) ++n;
  }
  if (d) closedir(d);
  return n;
}

/// Resident memory in KiB.
std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

struct Figures {
  std::size_t threads, descriptors, children, rss_kib;
};

Figures now_figures() {
  return {entries("/proc/self/task"), entries("/proc/self/fd"), children(), resident_kib()};
}

std::string session_id(std::size_t i) { return fmt::format("cccccccc-0000-4000-8000-{:012}", i); }

class PaneRelease : public WorkspaceFrame {};

TEST_F(PaneRelease, VisitedSessionsGiveBackTheirPanesWhileTheirTmuxSessionsRunOn) {
  const char* asked = std::getenv("TW_PANE_VISITS");
  const std::size_t visits = asked ? std::max<std::size_t>(20, std::strtoull(asked, nullptr, 10)) : 24;
  for (std::size_t i = 0; i < visits; ++i)
    add_session(ws_->store.state, session_id(i), "p1", fmt::format("visit {} ñ", i), tmp_.path()).agent =
        tarnwick_core::model::Agent::Shell;
  ASSERT_TRUE(ws_->store.write_state(false));
  load();
  frame();

  auto attached = [&] {
    std::size_t n = 0;
    for (std::size_t i = 0; i < visits; ++i) n += ws_->pane_attached(session_id(i));
    return n;
  };
  // Shows a session until its pane is attached (a minute at most).
  auto visit = [&](const std::string& id) {
    ws_->select_session(id);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      frame();
      if (ws_->pane_attached(id) && !ws_->opening(id)) return true;
      if (ws_->open_errors.contains(id)) {
        ADD_FAILURE() << id << ": " << ws_->open_errors.at(id);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };

  std::optional<Figures> warm;
  std::size_t most_attached = 0;
  for (std::size_t i = 0; i < visits; ++i) {
    ASSERT_TRUE(visit(session_id(i))) << "visit " << i;
    frame();  // the frame after the visit releases what fell out of the warm set
    most_attached = std::max(most_attached, attached());
    if (i == Workspace::WARM_PANES + 4) warm = now_figures();
  }
  const Figures last = now_figures();
  EXPECT_LE(most_attached, Workspace::WARM_PANES + 1);
  EXPECT_EQ(attached(), Workspace::WARM_PANES + 1);
  ASSERT_TRUE(warm);
  std::printf("after %zu visits: threads %zu -> %zu, descriptors %zu -> %zu, children %zu -> %zu, memory %zu -> %zu KiB\n",
              visits, warm->threads, last.threads, warm->descriptors, last.descriptors, warm->children, last.children,
              warm->rss_kib, last.rss_kib);
  // Once the warm set is full, more visits cost nothing that stays (a little
  // slack for the workers that start and end on their own).
  EXPECT_LE(last.threads, warm->threads + 4);
  EXPECT_LE(last.descriptors, warm->descriptors + 8);
  EXPECT_LE(last.children, warm->children + 2);

  // The first session's tmux session ran on without its pane, and showing it
  // again attaches a pane to it.
  const std::string first = session_id(0);
  EXPECT_FALSE(ws_->pane_attached(first));
  EXPECT_TRUE(tmux({"has-session", "-t", "=" + tarnwick_core::model::tmux_name_for(first)}));
  ASSERT_TRUE(visit(first));
  EXPECT_TRUE(ws_->pane_attached(first));
  EXPECT_LE(attached(), Workspace::WARM_PANES + 1);
}

}  // namespace
}  // namespace tarnwick::app::frame_test
