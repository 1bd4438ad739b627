// Reading a conversation title out of a long Claude Code transcript: the
// title poller does this for every watched session, so the reader must skip
// the bulk of the file cheaply (goal: 500 MB/s or more on 100 MB).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include <tarnwick_core/agent/title.hpp>

namespace fs = std::filesystem;

namespace {

// A transcript of about `bytes` bytes: user and assistant turns with tool
// calls, code and some non-ASCII text, and a few title records spread out.
struct Transcript {
  fs::path dir;
  fs::path file;
  size_t size = 0;

  explicit Transcript(size_t bytes) {
    std::string tmpl = (fs::temp_directory_path() / "titles-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    file = dir / "0b6f2d1c-52a4-4d8e-a3f7-2c9e5b1d7a44.jsonl";
    std::ofstream out(file, std::ios::binary);
    const std::string code =
        "fn main() {\\n    let total: u64 = items.iter().map(|i| i.price * i.qty).sum();\\n"
        "    println!(\\\"total = {}\\\", total);\\n}\\n";
    for (size_t n = 0; size < bytes; ++n) {
      std::string line;
      switch (n % 4) {
        case 0:
          line = fmt::format(
              "{{\"parentUuid\":\"6a1f0c2e-1b7d-4e52-9d1a-{:012x}\",\"type\":\"user\",\"message\":{{\"role\":"
              "\"user\",\"content\":\"Añade la validación del carrito y revisa el título del pedido — "
              "gracias. Step {}\"}},\"timestamp\":\"2025-03-04T09:08:07.065Z\",\"cwd\":\"/home/dev/shop\"}}",
              n, n);
          break;
        case 1:
          line = fmt::format(
              "{{\"type\":\"assistant\",\"message\":{{\"role\":\"assistant\",\"content\":[{{\"type\":\"text\","
              "\"text\":\"{}{}\"}}],\"usage\":{{\"input_tokens\":{},\"output_tokens\":{}}}}}}}",
              code, code, 1000 + n, 200 + n % 97);
          break;
        case 2:
          line = fmt::format(
              "{{\"type\":\"assistant\",\"message\":{{\"content\":[{{\"type\":\"tool_use\",\"id\":\"toolu_{:020}\","
              "\"name\":\"Bash\",\"input\":{{\"command\":\"cargo test --workspace -- --nocapture\","
              "\"description\":\"Run the tests\"}}}}]}}}}",
              n);
          break;
        default:
          line = fmt::format(
              "{{\"type\":\"user\",\"toolUseResult\":{{\"stdout\":\"running 42 tests\\ntest cart::total ... ok\\n"
              "test result: ok. 42 passed; 0 failed\",\"stderr\":\"\"}},\"n\":{}}}",
              n);
      }
      if (n % 20000 == 7) line = fmt::format("{{\"type\":\"ai-title\",\"aiTitle\":\"Cart validation {}\"}}", n);
      line.push_back('\n');
      out << line;
      size += line.size();
    }
  }
  ~Transcript() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Transcript& hundred_mb() {
  static Transcript t(100u << 20);
  return t;
}

void BM_ReadClaudeTitle100MB(benchmark::State& state) {
  const Transcript& t = hundred_mb();
  for (auto _ : state) {
    auto title = tarnwick_core::title::read_transcript_title(t.file);
    if (!title || !*title) state.SkipWithError("no title found");
    benchmark::DoNotOptimize(title);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size));
}
BENCHMARK(BM_ReadClaudeTitle100MB)->Unit(benchmark::kMillisecond);

void BM_CleanTitle(benchmark::State& state) {
  const std::string raw = "  Fix\tthe flaky\nlogin   test in the checkout flow — and make sure it stays green ";
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick_core::title::clean_title(raw));
}
BENCHMARK(BM_CleanTitle);

}  // namespace
