// Wall time from exec to exit of the agent-facing modes, beside /bin/true in
// the same harness. Agents run `tarnwick hook pre-tool` before every tool
// call; its median should stay within 1.5 times that of /bin/true.
//
// Each iteration is one fresh process, as an agent starts one per tool call.
// The recording case keeps one calls file for the whole run, so from the
// second call on the hook reads the previous line and replaces the file, as
// within a turn. "child_cpu_us" is the user and system time of the child
// process (wait4), steadier than wall time on a busy machine. The program
// runs from a copy in the scratch folder (see BM_Exec).
//
// The "installed" cases run the safety floor's command line exactly as the
// launch writes it into Claude Code's settings, through `sh -c` as the agent
// runs it; their yardstick is `sh -c /bin/true` (goal: at most 1.5 times).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tarnwick_core/safety/policy_floor.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string TARNWICK = std::string(TW_BINARY_DIR) + "/crates/tarnwick-app/tarnwick";

struct Scratch {
  fs::path dir;
  fs::path input;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "tw-hook-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    input = dir / "input.json";
    std::ofstream(input) << R"({"session_id":"0f8fad5b-d9cb-469f-a165-70867728950e","transcript_path":"/tmp/t.jsonl",)"
                         << R"("cwd":"/home/dev/work/tree","hook_event_name":"PreToolUse","tool_name":"Bash",)"
                         << R"("tool_input":{"command":"cargo test --workspace","description":"Run the tests"}})";
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

/// Spawns argv with the hook input on stdin and output discarded; waits and
/// returns the child's CPU time in microseconds.
double run_once(const std::vector<std::string>& args, const fs::path& input, benchmark::State& state) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    state.SkipWithError("spawn failed");
    return 0;
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

void BM_Exec(benchmark::State& state, std::vector<std::string> args) {
  Scratch scratch;
  fs::path calls = scratch.dir / "s1.calls";
  // The program runs from a copy: the file the linker has just written is
  // held in the page cache in small pieces, and its start costs 15-20 % more
  // than the same bytes written once by a copy (or read from disk after a
  // restart, as an installed program is).
  const fs::path program = scratch.dir / "tarnwick";
  std::error_code copied;
  fs::copy_file(TARNWICK, program, copied);
  if (copied) {
    state.SkipWithError(("could not copy the program: " + copied.message()).c_str());
    return;
  }
  for (std::string& a : args) {
    if (a == TARNWICK) a = program.string();
    if (a == "@CALLS@") a = calls.string();
    // The floor's command as the launch installs it, with the session's worktree.
    if (a == "@INSTALLED_FLOOR@")
      a = tarnwick_core::policy_floor::hook_command(program, calls, fs::path("/home/dev/work/tree"));
  }
  double cpu_us = 0;
  for (auto _ : state) cpu_us += run_once(args, scratch.input, state);
  state.counters["child_cpu_us"] = benchmark::Counter(cpu_us, benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_Exec, bin_true, std::vector<std::string>{"/bin/true"})
    ->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Exec, hook_pre_tool, std::vector<std::string>{TARNWICK, "hook", "pre-tool", "@CALLS@"})
    ->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Exec, hook_pre_tool_unrecorded, std::vector<std::string>{TARNWICK, "hook", "pre-tool"})
    ->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Exec, sh_c_true, std::vector<std::string>{"/bin/sh", "-c", "/bin/true"})
    ->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Exec, installed_floor_sh_c, std::vector<std::string>{"/bin/sh", "-c", "@INSTALLED_FLOOR@"})
    ->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Exec, danger_hook, std::vector<std::string>{TARNWICK, "danger-hook", "/home/dev/work/tree"})
    ->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace
