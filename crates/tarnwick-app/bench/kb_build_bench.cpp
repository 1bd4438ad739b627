// Speed of the knowledge-base build over a large repository, beside its
// anchor in the same run: `ctags -R` of universal-ctags (definitions only,
// one core) over the same tree.
//
// The tree: the sources Debian's rust-src package installs (36,743 files)
// and the npm package rxjs@7.8.2 (2,277 files) side by side in one temporary
// git repository. Install them first with crates/tarnwick-app/bench/kb_tree_setup;
// setting up the repository is not timed.
//
// - BM_CtagsAnchor: ctags -R over the tree; "tags" counts its tags.
// - BM_FullIndex/threads: build_map with no stored map (listing, metadata,
//   reading, extraction, summary, save of map.json and SUMMARY.md) on one
//   thread per core and on one thread. Goal: the all-core figure at most
//   1.0 x the anchor.
// - BM_Incremental: build_map again after one .rs file changed size and
//   mtime, from the stored map. Loading and saving map.json dominate it:
//   BM_LoadMap and BM_SaveMap (on every core, as the build saves) time them
//   alone, with the map's size in "map_bytes".
// - BM_IncrementalKept: the same as the knowledge-base thread runs it, the
//   last map kept in memory with its records' texts. Goal: at most 0.02 x
//   the full index, at the tree's size and at a quarter of it. The edit
//   adds no name, so the rebuild follows the folder's watch: it neither
//   lists the tree nor looks at its other files. BM_ListAndStat times
//   that listing and look (a rebuild after a name came or went), and
//   BM_Summary the summary of a changed map.
//
// - BM_ExtractCore: extraction alone of the Rust core library's sources
//   (about 200 files) on one thread, held in memory; "min_s" is the fastest
//   of the rounds, the figure least moved by a busy machine, for comparing
//   two builds of the parser and extraction.
//
// - BM_InTurns: the anchor and a full index on every core one after the
//   other in each round, so both meet the same load on a busy machine; the
//   median ratio of the rounds with the lowest and highest.
//
// Each iteration is one whole run (wall time); run with
// --benchmark_repetitions=3 for a median on a busy machine. "One thread per
// core" is one per processor the program may run on (under taskset, those).
//
// The tree can be made once and kept: "--make-tree DIR" writes it to DIR
// (with "quarter": every fourth file of it, for the incremental build's
// growth) and TW_KB_TREE=DIR has the benchmarks use it as it is. For the
// whole-process anchor, "--index DIR" builds the map of DIR once, as
// BM_FullIndex/0 does, and exits: its time and peak memory beside
// `ctags -R -f FILE DIR`'s.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include <platform/process.hpp>
#include <tarnwick_app/kb_worker/build.hpp>
#include <tarnwick_kb/extract/extract.hpp>
#include <tarnwick_kb/store.hpp>
#include <tarnwick_kb/summary.hpp>

namespace {

namespace fs = std::filesystem;
namespace kw = tarnwick::kb_worker;
namespace kb = tarnwick_kb;

const fs::path RUST_SRC = "/usr/src/rustc-1.63.0";

auto run(std::vector<std::string> argv, const fs::path& cwd) -> std::string {
  platform::process::Command c;
  c.argv = std::move(argv);
  c.cwd = cwd;
  c.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_AUTHOR_NAME", "b"}, {"GIT_AUTHOR_EMAIL", "b@b"},
               {"GIT_COMMITTER_NAME", "b"}, {"GIT_COMMITTER_EMAIL", "b@b"}};
  auto r = platform::process::run(c);
  if (!r || !r->ok()) {
    std::fprintf(stderr, "bench setup: %s failed: %s\n", c.argv[0].c_str(), r ? r->err.c_str() : r.error().text().c_str());
    std::exit(2);
  }
  return r->out;
}

