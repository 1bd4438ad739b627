// The usage scan over a generated HOME of about 1 GB (some 1,500 Claude Code
// transcripts and Codex rollouts, 100k assistant records, tool results
// carrying most of the bytes), beside ccusage's daily report over the same
// HOME, the anchor. Goals: a cold scan (no cache file) at most 0.5 times the
// anchor's wall time and 0.4 times its CPU time; a warm scan (nothing
// changed, the whole cache rewritten and flushed) at most 0.3 and 0.1. The
// window's cache rebuild over every event is reported too.
// BM_InTurns runs the anchor, a cold scan and a warm scan one after the
// other in each round, so the three see the same load on a busy machine, and
// reports the median ratios of the rounds with their lowest and highest.
// TW_USAGE_BENCH_SCALE (default 1) scales the set; the page cache is warmed
// by one untimed run of each before timing.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_core/usage/aggregate.hpp>
#include <tarnwick_core/usage/scan.hpp>

namespace fs = std::filesystem;
using namespace tarnwick_core::usage;

namespace {

double scale() {
  const char* s = std::getenv("TW_USAGE_BENCH_SCALE");
  return s ? std::atof(s) : 1.0;
}

/// The generated HOME, made once per process.
struct World {
  fs::path home;
  fs::path cache;
  World() {
    std::string tmpl = (fs::temp_directory_path() / "usage-bench-XXXXXX").string();
    home = mkdtemp(tmpl.data());
    cache = home / "cache/tarnwick/consumo-v1.json";
    generate();
  }
  ~World() { fs::remove_all(home); }

  void generate() {
    std::mt19937_64 rng(7);
    const int files = int(1500 * scale());
    const int per_file = 100'000 / 1500;  // assistant records per transcript
    const std::string models[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "claude-haiku-4-5-20251001"};
    const std::string blob(9'000, 'x');  // a tool result's output
    long id = 0;
    for (int f = 0; f < files; ++f) {
      const bool codex = f % 10 == 9;
      const fs::path dir = codex ? home / ".codex/sessions/2025/01" / fmt::format("{:02}", f % 28 + 1)
                                 : home / ".claude/projects" / fmt::format("-work-p{}", f % 40);
      fs::create_directories(dir);
      std::ofstream out(dir / fmt::format("{}-{}.jsonl", codex ? "rollout" : "s", f), std::ios::binary);
      if (codex) {
        out << R"({"timestamp":"2025-01-10T09:00:00.000Z","type":"session_meta","payload":{"id":"c)" << f
            << R"(","cwd":"/work/p"}})" "\n"
            << R"({"timestamp":"2025-01-10T09:00:01.000Z","type":"turn_context","payload":{"cwd":"/work/p","model":"gpt-5-codex"}})" "\n";
      }
      for (int k = 0; k < per_file; ++k, ++id) {
        const int day = 1 + int(rng() % 28), hour = int(rng() % 24), minute = int(rng() % 60);
        const std::string ts = fmt::format("2025-01-{:02}T{:02}:{:02}:05.250Z", day, hour, minute);
        if (codex) {
          out << R"({"timestamp":")" << ts << R"(","type":"response_item","payload":{"type":"function_call_output","output":")" << blob
              << "\"}}\n";
          out << R"({"timestamp":")" << ts << R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)"
              << (k + 1) * 3000 << R"(,"cached_input_tokens":)" << (k + 1) * 2000 << R"(,"output_tokens":)" << (k + 1) * 300
              << R"(}},"rate_limits":null}})" "\n";
          continue;
        }
        out << R"({"parentUuid":"u","isSidechain":false,"cwd":"/work/p","sessionId":"s)" << f
            << R"(","type":"user","message":{"role":"user","content":[{"tool_use_id":"t","type":"tool_result","content":")" << blob
            << R"("}]},"timestamp":")" << ts << "\"}\n";
        out << R"({"parentUuid":"u","isSidechain":false,"cwd":"/work/p","sessionId":"s)" << f
            << R"(","type":"assistant","message":{"id":"msg_)" << id << R"(","model":")" << models[id % 3]
            << R"(","usage":{"input_tokens":)" << 100 + id % 50 << R"(,"cache_creation_input_tokens":)" << 2000 + id % 700
            << R"(,"cache_read_input_tokens":)" << 30000 + id % 9000 << R"(,"output_tokens":)" << 400 + id % 300
            << R"(}},"requestId":"req_)" << id << R"(","timestamp":")" << ts << "\"}\n";
      }
    }
  }

  std::string ccusage() const {
    return (fs::path(TW_SOURCE_DIR) / "third_party/fetched/usage-tools/node_modules/.bin/ccusage").string();
  }
};

World& world() {
  static World w;
  return w;
}

double children_cpu() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double own_cpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void run_scan(benchmark::State& state, bool warm) {
  World& w = world();
  const scan::Roots roots{w.home / ".claude/projects", w.home / ".codex/sessions"};
  (void)scan::scan(roots, w.cache, {});  // warms the page cache and leaves a cache file
  double cpu = 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      fs::remove(w.cache);
      state.ResumeTiming();
    }
    const double before = own_cpu();
    auto r = scan::scan(roots, w.cache, {});
    cpu += own_cpu() - before;
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_ScanCold(benchmark::State& state) { run_scan(state, false); }
void BM_ScanWarm(benchmark::State& state) { run_scan(state, true); }

