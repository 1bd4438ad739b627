// The session-search index over generated Claude Code transcripts (1,000
// files of 60 turns, about 78 MB; TW_BENCH_TRANSCRIPTS scales it): a rare
// phrase and a phrase of common words (short ones, and one with a longer
// word) beside `grep -rF` over the same files,
// refreshes with nothing changed and after one transcript grew, a full build,
// and bare FTS5 inserts of the same texts; reading the transcripts' turns
// alone, with the line scan and with the full JSON reader.
// Words follow Zipf's law over a 4,000-word vocabulary.
// Goals: rare phrase <= 5 ms; common phrase no slower than grep, and so
// `tarnwick kb history` with it, the whole command (see main); refresh
// unchanged <= 15 ms; one grown <= 20 ms; full build <= 2.5 s.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/process.hpp>
#include <tarnwick_core/conversations/handoff.hpp>
#include <tarnwick_core/conversations/session_search.hpp>
#include <tarnwick_core/supervision/turn_scan.hpp>

namespace fs = std::filesystem;
using namespace tarnwick_core;

namespace {

// The project whose history a kept corpus is (see main).
constexpr const char* CORPUS_PROJECT = "00000000-0000-4000-8000-000000000000";

constexpr const char* COMMON[] = {"the",   "file",   "test",  "build",  "error",  "function", "value", "change",
                                  "add",   "page",   "button", "server", "config", "update",   "fix",   "check",
                                  "import", "return", "module", "branch", "commit", "review",   "style", "layout"};

// A vocabulary of 4,000 words drawn with Zipf's law (word i with weight
// 1/(i+1)), the common ones first, as prose and code are.
struct Vocabulary {
  std::vector<std::string> words;
  std::discrete_distribution<std::size_t> pick;
  Vocabulary() {
    const char* syllables[] = {"ka", "lo", "mi", "ren", "tu", "sa", "vel", "do", "qui", "ber", "no", "zan", "pe", "gor"};
    for (const char* w : COMMON) words.push_back(w);
    for (std::size_t i = 0; words.size() < 4000; ++i)
      words.push_back(std::string(syllables[i % 14]) + syllables[(i / 14) % 14] + syllables[(i / 196) % 14]);
    std::vector<double> weights;
    for (std::size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / double(i + 1));
    pick = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }
};

// The corpus, made once per process in a temporary folder.
struct Corpus {
  fs::path dir;
  fs::path kb;
  std::vector<session_search::Transcript> list;
  std::size_t bytes = 0;

  bool kept = false;  ///< made for a command to search: left in place
  /// In a temporary folder, or in `at` (kept).
  explicit Corpus(const fs::path& at = {}) {
    std::size_t count = 1000;
    if (const char* n = std::getenv("TW_BENCH_TRANSCRIPTS")) count = std::strtoul(n, nullptr, 10);
    if (at.empty()) {
      std::string tmpl = (fs::temp_directory_path() / "search-bench-XXXXXX").string();
      dir = mkdtemp(tmpl.data());
      kb = dir / "kb";
    } else {
      dir = at;
      kept = true;
      // Where `tarnwick kb history` looks with TARNWICK_HOME at DIR/state.
      kb = dir / "state" / "kb" / CORPUS_PROJECT;
    }
    fs::create_directories(kb);
    std::mt19937 rng(7);
    Vocabulary vocabulary;
    for (std::size_t t = 0; t < count; ++t) {
      std::string id = fmt::format("{:08x}-1111-4222-8333-{:012x}", t, t);
      fs::path file = dir / "projects" / "-home-ana-app" / (id + ".jsonl");
      fs::create_directories(file.parent_path());
      std::ofstream out(file, std::ios::binary);
      for (int k = 0; k < 60; ++k) {
        std::string text;
        for (int w = 0; w < 190; ++w) {
          text += vocabulary.words[vocabulary.pick(rng)];
          text += ' ';
        }
        if (t == count / 2 && k == 30) text += "zebra quokka marmalade ";
        std::string line =
            k % 2 == 0 ? fmt::format(R"({{"type":"user","message":{{"role":"user","content":"{}"}},"uuid":"u{}"}})", text, k)
                       : fmt::format(R"({{"type":"assistant","message":{{"role":"assistant","model":"m","content":[{{"type":"text","text":"{}"}}]}},"uuid":"u{}"}})",
                                     text, k);
        out << line << '\n';
        bytes += line.size() + 1;
      }
      list.push_back({id, file, model::Agent::ClaudeCode});
    }
  }
  ~Corpus() {
    if (!kept) fs::remove_all(dir);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

// An index that holds the whole corpus.
session_search::SessionIndex& built() {
  static session_search::SessionIndex index = [] {
    auto opened = session_search::SessionIndex::open(corpus().kb);
    (void)opened->update(corpus().list);
    return std::move(*opened);
  }();
  return index;
}

void BM_SearchRarePhrase(benchmark::State& state) {
  auto& index = built();
  for (auto _ : state) benchmark::DoNotOptimize(index.search("quokka marmalade", 10));
}
BENCHMARK(BM_SearchRarePhrase)->Unit(benchmark::kMillisecond);

void BM_SearchCommonPhrase(benchmark::State& state) {
  auto& index = built();
  for (auto _ : state) benchmark::DoNotOptimize(index.search("the file", 10));
}
BENCHMARK(BM_SearchCommonPhrase)->Unit(benchmark::kMillisecond);

// Common words, one of them longer than the word pairs keep: searched by
// the words' positions.
void BM_SearchCommonPhraseLongWord(benchmark::State& state) {
  auto& index = built();
  for (auto _ : state) benchmark::DoNotOptimize(index.search("the function", 10));
}
BENCHMARK(BM_SearchCommonPhraseLongWord)->Unit(benchmark::kMillisecond);

void grep_for(benchmark::State& state, const char* phrase) {
  corpus();
  platform::process::Command c;
  c.argv = {"grep", "-rF", "-l", phrase, (corpus().dir / "projects").string()};
  for (auto _ : state) benchmark::DoNotOptimize(platform::process::run(c));
}
void BM_GrepRarePhrase(benchmark::State& state) { grep_for(state, "quokka marmalade"); }
BENCHMARK(BM_GrepRarePhrase)->Unit(benchmark::kMillisecond);
void BM_GrepCommonPhrase(benchmark::State& state) { grep_for(state, "the file"); }
BENCHMARK(BM_GrepCommonPhrase)->Unit(benchmark::kMillisecond);

void BM_RefreshUnchanged(benchmark::State& state) {
  auto& index = built();
  for (auto _ : state) benchmark::DoNotOptimize(index.update(corpus().list));
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMillisecond);

void BM_RefreshOneGrown(benchmark::State& state) {
  auto& index = built();
  const fs::path& file = corpus().list.front().path;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::app) << R"({"type":"user","message":{"role":"user","content":"one more turn"}})" << '\n';
    state.ResumeTiming();
    benchmark::DoNotOptimize(index.update(corpus().list));
  }
}
BENCHMARK(BM_RefreshOneGrown)->Unit(benchmark::kMillisecond);

// The same with a Codex rollout of 60 turns among the transcripts.
void BM_RefreshOneGrownRollout(benchmark::State& state) {
  auto& index = built();
  static const std::vector<session_search::Transcript> list = [] {
    auto all = corpus().list;
    const fs::path file = corpus().dir / "sessions" / "2026" / "12" / "01" / "rollout-2026-12-01T10-00-00-r1.jsonl";
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << R"({"type":"session_meta","payload":{"id":"r1","cwd":"/home/ana/app"}})" << '\n';
    for (int k = 0; k < 60; ++k)
      out << fmt::format(R"({{"type":"event_msg","payload":{{"type":"{}","message":"turn {} of the rollout"}}}})",
                         k % 2 ? "agent_message" : "user_message", k)
          << '\n';
    all.push_back({"r1", file, model::Agent::Codex});
    return all;
  }();
  (void)index.update(list);
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(list.back().path, std::ios::app)
        << R"({"type":"event_msg","payload":{"type":"user_message","message":"one more turn"}})" << '\n';
    state.ResumeTiming();
    benchmark::DoNotOptimize(index.update(list));
  }
}
BENCHMARK(BM_RefreshOneGrownRollout)->Unit(benchmark::kMillisecond);

