// A reviewer's report of about 1 MiB (2,000 findings): reading its file and
// parsing it with `parse_report`, beside counting its finding headings with
// `grep -cE '^### H[0-9]+ \[(Important|Nit)\]'` over the same file. Goal:
// the parse at most 2 times grep's time. The frame loop parses a file once
// per new scan, never per frame.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_core/debate/parse.hpp>

namespace fs = std::filesystem;

namespace {

struct ReportFile {
  fs::path dir;
  fs::path path;
  ReportFile() {
    std::string tmpl = (fs::temp_directory_path() / "debate-parse-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    path = dir / "r1-codex.md";
    std::string text = "Review of the cache plan.\n\n";
    for (int n = 1; n <= 2000; ++n) {
      text += fmt::format(
          "### H{} [{}] The cache entry {} is read after it expired\n"
          "- Plan: step {} of the section on invalidation and the eviction order\n"
          "- Evidencia: src/cache/store.rs:{}\n"
          "- Problema: the entry is served after its time to live because the clock is read once per batch of requests, "
          "so a slow batch serves data that expired up to a whole batch ago, and the test suite never sees it\n"
          "- Corrección propuesta: read the clock per request and drop the entry before serving it, with a test that "
          "holds a batch open past the time to live\n\n",
          n, n % 3 == 0 ? "Nit" : "Important", n, n % 40, 100 + n);
    }
    text += "<!-- fin -->\n";
    std::ofstream(path, std::ios::binary) << text;
  }
  ~ReportFile() { fs::remove_all(dir); }
};

const ReportFile& report() {
  static const ReportFile FILE;
  return FILE;
}

void BM_GrepAnchor(benchmark::State& state) {
  platform::process::Command c;
  c.argv = {"grep", "-cE", "^### H[0-9]+ \\[(Important|Nit)\\]", report().path.string()};
  c.timeout = std::chrono::seconds(60);
  for (auto _ : state) benchmark::DoNotOptimize(platform::process::run(c));
  state.counters["bytes"] = static_cast<double>(fs::file_size(report().path));
}
BENCHMARK(BM_GrepAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAndParseReport(benchmark::State& state) {
  std::size_t findings = 0;
  for (auto _ : state) {
    std::ifstream in(report().path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    auto parsed = tarnwick_core::debate::parse_report(text);
    findings = parsed && parsed->is_finished() ? parsed->value->findings.size() : 0;
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_ReadAndParseReport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
