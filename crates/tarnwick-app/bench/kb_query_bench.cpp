// What an agent waits for when it asks the knowledge base, beside its anchor
// in the same run: `grep -rFn <name>` over the same tree with a warm cache.
//
// The tree is the build benchmark's: the Rust standard library sources of
// Debian's rust-src package and, when crates/tarnwick-app/bench/kb_tree_setup
// fetched it, the npm package rxjs@7.8.2, in one temporary git repository
// whose map is built once (not timed) into a temporary state folder.
//
// - BM_GrepAnchor: grep -rFn over the tree, a fresh process each time.
// - BM_KbQuery: `tarnwick kb query <id> <name>`, a fresh process each time,
//   with TARNWICK_HOME on the state folder. Goal: at most 1.0 x the anchor.
// - BM_KbMap: `tarnwick kb map <id> --budget 4000` the same way. Goal: at
//   most 1.0 x the anchor.
//
// Every call reads the whole map.json; "map_bytes" gives its size.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include <platform/process.hpp>
#include <tarnwick_app/kb_worker/build.hpp>

namespace {

namespace fs = std::filesystem;

const fs::path RUST_SRC = "/usr/src/rustc-1.63.0";
constexpr const char* PROJECT = "00000000-0000-4000-8000-000000000000";
constexpr const char* NAME = "from_str_radix";

platform::process::Output run(std::vector<std::string> argv, const fs::path& cwd,
                              std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::process::Command c;
  c.argv = std::move(argv);
  c.cwd = cwd;
  c.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_AUTHOR_NAME", "b"}, {"GIT_AUTHOR_EMAIL", "b@b"},
               {"GIT_COMMITTER_NAME", "b"}, {"GIT_COMMITTER_EMAIL", "b@b"}};
  c.env_set.insert(c.env_set.end(), env.begin(), env.end());
  c.timeout = std::chrono::minutes(10);
  auto r = platform::process::run(c);
  if (!r) {
    std::fprintf(stderr, "bench: %s did not run: %s\n", c.argv[0].c_str(), r.error().text().c_str());
    std::exit(2);
  }
  return *r;
}

struct Tree {
  fs::path base, repo, state;
  Tree() {
    if (!fs::exists(RUST_SRC)) {
      std::fprintf(stderr, "bench: run crates/tarnwick-app/bench/kb_tree_setup first\n");
      std::exit(2);
    }
    char tmpl[] = "/tmp/kb-query-bench-XXXXXX";
    base = ::mkdtemp(tmpl);
    repo = base / "tree";
    state = base / "state";
    fs::create_directories(repo);
    fs::copy(RUST_SRC, repo / "rust", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path rxjs = fs::path(TW_SOURCE_DIR) / "third_party/fetched/bench/rxjs";
    if (fs::exists(rxjs)) {
      fs::copy(rxjs, repo / "rxjs", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      fs::remove(repo / "rxjs/.fetched");
    }
    for (auto args : {std::vector<std::string>{"git", "init", "-q"}, {"git", "add", "-A", "-f", "."},
                      {"git", "commit", "-q", "-m", "tree"}})
      if (!run(args, repo).ok()) std::exit(2);
    auto map = tarnwick::kb_worker::build_map(repo, true, state / "kb" / PROJECT, "bench", 0);
    if (!map) {
      std::fprintf(stderr, "bench: the map was not built: %s\n", map.error().c_str());
      std::exit(2);
    }
    files = map->files.size();
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  std::size_t files = 0;
};

Tree& tree() {
  static Tree t;
  return t;
}

const fs::path TARNWICK = fs::path(TW_BINARY_DIR) / "crates/tarnwick-app/tarnwick";

void counters(benchmark::State& state) {
  state.counters["files"] = double(tree().files);
  state.counters["map_bytes"] = double(fs::file_size(tree().state / "kb" / PROJECT / "map.json"));
}

void BM_GrepAnchor(benchmark::State& state) {
  Tree& t = tree();
  (void)run({"grep", "-rFn", NAME, "."}, t.repo);  // the warm cache
  for (auto _ : state) benchmark::DoNotOptimize(run({"grep", "-rFn", NAME, "."}, t.repo).out.size());
  counters(state);
}

void kb(benchmark::State& state, std::vector<std::string> args) {
  Tree& t = tree();
  args.insert(args.begin(), {TARNWICK.string(), "kb"});
  const auto env = std::vector<std::pair<std::string, std::string>>{{"TARNWICK_HOME", t.state.string()}};
  if (!run(args, t.repo, env).ok()) {
    state.SkipWithError("tarnwick kb failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(args, t.repo, env).out.size());
  counters(state);
}

void BM_KbQuery(benchmark::State& state) { kb(state, {"query", PROJECT, NAME}); }
void BM_KbMap(benchmark::State& state) { kb(state, {"map", PROJECT, "--budget", "4000"}); }

BENCHMARK(BM_GrepAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KbQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KbMap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
