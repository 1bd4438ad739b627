// The status pass over 50 live sessions beside its anchor, 50 bare
// `tmux capture-pane -p` (one per session) on the same server.
//
// The sessions: 20 Claude Code, 15 Codex, 5 each Cursor, Gemini and shell,
// each in its own tmux session on Tarnwick's private server, with hook
// tokens, transcripts and rollouts in a temporary HOME that do not change
// between passes. "cpu_ms" counts everything the work costs: the calling
// thread, the tmux clients it waited for, and the tmux server (from /proc).
// Goal: the pass's cpu_ms at most 0.5 times the anchor's.
//
// "hook_to_report": one random session's token changes before each pass
// and the pass must report the new state.
//
// "hook_to_notify": the whole road from the hook to the notification. At a
// random phase of the poller's 2 s cadence a session's token turns to
// "permission"; at the next tick the pass runs, the report goes through the
// waiting comparison and the desktop-alert choice as the window applies it,
// and the notification is sent to the session bus; the time ends when the
// notification service has answered the Notify call. Worst of 50 writes;
// goal: at most the 2 s cadence plus 1.0 times the anchor's wall time
// ("after_tick_ms" is the part after the tick, to set beside the anchor).
// It needs a session bus with a notification service, for example:
//   xvfb-run -a dbus-run-session -- sh -c 'dunst & sleep 1; ./bench_status_bench'
// and is skipped without one.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/desktop/notify.hpp>
#include <platform/process.hpp>
#include <tarnwick_app/status/waiting.hpp>
#include <tarnwick_app/status/status.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace {

namespace fs = std::filesystem;
namespace status = tarnwick::status;
namespace tmux = tarnwick_core::tmux;
using tarnwick_core::model::Agent;
using tarnwick_core::agent_state::AgentState;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

double ms(const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; }

