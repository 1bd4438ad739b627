// How fast a change in Tarnwick reaches the island: from the frame handing
// a changed 100-session feed to the feed writer until Pemma's main thread
// holds the new list, against the bare inotify delivery of the same machine
// (a 4 KB file written and renamed; a thread blocked on inotify wakes). And
// what the frame pays for building and comparing that feed every frame.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Tarnwick/TarnwickFeed.hpp>
#include <tarnwick_app/pemma/link.hpp>
#include <tarnwick_app/pemma/notch.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace {

namespace fs = std::filesystem;
namespace link = tarnwick_core::notch_link;
using Clock = std::chrono::steady_clock;

struct Folder {
  fs::path path;
  Folder() {
    std::string t = (fs::temp_directory_path() / "pemma-feed-bench-XXXXXX").string();
    path = ::mkdtemp(t.data());
    // Both programs' logs stay in the folder.
    ::setenv("TARNWICK_HOME", (path / "tarnwick").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (path / "state").c_str(), 1);
    static const bool logging = tarnwick_core::applog::init({fs::temp_directory_path() / "tarnwick-pemma-feed-bench.log"});
    (void)logging;
  }
  ~Folder() { fs::remove_all(path); }
};

/// Waits for an eventfd to be signalled (2 s at most) and drains it.
bool waitFor(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 2000) != 1) return false;
  std::uint64_t n;
  return ::read(fd, &n, sizeof n) == sizeof n;
}

