// What launching a local agent session costs us, without the agent's own
// start-up: a new tmux session on the own server, the secret handed over on
// standard input, the launch script written and the line that sources it
// typed into the pane (the agent here is `true`). Also the command-line
// builder alone. tmux runs on a private socket in a temporary folder.

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace fs = std::filesystem;
namespace tmux = tarnwick_core::tmux;
namespace agent = tarnwick_core::agent;

namespace {

struct PrivateTmux {
  fs::path root;
  PrivateTmux() {
    char tmpl[] = "/tmp/tw-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    ::setenv("TMUX_TMPDIR", root.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("TMUX");
    fs::create_directories(root / "launch");
  }
  ~PrivateTmux() {
    (void)tmux::run(tmux::TmuxServer::Own, {"kill-server"});
    fs::remove_all(root);
  }
};

tarnwick_core::model::Session claude_session(int i) {
  tarnwick_core::model::Session s;
  s.id = "0b7c9a3e-1f2d-4c5b-8a6e-" + std::to_string(100000000000 + i);
  s.agent = tarnwick_core::model::Agent::ClaudeCode;
  s.auto_mode = true;
  s.model = "opus";
  s.cwd = "/work/repo";
  return s;
}

// CPU time of the finished child programs (the tmux clients), in ms.
double children_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The launch script as the session layer writes it: 0600, created exclusively.
void write_script(const fs::path& path, const std::string& command) {
  std::ofstream f(path);
  f << "\t rm -f -- '" << path.string() << "'\nexport ANTHROPIC_BASE_URL='https://openrouter.ai/api'\n" << command << "\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

void BM_LaunchLocalSession(benchmark::State& state) {
  PrivateTmux t;
  // A running server, as when Tarnwick already has sessions.
  (void)tmux::new_session("tarnwick-keeper", t.root);
  int i = 0;
  double child_ms = 0;
  for (auto _ : state) {
    const double before = children_cpu_ms();
    const std::string name = "tarnwick-b" + std::to_string(i);
    auto s = claude_session(i++);
    auto cmd = agent::launch_for(s, {}, t.root / "settings.json", "hello", std::nullopt, {}, {});
    if (!cmd || !tmux::new_session(name, t.root)) {
      state.SkipWithError("launch failed");
      break;
    }
    (void)tmux::set_environment_from_stdin(name, "ANTHROPIC_AUTH_TOKEN", "sk-or-v1-0123456789");
    auto script = t.root / "launch" / (name + ".sh");
    write_script(script, "true");
    if (!tmux::send_keys(name, ". '" + script.string() + "'")) {
      state.SkipWithError("typing failed");
      break;
    }
    child_ms += children_cpu_ms() - before;
    state.PauseTiming();
    (void)tmux::kill_session(name);
    state.ResumeTiming();
  }
  state.counters["tmux_client_cpu_ms"] = child_ms / static_cast<double>(std::max(i, 1));
}
BENCHMARK(BM_LaunchLocalSession)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_LaunchCold(benchmark::State& state) {
  PrivateTmux t;
  int i = 0;
  for (auto _ : state) {
    const std::string name = "tarnwick-c" + std::to_string(i++);
    if (auto made = tmux::new_session(name, t.root); !made) {
      state.SkipWithError(made.error().text().c_str());
      break;
    }
    (void)tmux::send_keys(name, "true");
    state.PauseTiming();
    (void)tmux::run(tmux::TmuxServer::Own, {"kill-server"});
    // Let the old server finish exiting before the next one starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LaunchCold)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_CommandLine(benchmark::State& state) {
  auto s = claude_session(1);
  for (auto _ : state) {
    auto cmd = agent::launch_for(s, {}, fs::path("/state/settings.json"), "hello", "extra rules", {}, {});
    benchmark::DoNotOptimize(cmd);
  }
}
BENCHMARK(BM_CommandLine);

}  // namespace