// The 50 sessions and their files, set up once for the whole program.
struct World {
  fs::path root;
  fs::path hooks;
  fs::path work;
  std::vector<status::StatusRequest> batch;
  long server_pid = 0;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "tw-status-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    hooks = root / "state";
    work = root / "work";
    fs::create_directories(work);
    fs::create_directories(root / "home");
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("TMUX_TMPDIR", root.c_str(), 1);
    unsetenv("TMUX");
    const std::vector<std::pair<Agent, int>> mix = {
        {Agent::ClaudeCode, 20}, {Agent::Codex, 15}, {Agent::Cursor, 5}, {Agent::Gemini, 5}, {Agent::Shell, 5}};
    int n = 0;
    for (const auto& [agent, count] : mix) {
      for (int i = 0; i < count; ++i, ++n) {
        const std::string id = "bench" + std::to_string(n);
        const std::string conversation = "0199aaaa-bbbb-7ccc-8ddd-" + std::to_string(100000000000 + n);
        (void)tmux::run_ok(tmux::TmuxServer::Own, {"new-session", "-d", "-x", "200", "-y", "60", "-s", "tarnwick-" + id, "-c",
                                                    work.string(), "printf 'working on it\\n'; exec sleep 100000"});
        write(tarnwick_core::agent_state::token_path(hooks, id), "busy");
        if (agent == Agent::ClaudeCode) {
          write(tarnwick_core::metrics::claude::transcript_path_in(root / "home" / ".claude" / "projects", work, conversation),
                R"({"type":"user","origin":{"kind":"human"},"message":{"content":"fix it"}})" "\n");
        } else if (agent == Agent::Codex) {
          write(root / "home" / ".codex" / "sessions" / "2026" / "12" / ("rollout-2026-12-17T10-00-00-" + conversation + ".jsonl"),
                R"({"type":"event_msg","payload":{"type":"task_started","turn_id":"1"}})" "\n");
        }
        batch.push_back(status::StatusRequest{id, "tarnwick-" + id, agent, work, conversation, std::nullopt});
      }
    }
    auto pid = tmux::run(tmux::TmuxServer::Own, {"display-message", "-p", "#{pid}"});
    if (pid) server_pid = std::atol(pid->out.c_str());
  }
  ~World() {
    (void)tmux::run(tmux::TmuxServer::Own, {"kill-server"});
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The server's user and system time so far, in ms.
  double server_cpu_ms() const {
    std::ifstream stat("/proc/" + std::to_string(server_pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; fields >> f; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(f);
      if (i == 15) break;
    }
    return ticks * 1e3 / double(::sysconf(_SC_CLK_TCK));
  }
};

World& world() {
  static World w;
  return w;
}

// The CPU time of this thread, the waited-for children and the tmux server, in ms.
double cpu_now(const World& w) {
  rusage self{}, children{};
  ::getrusage(RUSAGE_THREAD, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime) + w.server_cpu_ms();
}

// The status thread's memory, its caches filled by a first pass.
struct Pass {
  status::AgentReader reader;
  status::ChangeWatch changes;
  status::LoggedFailures logged;
  explicit Pass(const World& w) : reader(status::sources_from_env(w.hooks)) { benchmark::DoNotOptimize(run(w)); }
  status::StatusReport run(const World& w) { return status::check(reader, changes, logged, w.batch); }
};

void BM_BareCapturePanes(benchmark::State& state) {
  World& w = world();
  double cpu = 0;
  for (auto _ : state) {
    const double before = cpu_now(w);
    for (const auto& r : w.batch) {
      platform::process::Command c;
      c.argv = {"tmux", "-L", "tarnwick", "capture-pane", "-p", "-t", r.tmux_name};
      benchmark::DoNotOptimize(platform::process::run(c));
    }
    cpu += cpu_now(w) - before;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_StatusPass(benchmark::State& state) {
  World& w = world();
  Pass pass(w);
  double cpu = 0;
  for (auto _ : state) {
    const double before = cpu_now(w);
    auto report = pass.run(w);
    cpu += cpu_now(w) - before;
    if (report.alive.size() != w.batch.size()) state.SkipWithError("a session is not alive");
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_HookToReport(benchmark::State& state) {
  World& w = world();
  Pass pass(w);
  std::mt19937 random(4711);
  std::uniform_int_distribution<std::size_t> pick(0, w.batch.size() - 1);
  bool waiting = false;
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto& r = w.batch[pick(random)];
    waiting = !waiting;
    const fs::path token = tarnwick_core::agent_state::token_path(w.hooks, r.id);
    write(token.string() + ".new", waiting ? "permission" : "busy");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    fs::rename(token.string() + ".new", token);  // the hook's write
    auto report = pass.run(w);
    worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    auto found = report.states.find(r.id);
    const AgentState want = waiting ? AgentState::Permission : AgentState::Busy;
    if (found == report.states.end() || found->second != want) state.SkipWithError("the pass missed the token");
  }
  state.counters["worst_ms"] = worst;
}

void BM_HookToNotify(benchmark::State& state) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) {
    state.SkipWithError("no session bus: run under dbus-run-session with a notification service");
    return;
  }
  World& w = world();
  Pass pass(w);
  namespace notify = platform::desktop::notify;
  notify::install(notify::Connection::Now);
  notify::flush();
  using Clock = std::chrono::steady_clock;
  constexpr auto CADENCE = std::chrono::milliseconds(2000);
  std::mt19937 random(4711);
  std::uniform_int_distribution<std::size_t> pick(0, w.batch.size() - 1);
  std::uniform_int_distribution<int> phase(0, 1999);
  tarnwick::waiting::NotifyTracker tracker;
  (void)tarnwick::waiting::compare(tracker, pass.run(w).states, {});
  double worst = 0, worst_after_tick = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto& r = w.batch[pick(random)];
    const fs::path token = tarnwick_core::agent_state::token_path(w.hooks, r.id);
    write(token.string() + ".new", "permission");
    const auto wait = CADENCE - std::chrono::milliseconds(phase(random));
    state.ResumeTiming();
    const auto start = Clock::now();
    fs::rename(token.string() + ".new", token);  // the hook's write, somewhere in the poller's cycle
    std::this_thread::sleep_until(start + wait);  // the next tick of the cadence
    const auto tick = Clock::now();
    const auto report = pass.run(w);
    const auto changes = tarnwick::waiting::compare(tracker, report.states, {});
    bool sent = false;
    for (const std::string& id : tarnwick::waiting::macos_alert_ids(changes.started, true, {})) {
      if (auto body = tarnwick::waiting::waiting_label(report.states.at(id))) {
        notify::send(id, id, *body, false);
        sent = true;
      }
    }
    notify::flush();  // the service has answered the Notify call
    const auto end = Clock::now();
    if (!sent) state.SkipWithError("no notification for the waiting session");
    worst = std::max(worst, std::chrono::duration<double, std::milli>(end - start).count());
    worst_after_tick = std::max(worst_after_tick, std::chrono::duration<double, std::milli>(end - tick).count());
    state.PauseTiming();
    // Back to work: the notification is taken back, as when the wait ends.
    write(token.string() + ".new", "busy");
    fs::rename(token.string() + ".new", token);
    const auto back = tarnwick::waiting::compare(tracker, pass.run(w).states, {});
    notify::withdraw(back.cleared);
    notify::flush();
    state.ResumeTiming();
  }
  state.counters["worst_ms"] = worst;
  state.counters["after_tick_ms"] = worst_after_tick;
}

BENCHMARK(BM_BareCapturePanes)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusPass)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookToReport)->UseRealTime()->Iterations(50)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookToNotify)->UseRealTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