void signal(int fd) {
  std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

int mainWake = -1;
void wakeMain() { signal(mainWake); }

/// 100 sessions in 10 projects.
tarnwick::pemma::FeedUpdate hundred() {
  tarnwick::pemma::FeedUpdate u;
  for (int p = 0; p < 10; ++p) {
    link::FeedProject project{"p" + std::to_string(p), "project " + std::to_string(p), "#60A5FA", {}};
    for (int s = 0; s < 10; ++s) {
      std::string id = "s" + std::to_string(p * 10 + s);
      tarnwick_core::office::Look look{std::uint8_t(s % 4), std::uint8_t(s % 5), std::uint8_t(s % 3)};
      project.sessions.push_back({id, "session " + id, "Claude Code", link::Mark::Working, "Working",
                                  *link::face_path(id, look), std::nullopt, look});
    }
    u.sessions.projects.push_back(std::move(project));
  }
  return u;
}

void BM_BareInotifyDelivery(benchmark::State& state) {
  Folder dir;
  int notify = ::inotify_init1(IN_CLOEXEC);
  ::inotify_add_watch(notify, dir.path.c_str(), IN_MOVED_TO);
  int woke = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    alignas(inotify_event) char buffer[4096];
    while (!stop && ::read(notify, buffer, sizeof buffer) > 0) signal(woke);
  });
  std::string bytes(4096, 'x');
  for (auto _ : state) {
    auto start = Clock::now();
    {
      std::ofstream(dir.path / "file.tmp", std::ios::binary) << bytes;
    }
    fs::rename(dir.path / "file.tmp", dir.path / "file.json");
    if (!waitFor(woke)) state.SkipWithError("no inotify event");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  stop = true;
  std::ofstream(dir.path / "last.tmp") << "x";
  fs::rename(dir.path / "last.tmp", dir.path / "last.json");
  waiter.join();
  ::close(woke);
  ::close(notify);
}
BENCHMARK(BM_BareInotifyDelivery)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FeedChangeToIsland(benchmark::State& state) {
  Folder dir;
  fs::path stateDir = dir.path / "tarnwick-state", feed = stateDir / "pemma-feed";
  tarnwick::pemma::Pemma desktop;
  // The child quits at once; the writer and the inbox poller run on.
  desktop.start("/bin/false", stateDir, tarnwick_core::lang::Lang::En);
  auto update = hundred();
  desktop.feed(update);
  for (auto end = Clock::now() + std::chrono::seconds(10); !fs::exists(feed / "sessions.json") && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  mainWake = ::eventfd(0, EFD_CLOEXEC);
  pemma::MainQueue queue;
  queue.setWake(wakeMain);
  pemma::Defaults defaults(dir.path / "Pemma" / "defaults.json", queue);
  pemma::TarnwickSessions sessions;
  pemma::TarnwickFeed island(feed, *desktop.key(), queue, defaults, sessions);
  island.start();
  int n = 0;
  for (auto _ : state) {
    std::string want = "change " + std::to_string(++n);
    update.sessions.projects[4].sessions[7].name = want;
    auto start = Clock::now();
    desktop.feed(update);
    bool held = false;
    while (!held) {
      if (!waitFor(mainWake)) {
        state.SkipWithError("the island never got the change");
        break;
      }
      queue.runReady();
      const auto& projects = sessions.projects();
      held = projects.size() == 10 && projects[4].sessions[7].name == want;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  queue.setWake(nullptr);
  ::close(mainWake);
}
BENCHMARK(BM_FeedChangeToIsland)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

/// 100 sessions in 10 projects, as the frame has them.
struct Desk {
  tarnwick_core::store::Store store;
  std::map<std::string, tarnwick::app::Status> statuses;
  std::map<std::string, tarnwick_core::agent_state::AgentState> agents;
  std::map<std::string, bool> changes;
  std::map<std::string, std::uint64_t> alerts;
  tarnwick::titles::Titles titles;
  std::uint64_t table_changes = 0;  ///< moved with each change of the tables, as the window does
  tarnwick::status::TableJournal journal;  ///< which sessions each change touched, as the window keeps it
  tarnwick::pemma::FeedTables tables() const { return {statuses, agents, changes, alerts, titles, table_changes, &journal}; }
  Desk() {
    for (int p = 0; p < 10; ++p) {
      tarnwick_core::model::Project project;
      project.id = "p" + std::to_string(p);
      project.name = "project " + std::to_string(p);
      store.state.projects.push_back(project);
      for (int s = 0; s < 10; ++s) {
        tarnwick_core::model::Session session;
        session.id = "session-" + std::to_string(p * 10 + s);
        session.project_id = project.id;
        session.name = "session " + session.id;
        session.updated_at = "2025-01-0" + std::to_string(1 + s % 9);
        store.state.sessions.push_back(session);
        statuses[session.id] = tarnwick::app::Status::Active;
        agents[session.id] = tarnwick_core::agent_state::AgentState::Busy;
      }
    }
  }
};

// The frame's cost when nothing changed (nearly every frame).
void BM_BuildAndCompareFeed(benchmark::State& state) {
  Desk desk;
  tarnwick::pemma::FeedBuilder builder;
  builder.update(desk.store, desk.tables(), tarnwick_core::lang::Lang::En);
  for (auto _ : state) {
    bool changed = builder.update(desk.store, desk.tables(), tarnwick_core::lang::Lang::En);
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_BuildAndCompareFeed)->Unit(benchmark::kMicrosecond);

// A frame in which one agent's state changed: its mark and label are new.
// With the journal the window keeps, only that session's entry is made again;
// without it (`whole`), every session's is looked at.
void changed_feed(benchmark::State& state, bool whole) {
  Desk desk;
  tarnwick::pemma::FeedBuilder builder;
  builder.update(desk.store, desk.tables(), tarnwick_core::lang::Lang::En);
  bool busy = true;
  for (auto _ : state) {
    busy = !busy;
    desk.agents["session-57"] = busy ? tarnwick_core::agent_state::AgentState::Busy
                                     : tarnwick_core::agent_state::AgentState::Permission;
    ++desk.table_changes;
    tarnwick::status::note(desk.journal, desk.table_changes,
                           whole ? std::nullopt : std::optional(std::vector<std::string>{"session-57"}));
    bool changed = builder.update(desk.store, desk.tables(), tarnwick_core::lang::Lang::En);
    if (!changed) state.SkipWithError("the change was not seen");
  }
}
void BM_BuildAndCompareChangedFeed(benchmark::State& state) { changed_feed(state, false); }
BENCHMARK(BM_BuildAndCompareChangedFeed)->Unit(benchmark::kMicrosecond);
void BM_BuildAndCompareChangedFeedEverySession(benchmark::State& state) { changed_feed(state, true); }
BENCHMARK(BM_BuildAndCompareChangedFeedEverySession)->Unit(benchmark::kMicrosecond);

// A frame whose session order changed: the sidebar's order is worked out again.
void BM_BuildAndCompareReorderedFeed(benchmark::State& state) {
  Desk desk;
  tarnwick::pemma::FeedBuilder builder;
  builder.update(desk.store, desk.tables(), tarnwick_core::lang::Lang::En);
  int n = 0;
  for (auto _ : state) {
    desk.store.state.sessions[42].updated_at = n++ % 2 ? "2025-02-01" : "2025-01-01";
    desk.store.touch();
    bool changed = builder.update(desk.store, desk.tables(), tarnwick_core::lang::Lang::En);
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_BuildAndCompareReorderedFeed)->Unit(benchmark::kMicrosecond);

// The whole feed built afresh and compared, as before the builder kept it.
void BM_BuildFreshAndCompareFeed(benchmark::State& state) {
  Desk desk;
  auto last = tarnwick::pemma::build_feed(desk.store, desk.tables(), tarnwick_core::lang::Lang::En);
  for (auto _ : state) {
    auto next = tarnwick::pemma::build_feed(desk.store, desk.tables(), tarnwick_core::lang::Lang::En);
    bool same = next == last;
    benchmark::DoNotOptimize(same);
  }
}
BENCHMARK(BM_BuildFreshAndCompareFeed)->Unit(benchmark::kMicrosecond);

}  // namespace
