// The spoken file search: FileLookup over 20,000 files in four user folders
// (one level of subfolders, the cache warm) for two words, beside `find`
// with the same depth and two -iname tests over the same folders.

#include <OlvaneKit/Voice/LocalLookups.hpp>

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <platform/process.hpp>

namespace {

namespace fs = std::filesystem;

// Builds the tree on the first call and hands the same one to both benchmarks: 4 folders of 50
// subfolders of 100 files. The list is empty if the temporary directory can't be made.
const std::vector<fs::path>& folders() {
  static const std::vector<fs::path> made = [] {
    std::string root = (fs::temp_directory_path() / "pemma-bench-files-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) return std::vector<fs::path>{};
    std::vector<fs::path> out;
    for (const char* name : {"Downloads", "Desktop", "Documents", "Pictures"}) {
      const fs::path folder = fs::path(root) / name;
      for (int d = 0; d < 50; ++d) {
        const fs::path sub = folder / ("dossier " + std::to_string(d));
        fs::create_directories(sub);
        for (int f = 0; f < 100; ++f) {
          // One file per top folder holds both words, so four in all; "note 2024.txt" (d = 20, f =
          // 24) holds only the second.
          const std::string file = (f == 42 && d == 7) ? "Rapport annuel 2024.pdf" : "note " + std::to_string(d * 100 + f) + ".txt";
          std::ofstream(sub / file) << "x";
        }
      }
      out.push_back(folder);
    }
    // The exit handler must be a lambda without captures, so the path lives in a static; made
    // before the handler is registered, it is destroyed only after the handler has run.
    static const std::string keep = root;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(keep, ec);
    });
    return out;
  }();
  return made;
}

void BM_FileLookup(benchmark::State& state) {
  const auto& f = folders();
  (void)pemma::FileLookup::findIn("rapport 2024", f);  // warm
  for (auto _ : state) benchmark::DoNotOptimize(pemma::FileLookup::findIn("rapport 2024", f));
}
BENCHMARK(BM_FileLookup)->Unit(benchmark::kMillisecond);

void BM_FindBeside(benchmark::State& state) {
  std::vector<std::string> argv{"find"};
  for (const auto& p : folders()) argv.push_back(p.string());
  // The tests join with an implicit "and"; depth 2 reaches the files, as each starting folder is
  // depth 0 and its subfolders depth 1.
  for (const char* a : {"-maxdepth", "2", "-type", "f", "-iname", "*rapport*", "-iname", "*2024*"}) argv.push_back(a);
  for (auto _ : state) benchmark::DoNotOptimize(platform::process::run({.argv = argv}));
}
BENCHMARK(BM_FindBeside)->Unit(benchmark::kMillisecond);

}  // namespace
