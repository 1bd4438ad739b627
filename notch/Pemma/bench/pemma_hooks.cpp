// How fast the hook path is: the relay an agent runs on every tool call
// (against its own floor, python3 starting under /bin/sh), the server's
// acknowledgement of one event (against a bare accept/read/write/close
// server), a burst of events from many relays, and the diff engine.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Agents/DiffEngine.hpp>
#include <OlvaneKit/HookServer/HookServer.hpp>
#include <OlvaneKit/HookServer/HookSocketServer.hpp>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <platform/channel.hpp>
#include <platform/process.hpp>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace pemma;

struct Folder {
  fs::path path;
  Folder() {
    std::string t = (fs::temp_directory_path() / "pemma-bench-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Folder() { fs::remove_all(path); }
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

PostToMain discard() {
  return [](std::function<void()>) {};
}

int connectTo(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// One event: connect, a 2 KB line, read the answer, close.
bool oneEvent(const fs::path& path, const std::string& line) {
  int fd = connectTo(path);
  if (fd < 0) return false;
  (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  char buffer[64];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  return n > 0;
}

std::string eventLine() {
  std::string padding(2000, 'x');
  return R"({"hook_event_name":"PostToolUse","session_id":"s","pad":")" + padding + "\"}\n";
}

/// Pemma's socket during a relay run: served, never made, or left behind
/// by a Pemma that has quit (nothing removes it at quit).
enum class PemmaSocket { Up, Absent, LeftBehind };

/// The anchor: /bin/sh starting the relay's python3, importing json and
/// socket, and exiting.
platform::process::Command anchorCommand() {
  platform::process::Command anchor;
  anchor.argv = {"/bin/sh", "-c", "python3 -I -c 'import json, socket'"};
  return anchor;
}

/// Milliseconds from the command's start to its exit; none when it failed.
std::optional<double> timeRun(const platform::process::Command& command) {
  auto started = std::chrono::steady_clock::now();
  auto out = platform::process::run(command);
  if (!out || out->exit_code != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

/// The relay's run against the anchor, run in turn with it, so that both
/// see the same machine: each pair gives the relay's time over the
/// anchor's, in milliseconds and as a ratio.
void runRelay(benchmark::State& state, PemmaSocket pemma) {
  Folder folder;
  HookWire::installHookScript(folder.path);
  fs::path transcript = folder.path / "transcript.jsonl";
  {
    std::ofstream out(transcript);
    std::string line = R"({"type":"assistant","cwd":"/w","message":")" + std::string(900, 'm') + "\"}\n";
    while (out.tellp() < 256 * 1024) out << line;
    out << R"({"type":"ai-title","aiTitle":"Bench"})" << "\n";
  }
  std::unique_ptr<HookSocketServer> server;
  if (pemma != PemmaSocket::Absent) {
    server = std::make_unique<HookSocketServer>(folder.path / "lk.sock", HookHandlers{}, discard());
    if (!server->start()) state.SkipWithError("no server");
    if (pemma == PemmaSocket::LeftBehind) server.reset();
  }
  platform::process::Command relay;
  relay.argv = {"/bin/sh", (folder.path / "lk-hook").string()};
  relay.stdin_data = R"({"hook_event_name":"PreToolUse","session_id":"s","tool_name":"Bash","tool_input":{"command":"ls"},"transcript_path":")" +
                     transcript.string() + "\"}";
  const platform::process::Command anchor = anchorCommand();
  std::vector<double> ms, anchorMs, over, ratio;
  for (auto _ : state) {
    auto relayTime = timeRun(relay);
    state.PauseTiming();
    auto anchorTime = timeRun(anchor);
    state.ResumeTiming();
    if (!relayTime || !anchorTime) {
      state.SkipWithError("relay or python3 failed");
      break;
    }
    ms.push_back(*relayTime);
    anchorMs.push_back(*anchorTime);
    over.push_back(*relayTime - *anchorTime);
    ratio.push_back(*relayTime / *anchorTime);
  }
  state.counters["median_ms"] = median(ms);
  state.counters["anchor_ms"] = median(anchorMs);
  state.counters["over_anchor_ms"] = median(over);
  state.counters["x_anchor"] = median(ratio);
}

void BM_RelayPreToolUse_ServerUp(benchmark::State& state) { runRelay(state, PemmaSocket::Up); }
void BM_RelayPreToolUse_PemmaDown(benchmark::State& state) { runRelay(state, PemmaSocket::Absent); }
void BM_RelayPreToolUse_PemmaQuit(benchmark::State& state) { runRelay(state, PemmaSocket::LeftBehind); }

void BM_Anchor_ShStartingPython(benchmark::State& state) {
  const platform::process::Command anchor = anchorCommand();
  std::vector<double> ms;
  for (auto _ : state) {
    auto time = timeRun(anchor);
    if (!time) {
      state.SkipWithError("python3 failed");
      break;
    }
    ms.push_back(*time);
  }
  state.counters["median_ms"] = median(ms);
}

void BM_ServerAcknowledgesAnEvent(benchmark::State& state) {
  Folder folder;
  HookServerLimits limits;
  limits.maxReaders = static_cast<int>(state.range(0));
  HookSocketServer server(folder.path / "lk.sock", HookHandlers{}, discard(), limits);
  if (!server.start()) state.SkipWithError("no server");
  const std::string line = eventLine();
  for (auto _ : state)
    if (!oneEvent(folder.path / "lk.sock", line)) state.SkipWithError("no answer");
}

/// The floor: a bare single-threaded accept, read, write, close loop.
void BM_BareServerAcknowledges(benchmark::State& state) {
  Folder folder;
  fs::path path = folder.path / "bare.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 32);
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    char buffer[4096];
    while (!stop) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) break;
      std::string got;
      while (got.find('\n') == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
      }
      (void)!::send(fd, "{\"ok\":true}\n", 12, MSG_NOSIGNAL);
      ::close(fd);
    }
  });
  const std::string line = eventLine();
  for (auto _ : state)
    if (!oneEvent(path, line)) state.SkipWithError("no answer");
  stop = true;
  ::shutdown(listener, SHUT_RDWR);
  loop.join();
  ::close(listener);
}