// The processors this program may run on: one build thread for each.
unsigned allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The tree's sources in a new git repository at `repo`: all of them, or
// every fourth file (in the order of their paths) with `quarter`.
void make_tree(const fs::path& repo, bool quarter) {
  fs::path rxjs = fs::path(TW_SOURCE_DIR) / "third_party/fetched/bench/rxjs";
  if (!fs::exists(RUST_SRC) || !fs::exists(rxjs)) {
    std::fprintf(stderr, "bench: run crates/tarnwick-app/bench/kb_tree_setup first\n");
    std::exit(2);
  }
  fs::create_directories(repo);
  fs::copy(RUST_SRC, repo / "rust", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::copy(rxjs, repo / "rxjs", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove(repo / "rxjs/.fetched");
  if (quarter) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(repo))
      if (e.is_regular_file() || e.is_symlink()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    // The edited file of the incremental benchmarks stays.
    const fs::path edited = repo / "rust/library/core/src/lib.rs";
    for (std::size_t i = 0; i < files.size(); ++i)
      if (i % 4 != 0 && files[i] != edited) fs::remove(files[i]);
  }
  run({"git", "init", "-q"}, repo);
  run({"git", "config", "gc.auto", "0"}, repo);
  run({"git", "add", "-A", "-f", "."}, repo);
  run({"git", "commit", "-q", "-m", "tree"}, repo);
}

// The repository, made once per process (or the one TW_KB_TREE names).
struct Tree {
  fs::path base, repo, kb_dir;
  Tree() {
    char tmpl[] = "/tmp/kb-bench-XXXXXX";
    base = ::mkdtemp(tmpl);
    kb_dir = base / "state/kb/00000000-0000-0000-0000-000000000000";
    if (const char* kept = std::getenv("TW_KB_TREE"); kept && *kept) {
      repo = kept;
      return;
    }
    repo = base / "tree";
    make_tree(repo, false);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

auto tree() -> Tree& {
  static Tree t;
  return t;
}

void BM_CtagsAnchor(benchmark::State& state) {
  auto& t = tree();
  fs::path out = t.base / "tags";
  std::size_t tags = 0;
  for (auto _ : state) {
    run({"ctags", "-R", "-f", out.string(), "."}, t.repo);
    state.PauseTiming();
    std::ifstream in(out);
    tags = 0;
    for (std::string line; std::getline(in, line);)
      if (!line.starts_with("!_")) ++tags;
    state.ResumeTiming();
  }
  state.counters["tags"] = double(tags);
}

void BM_FullIndex(benchmark::State& state) {
  auto& t = tree();
  unsigned threads = state.range(0) == 0 ? allowed_cpus() : unsigned(state.range(0));
  std::size_t files = 0, symbols = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(t.kb_dir);
    state.ResumeTiming();
    auto map = kw::build_map(t.repo, true, t.kb_dir, "bench", threads);
    if (!map) state.SkipWithError(map.error().c_str());
    else {
      files = map->files.size();
      symbols = 0;
      for (const auto& f : map->files) symbols += f.symbols.size() + f.refs.size();
    }
  }
  state.counters["threads"] = threads;
  state.counters["files"] = double(files);
  state.counters["symbols_and_refs"] = double(symbols);
}

void BM_InTurns(benchmark::State& state) {
  auto& t = tree();
  fs::path out = t.base / "tags";
  std::vector<double> ratios, anchor, ours;
  auto seconds = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    const double a = seconds([&] { run({"ctags", "-R", "-f", out.string(), "."}, t.repo); });
    fs::remove_all(t.kb_dir);
    bool failed = false;
    const double b = seconds([&] { failed = !kw::build_map(t.repo, true, t.kb_dir, "bench", allowed_cpus()); });
    if (failed) {
      state.SkipWithError("build_map failed");
      return;
    }
    anchor.push_back(a);
    ours.push_back(b);
    ratios.push_back(b / a);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_lo"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_hi"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["anchor_s"] = median(anchor);
  state.counters["index_s"] = median(ours);
  state.counters["threads"] = allowed_cpus();
}

void BM_Incremental(benchmark::State& state) {
  auto& t = tree();
  if (!fs::exists(t.kb_dir / "map.json")) (void)kw::build_map(t.repo, true, t.kb_dir, "bench", 0);
  fs::path edited = t.repo / "rust/library/core/src/lib.rs";
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(edited, std::ios::app) << "// edit " << ++round << "\n";
    // A new whole second, so the mtime differs from the stored one.
    auto later = fs::last_write_time(edited) + std::chrono::seconds(round);
    fs::last_write_time(edited, later);
    state.ResumeTiming();
    auto map = kw::build_map(t.repo, true, t.kb_dir, "bench", 0);
    if (!map) state.SkipWithError(map.error().c_str());
  }
  state.counters["map_bytes"] = double(fs::file_size(t.kb_dir / "map.json"));
}

// The rebuild as the knowledge-base thread runs it: the map it saved last
// is kept, so only the changed file is read and written again. Goal: at
// most 0.02 x the full index ("ratio_to_full": the median rebuild over the
// first, full build of the same process), the same at the whole tree's size
// and at a quarter of it (TW_KB_TREE on a tree made with "quarter").
void BM_IncrementalKept(benchmark::State& state) {
  auto& t = tree();
  kw::MapCache cache;
  fs::remove_all(t.kb_dir);
  const auto full_start = std::chrono::steady_clock::now();
  if (auto primed = kw::build_map(t.repo, true, t.kb_dir, "bench", allowed_cpus(), cache); !primed) {
    state.SkipWithError(primed.error().c_str());
    return;
  }
  const double full = std::chrono::duration<double>(std::chrono::steady_clock::now() - full_start).count();
  // The second build of the folder arms its watch; the rebuilds after it follow it.
  if (auto armed = kw::build_map(t.repo, true, t.kb_dir, "bench", allowed_cpus(), cache); !armed) {
    state.SkipWithError(armed.error().c_str());
    return;
  }
  fs::path edited = t.repo / "rust/library/core/src/lib.rs";
  int round = 1000;
  std::vector<double> rebuilds;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(edited, std::ios::app) << "// edit " << ++round << "\n";
    auto later = fs::last_write_time(edited) + std::chrono::seconds(round);
    fs::last_write_time(edited, later);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto map = kw::build_map(t.repo, true, t.kb_dir, "bench", allowed_cpus(), cache);
    rebuilds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!map) state.SkipWithError(map.error().c_str());
    else state.counters["files"] = double((*map)->files.size());
  }
  std::sort(rebuilds.begin(), rebuilds.end());
  state.counters["full_s"] = full;
  state.counters["rebuild_s"] = rebuilds.empty() ? 0 : rebuilds[rebuilds.size() / 2];
  state.counters["ratio_to_full"] = rebuilds.empty() || full <= 0 ? 0 : rebuilds[rebuilds.size() / 2] / full;
}