/// The anchor's command, or nothing when ccusage is missing (the benchmark
/// is then skipped).
std::optional<platform::process::Command> anchor_for(benchmark::State& state, const World& w) {
  if (!fs::exists(w.ccusage())) {
    state.SkipWithError("ccusage is installed by scripts/agent_clis");
    return std::nullopt;
  }
  platform::process::Command c;
  c.argv = {w.ccusage(), "daily", "--json", "--offline"};
  c.env_set = {{"HOME", w.home.string()}};
  c.env_unset = {"CLAUDE_CONFIG_DIR"};
  c.timeout = std::chrono::seconds(600);
  return c;
}

void BM_CcusageAnchor(benchmark::State& state) {
  World& w = world();
  const auto anchor = anchor_for(state, w);
  if (!anchor) return;
  const platform::process::Command& c = *anchor;
  (void)platform::process::run(c);  // warm
  double cpu = 0;
  for (auto _ : state) {
    const double before = children_cpu();
    auto r = platform::process::run(c);
    cpu += children_cpu() - before;
    if (!r || !r->ok()) state.SkipWithError("ccusage failed");
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

/// Wall and CPU seconds of one run of `f`, the CPU read by `cpu`.
template <class F, class C>
std::pair<double, double> measure(F&& f, C&& cpu) {
  const double cpu_before = cpu();
  const auto start = std::chrono::steady_clock::now();
  f();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  return {wall.count(), cpu() - cpu_before};
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void put_spread(benchmark::State& state, const std::string& name, const std::vector<double>& ratios) {
  if (ratios.empty()) return;
  state.counters[name] = median_of(ratios);
  state.counters[name + "_lo"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters[name + "_hi"] = *std::max_element(ratios.begin(), ratios.end());
}

void BM_InTurns(benchmark::State& state) {
  World& w = world();
  const auto anchor = anchor_for(state, w);
  if (!anchor) return;
  const platform::process::Command& c = *anchor;
  const scan::Roots roots{w.home / ".claude/projects", w.home / ".codex/sessions"};
  (void)platform::process::run(c);  // warms the page cache for both
  (void)scan::scan(roots, w.cache, {});
  std::vector<double> cold_wall, cold_cpu, warm_wall, warm_cpu, seconds[6];
  for (auto _ : state) {
    bool failed = false;
    const auto [a_wall, a_cpu] = measure(
        [&] {
          auto r = platform::process::run(c);
          failed |= !r || !r->ok();
        },
        children_cpu);
    fs::remove(w.cache);
    const auto [c_wall, c_cpu] = measure([&] { failed |= !scan::scan(roots, w.cache, {}); }, own_cpu);
    const auto [h_wall, h_cpu] = measure([&] { failed |= !scan::scan(roots, w.cache, {}); }, own_cpu);
    if (failed) {
      state.SkipWithError("a run failed");
      return;
    }
    for (int k = 0; const double s : {a_wall, a_cpu, c_wall, c_cpu, h_wall, h_cpu}) seconds[k++].push_back(s);
    cold_wall.push_back(c_wall / a_wall);
    cold_cpu.push_back(c_cpu / a_cpu);
    warm_wall.push_back(h_wall / a_wall);
    warm_cpu.push_back(h_cpu / a_cpu);
  }
  put_spread(state, "cold_wall_x", cold_wall);
  put_spread(state, "cold_cpu_x", cold_cpu);
  put_spread(state, "warm_wall_x", warm_wall);
  put_spread(state, "warm_cpu_x", warm_cpu);
  // The medians of the seconds themselves.
  const char* names[] = {"anchor_wall_s", "anchor_cpu_s", "cold_wall_s", "cold_cpu_s", "warm_wall_s", "warm_cpu_s"};
  for (int k = 0; k < 6; ++k) state.counters[names[k]] = median_of(seconds[k]);
}

void BM_WindowCacheRebuild(benchmark::State& state) {
  World& w = world();
  auto r = scan::scan({w.home / ".claude/projects", w.home / ".codex/sessions"}, w.cache, {});
  if (!r) {
    state.SkipWithError("scan failed");
    return;
  }
  const aggregate::LocalZone zone;
  const auto monday = aggregate::monday_of(std::chrono::sys_days(std::chrono::year(2025) / 1 / 13));
  for (auto _ : state) {
    auto counted = aggregate::dedup_indexed(r->files);
    aggregate::Totals t;
    for (const auto& c : counted) t.all.add(*c.event);
    auto report = aggregate::week_report(r->files, counted, monday, zone);
    auto by = aggregate::week_by_project(r->files, counted, monday, {}, "/wt", zone);
    benchmark::DoNotOptimize(report);
    benchmark::DoNotOptimize(by);
  }
}

}  // namespace

BENCHMARK(BM_CcusageAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_InTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK(BM_WindowCacheRebuild)->Unit(benchmark::kMillisecond)->Iterations(5);