void BM_FullBuild(benchmark::State& state) {
  corpus();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path kb = corpus().dir / "kb-full";
    fs::remove_all(kb);
    fs::create_directories(kb);
    state.ResumeTiming();
    auto index = session_search::SessionIndex::open(kb);
    benchmark::DoNotOptimize(index->update(corpus().list));
  }
  state.counters["MB"] = double(corpus().bytes) / 1e6;
  state.counters["indexMB"] = double(fs::file_size(corpus().dir / "kb-full" / "session_search.sqlite3")) / 1e6;
}
BENCHMARK(BM_FullBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same texts straight into a bare FTS5 table: what the build costs
// beyond reading the transcripts and keeping the bookkeeping rows.
void BM_BareFts5Inserts(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const auto& t : corpus().list) {
    auto turns = handoff::claude_turns(t.path);
    for (auto& turn : *turns) texts.push_back(std::move(turn.text));
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::path file = corpus().dir / "bare.sqlite3";
    fs::remove(file);
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(text); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t (text) VALUES (?1)", -1, &insert, nullptr);
    for (const auto& text : texts) {
      sqlite3_bind_text(insert, 1, text.data(), int(text.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  state.counters["turns"] = double(texts.size());
}
BENCHMARK(BM_BareFts5Inserts)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading alone: every transcript's bytes (in memory) into turns, on one
// thread, by the reader an update uses and by the full JSON reader.
struct Texts {
  std::vector<std::string> files;
  Texts() {
    for (const auto& t : corpus().list) files.push_back(*handoff::read_from(t.path, 0));
  }
};

const Texts& texts() {
  static Texts t;
  return t;
}

void BM_ReadTurns(benchmark::State& state) {
  const auto& all = texts();
  for (auto _ : state)
    for (const auto& file : all.files)
      benchmark::DoNotOptimize(turn_scan::read(turn_scan::Format::Claude, file, "t.jsonl"));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(corpus().bytes));
}
BENCHMARK(BM_ReadTurns)->Unit(benchmark::kMillisecond);

void BM_ReadTurnsFullJson(benchmark::State& state) {
  const auto& all = texts();
  for (auto _ : state)
    for (const auto& file : all.files) {
      auto values = handoff::parse_lines(file, "t.jsonl");
      std::vector<handoff::Turn> turns;
      for (const auto& v : *values)
        if (auto turn = handoff::claude_turn(v)) turns.push_back(std::move(*turn));
      benchmark::DoNotOptimize(turns);
    }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(corpus().bytes));
}
BENCHMARK(BM_ReadTurnsFullJson)->Unit(benchmark::kMillisecond);

}  // namespace

// With "--make-corpus DIR" the program only writes the corpus to DIR and
// indexes it where the command an agent runs reads it, for timing the two
// from outside, one process each:
//   TARNWICK_HOME=DIR/state tarnwick kb history 00000000-0000-4000-8000-000000000000 "the file"
//   grep -rF -l "the file" DIR/projects
int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--make-corpus") {
    Corpus made{fs::path(argv[2])};
    auto index = session_search::SessionIndex::open(made.kb);
    if (!index) return 1;
    return index->update(made.list) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
