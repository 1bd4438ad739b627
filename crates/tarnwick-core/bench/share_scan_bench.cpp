// The secret scan of one long turn beside `grep -cE` of the rules' prefixes
// over the same text in a file: prose with a key, a token and a private key
// here and there, at 1 MiB and 4 MiB. Goals: at most 2 times grep's time,
// and four times the text costs about four times the time (no quadratic
// pass).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_core/share/scan.hpp>

namespace fs = std::filesystem;
namespace scan = tarnwick_core::share::scan;

namespace {

// The prefixes every rule starts its look from.
constexpr const char* PREFIXES =
    "AKIA|ASIA|ghp_|gho_|ghu_|ghs_|ghr_|github_pat_|sk-ant-|sk-|xoxb-|xoxp-|xoxa-|xoxr-|xoxs-|sk_live_|rk_live_|"
    "sk_test_|[Bb]earer |0x|eyJ|-----BEGIN|[A-Z_]*(KEY|TOKEN|SECRET|PASSWORD)=";

std::string turn_of(std::size_t size) {
  const std::string prose =
      "The build failed again on the second step; I looked at the log and the cache folder was stale, so "
      "I removed it and ran the tests once more. They pass now, apart from the one that needs the network.\n";
  std::string text;
  text.reserve(size + 4096);
  for (int n = 0; text.size() < size; ++n) {
    text += prose;
    if (n % 97 == 0) text += fmt::format("export AWS_KEY=AKIAIOSFODNN7EXAMPL{}\n", n % 10);
    if (n % 131 == 0) text += "token ghp_0123456789abcdefghijABCDEFGHIJ012345 in the url\n";
    if (n % 509 == 0) text += "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n";
  }
  text.resize(size);
  return text;
}

struct Text {
  fs::path dir;
  std::string one, four;
  Text() : one(turn_of(1u << 20)), four(turn_of(4u << 20)) {
    std::string tmpl = (fs::temp_directory_path() / "share-scan-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    std::ofstream(dir / "one.txt") << one;
    std::ofstream(dir / "four.txt") << four;
  }
  ~Text() { fs::remove_all(dir); }
};

const Text& text() {
  static const Text TEXT;
  return TEXT;
}

void grep_anchor(benchmark::State& state, const char* file) {
  platform::process::Command c;
  c.argv = {"grep", "-cE", PREFIXES, (text().dir / file).string()};
  c.timeout = std::chrono::seconds(60);
  for (auto _ : state) benchmark::DoNotOptimize(platform::process::run(c));
}
void BM_GrepAnchor1MiB(benchmark::State& state) { grep_anchor(state, "one.txt"); }
void BM_GrepAnchor4MiB(benchmark::State& state) { grep_anchor(state, "four.txt"); }
BENCHMARK(BM_GrepAnchor1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepAnchor4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void scan_turn(benchmark::State& state, const std::string& turn) {
  for (auto _ : state) {
    auto found = scan::scan_text(turn);
    if (found.empty()) state.SkipWithError("nothing found");
    benchmark::DoNotOptimize(found);
  }
}
void BM_Scan1MiB(benchmark::State& state) { scan_turn(state, text().one); }
void BM_Scan4MiB(benchmark::State& state) { scan_turn(state, text().four); }
BENCHMARK(BM_Scan1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scan4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
