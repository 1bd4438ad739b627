// The explorer's filter on a tree of 100,000 files in 1,000 folders (not a
// repository, warm cache): the walk of the index plus the first filter for
// a query that keeps 1% of the paths, beside `find DIR | wc -l` on the same
// tree. Goals: walk plus filter at most 3 times find's time; the filter
// alone over the held index at most 1 times.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_core/explorer/file_tree.hpp>

namespace fs = std::filesystem;
using namespace tarnwick_core;

namespace {

// 1,000 folders of 100 files; one file name in a hundred holds "needle".
struct Tree {
  fs::path root;
  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "file-tree-bench-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    for (int d = 0; d < 1000; ++d) {
      const fs::path dir = root / fmt::format("pkg{:02}", d / 50) / fmt::format("mod{:04}", d);
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        const std::string name = f == 7 ? fmt::format("needle{:02}.rs", d % 100) : fmt::format("file{:03}.rs", f);
        ::close(::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      }
    }
  }
  ~Tree() { fs::remove_all(root); }
};

const Tree& tree() {
  static const Tree TREE;
  return TREE;
}

void BM_FindAnchor(benchmark::State& state) {
  platform::process::Command c;
  c.argv = {"sh", "-c", "find \"$0\" | wc -l", tree().root.string()};
  c.timeout = std::chrono::seconds(120);
  for (auto _ : state) benchmark::DoNotOptimize(platform::process::run(c));
}
BENCHMARK(BM_FindAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WalkAndFilter(benchmark::State& state) {
  auto root = files::Root::open(tree().root);
  for (auto _ : state) {
    auto index = file_tree::walk_index(*root);
    auto rows = file_tree::filter_rows(index->paths, "needle", false, explorer_state::SortMode::Name);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_WalkAndFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterOnly(benchmark::State& state) {
  auto root = files::Root::open(tree().root);
  const auto index = file_tree::walk_index(*root);
  for (auto _ : state) {
    auto rows = file_tree::filter_rows(index->paths, "needle", false, explorer_state::SortMode::Name);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_FilterOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