/// Processor time of the calling thread so far, in microseconds.
double threadCpuMicroseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

/// Page faults of the calling thread so far (minor and major).
long threadPageFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

/// The value below which `q` of the sorted values lie.
double quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(static_cast<double>(sorted.size()) * q))];
}

/// Each run of a piece of main-thread work, in wall time and in the
/// thread's own processor time (which leaves out waiting for a processor on
/// a busy machine), with the page faults it took.
struct MainThreadTimes {
  static constexpr double goalUs = 50;
  std::vector<double> wall, cpu;
  int cpuOverGoalWithFaults = 0;

  template <typename Work>
  void run(Work&& work) {
    const long faults = threadPageFaults();
    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = threadCpuMicroseconds();
    work();
    const double cpuUs = threadCpuMicroseconds() - cpuStarted;
    const double wallUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    if (cpuUs > goalUs && threadPageFaults() != faults) ++cpuOverGoalWithFaults;
    wall.push_back(wallUs);
    cpu.push_back(cpuUs);
  }

  /// Median, 99th and 99.9th percentiles, maximum and the count over the
  /// goal, of wall time and of processor time, as counters named `prefix`….
  void report(benchmark::State& state, const std::string& prefix) {
    auto put = [&](std::vector<double> values, const std::string& name) {
      std::sort(values.begin(), values.end());
      state.counters[name + "median_us"] = quantile(values, 0.5);
      state.counters[name + "p99_us"] = quantile(values, 0.99);
      state.counters[name + "p999_us"] = quantile(values, 0.999);
      state.counters[name + "max_us"] = values.empty() ? 0 : values.back();
      state.counters[name + "over_50us"] = static_cast<double>(
          values.end() - std::upper_bound(values.begin(), values.end(), goalUs));
    };
    put(wall, prefix);
    put(cpu, prefix + "cpu_");
  }
};

/// A fixed piece of work touching no new memory, about as long as a typical
/// event: what the machine alone does to a short run on the main thread
/// (interrupts and a hypervisor taking the processor count as the thread's
/// processor time too).
void fixedWork() {
  std::uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < 10000; ++i) h = (h ^ static_cast<std::uint64_t>(i)) * 1099511628211ull;
  benchmark::DoNotOptimize(h);
}

/// 10,000 events from 32 clients at once: all answered, and the main
/// thread's share of each (running the posted event) measured.
void BM_BurstOf10000EventsFrom32Clients(benchmark::State& state) {
  Folder folder;
  auto jobs = platform::channel::make_channel<std::function<void()>>();
  HookHandlers handlers;
  std::atomic<int> processed{0};
  handlers.event = [&](const std::string&, const nlohmann::json&) { processed.fetch_add(1, std::memory_order_relaxed); };
  HookSocketServer server(folder.path / "lk.sock", handlers, [jobs](std::function<void()> job) { jobs->send(std::move(job)); });
  if (!server.start()) state.SkipWithError("no server");
  const std::string line = eventLine();
  for (auto _ : state) {
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 32; ++c)
      clients.emplace_back([&] {
        for (int i = 0; i < 10000 / 32 + 1; ++i)
          if (!oneEvent(folder.path / "lk.sock", line)) refused.fetch_add(1);
      });
    for (auto& t : clients) t.join();
    MainThreadTimes times;
    auto started = std::chrono::steady_clock::now();
    int ran = 0;
    while (auto job = jobs->try_recv()) {
      times.run(*job);
      ++ran;
    }
    auto mainThread = std::chrono::steady_clock::now() - started;
    state.counters["refused"] = refused.load();
    state.counters["main_us_per_event"] =
        ran ? std::chrono::duration<double, std::micro>(mainThread).count() / ran : 0;
    times.report(state, "");
    state.counters["cpu_over_50us_faulted"] = times.cpuOverGoalWithFaults;
  }
}