// The parts of a rebuild that grow with the tree: the listing and each
// listed file's metadata, and the summary.
void BM_ListAndStat(benchmark::State& state) {
  auto& t = tree();
  for (auto _ : state) {
    auto listed = kw::file_index(t.repo, true);
    if (!listed) {
      state.SkipWithError(listed.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(kw::file_inputs(t.repo, listed->paths, allowed_cpus()));
  }
}

void BM_Summary(benchmark::State& state) {
  auto& t = tree();
  if (!fs::exists(t.kb_dir / "map.json")) (void)kw::build_map(t.repo, true, t.kb_dir, "bench", 0);
  auto m = kb::store::load(t.kb_dir);
  if (!m || !*m) {
    state.SkipWithError("no map");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(kb::summary::summary(**m, "bench"));
}

void BM_LoadMap(benchmark::State& state) {
  auto& t = tree();
  if (!fs::exists(t.kb_dir / "map.json")) (void)kw::build_map(t.repo, true, t.kb_dir, "bench", 0);
  for (auto _ : state) {
    auto m = kb::store::load(t.kb_dir);
    if (!m || !*m) state.SkipWithError("no map");
    benchmark::DoNotOptimize(m);
  }
  state.counters["map_bytes"] = double(fs::file_size(t.kb_dir / "map.json"));
}

void BM_SaveMap(benchmark::State& state) {
  auto& t = tree();
  if (!fs::exists(t.kb_dir / "map.json")) (void)kw::build_map(t.repo, true, t.kb_dir, "bench", 0);
  auto m = kb::store::load(t.kb_dir);
  if (!m || !*m) {
    state.SkipWithError("no map");
    return;
  }
  std::string summary = kb::summary::summary(**m, "bench");
  for (auto _ : state) {
    auto r = kb::store::save(t.kb_dir, **m, summary, allowed_cpus());
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}

void BM_ExtractCore(benchmark::State& state) {
  auto& t = tree();
  std::vector<std::string> texts;
  for (const auto& e : fs::recursive_directory_iterator(t.repo / "rust/library/core/src"))
    if (e.is_regular_file() && e.path().extension() == ".rs") {
      std::ifstream in(e.path());
      texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  std::vector<double> rounds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& text : texts) benchmark::DoNotOptimize(kb::extract::extract(kb::model::Lang::Rust, text));
    rounds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["min_s"] = *std::min_element(rounds.begin(), rounds.end());
  state.counters["files"] = double(texts.size());
}

BENCHMARK(BM_CtagsAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FullIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExtractCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);
BENCHMARK(BM_InTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Incremental)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IncrementalKept)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ListAndStat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Summary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SaveMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--make-tree") {
    make_tree(argv[2], argc >= 4 && std::string_view(argv[3]) == "quarter");
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--index") {
    char tmpl[] = "/tmp/kb-index-XXXXXX";
    const fs::path base = ::mkdtemp(tmpl);
    auto map = kw::build_map(argv[2], true, base / "kb", "bench", allowed_cpus());
    std::error_code ec;
    fs::remove_all(base, ec);
    if (!map) std::fprintf(stderr, "bench: %s\n", map.error().c_str());
    return map ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