/// Delayed work is dropped: only each event's own processing is measured.
struct NoTimer : MainTimer {
  Instant now() const override { return std::chrono::system_clock::now(); }
  void after(double, std::function<void()>) override {}
};

/// The real hook server's main-thread work: 10,000 events of 32 Claude Code
/// sessions (prompts, tool calls, file edits with their diffs, turn ends)
/// sent by 32 clients at once, then each posted event timed as the main
/// queue runs it: pills, board, session lines, recap and diffs included.
void BM_HookServerMainThreadPerEvent(benchmark::State& state) {
  Folder folder;
  MainQueue mainQueue;
  Defaults defaults(folder.path / "defaults.json", mainQueue);
  AppState appState(defaults);
  Bus bus;
  NoTimer timer;
  auto jobs = platform::channel::make_channel<std::function<void()>>();
  // Argument 1: the recap saved to its file at each turn's end, in the
  // background, as the program runs it; 0: kept in memory.
  HookServices services;
  if (state.range(0) == 1) {
    services.recap->file = folder.path / "recap.json";
    services.recap->saveInBackground();
  }
  HookServer server(appState, bus, timer, [jobs](std::function<void()> job) { jobs->send(std::move(job)); }, services,
                    [] { return PermissionSettings{}; });
  if (!server.start(folder.path / "Pemma")) state.SkipWithError("no server");
  const fs::path socket = folder.path / "Pemma" / "lk.sock";
  auto line = [](int client, int i) {
    const std::string session = "session-" + std::to_string(client);
    nlohmann::json e = {{"session_id", session}, {"cwd", "/w/project-" + std::to_string(client)}, {"term_program", "tarnwick"}};
    switch (i % 5) {
      case 0: e.update({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "make the tests pass"}}); break;
      case 1: e.update({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "make test"}}}}); break;
      case 2:
        e.update({{"hook_event_name", "PostToolUse"}, {"tool_name", "Edit"},
                  {"tool_input", {{"file_path", "/w/src/main.cpp"}, {"old_string", "int a = 1;\nint b = 2;\n"},
                                  {"new_string", "int a = 1;\nint b = 3;\nint c = 4;\n"}}}});
        break;
      case 3: e.update({{"hook_event_name", "PreToolUse"}, {"tool_name", "Read"}, {"tool_input", {{"file_path", "/w/src/a.cpp"}}}}); break;
      default: e.update({{"hook_event_name", "Stop"}, {"last_assistant_message", "Done: the tests pass."}}); break;
    }
    return e.dump() + "\n";
  };
  MainThreadTimes events, floor;
  for (auto _ : state) {
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 32; ++c)
      clients.emplace_back([&, c] {
        for (int i = 0; i < 10000 / 32 + 1; ++i)
          if (!oneEvent(socket, line(c, i))) refused.fetch_add(1);
      });
    for (auto& t : clients) t.join();
    // Each event is followed by the fixed work, so both see the same moments
    // of the machine.
    while (auto job = jobs->try_recv()) {
      events.run(*job);
      floor.run(fixedWork);
    }
    state.counters["refused"] = refused.load();
  }
  state.counters["events"] = static_cast<double>(events.cpu.size());
  events.report(state, "");
  // Of the events over the goal in processor time, those that took page
  // faults (fresh memory touched for the first time).
  state.counters["cpu_over_50us_faulted"] = events.cpuOverGoalWithFaults;
  // The fixed work's figures: its count over the goal is the machine's share.
  floor.report(state, "fixed_");
}

void BM_DiffThousandByThousandLines(benchmark::State& state) {
  std::string a, b;
  for (int i = 0; i < 1000; ++i) {
    a += "line " + std::to_string(i) + "\n";
    b += (i % 7 == 0 ? "changed " : "line ") + std::to_string(i) + "\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(DiffEngine::fromEdit(a, b, "f"));
}

BENCHMARK(BM_Anchor_ShStartingPython)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RelayPreToolUse_ServerUp)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_RelayPreToolUse_PemmaDown)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_RelayPreToolUse_PemmaQuit)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ServerAcknowledgesAnEvent)->Unit(benchmark::kMicrosecond)->Arg(32)->Arg(1);
BENCHMARK(BM_BareServerAcknowledges)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BurstOf10000EventsFrom32Clients)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HookServerMainThreadPerEvent)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);
BENCHMARK(BM_DiffThousandByThousandLines)->Unit(benchmark::kMillisecond);

}  // namespace
