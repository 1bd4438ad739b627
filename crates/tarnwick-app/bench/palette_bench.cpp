// The command palette and the sidebar's grouping on a long state: 1,000
// projects and 5,000 sessions (about 5,030 palette entries).
//
// Goals: filtering and ranking every entry for one keystroke at most 3 x a
// bare lower-cased substring search over the same labels; opening (gathering
// and folding the entries) at most 4 x formatting those labels alone. The
// sidebar's index: a frame without a store change only compares what the
// grouping reads (BM_SidebarIndexUnchanged) instead of regrouping
// (BM_SidebarIndexBuild).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <tarnwick_app/workspace/palette.hpp>
#include <tarnwick_app/workspace/sidebar/index.hpp>
#include <tarnwick_core/store/store.hpp>

#include <platform/text.hpp>

namespace {

constexpr int PROJECTS = 1000;
constexpr int SESSIONS = 5000;
const char* const QUERIES[] = {"s", "se", "ses", "sess", "p", "pr", "proj", "go 42", "z"};

// The palette's sources over texts the record owns (the sources borrow them).
struct LongSources {
  std::vector<std::string> ids, projects, names;
  tarnwick::palette::Sources sources;

  LongSources() {
    for (int i = 0; i < SESSIONS; ++i) {
      ids.push_back(fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i));
      projects.push_back(fmt::format("project-{}", i % PROJECTS));
      names.push_back(fmt::format("Session {} of the bench", i));
    }
    for (int i = 0; i < SESSIONS; ++i) sources.sessions.push_back({ids[i], projects[i], names[i]});
  }
  LongSources(const LongSources&) = delete;
  LongSources& operator=(const LongSources&) = delete;
};

tarnwick_core::store::Store long_store() {
  tarnwick_core::store::Store store;
  for (int p = 0; p < PROJECTS; ++p) {
    tarnwick_core::model::Project project;
    project.id = fmt::format("{:08x}-1111-4111-8111-{:012x}", p, p);
    project.name = fmt::format("project-{}", p);
    store.state.projects.push_back(project);
  }
  for (int i = 0; i < SESSIONS; ++i) {
    tarnwick_core::model::Session s;
    s.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", 0x10000000 + i, i);
    s.project_id = store.state.projects[std::size_t(i % PROJECTS)].id;
    s.name = fmt::format("Session {} of the bench", i);
    s.updated_at = "2025-01-31T12:00:00.000000000Z";
    store.state.sessions.push_back(s);
  }
  return store;
}

void BM_PaletteKeystroke(benchmark::State& state) {
  tarnwick::palette::Palette palette;
  const LongSources long_sources;
  palette.entries = tarnwick::palette::entries(long_sources.sources);
  state.counters["entries"] = double(palette.entries.size());
  std::size_t q = 0;
  for (auto _ : state) {
    palette.query = QUERIES[q++ % std::size(QUERIES)];
    benchmark::DoNotOptimize(palette.rows());
  }
}
BENCHMARK(BM_PaletteKeystroke)->Unit(benchmark::kMicrosecond);

void BM_BareSubstringSearch(benchmark::State& state) {
  std::vector<std::string> labels;
  const LongSources long_sources;
  for (const auto& e : tarnwick::palette::entries(long_sources.sources)) labels.push_back(e.label);
  std::size_t q = 0;
  for (auto _ : state) {
    const std::string query = platform::text::ascii_lower(QUERIES[q++ % std::size(QUERIES)]);
    std::vector<const std::string*> hits;
    for (const std::string& label : labels) {
      if (platform::text::ascii_lower(label).find(query) != std::string::npos) hits.push_back(&label);
    }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_BareSubstringSearch)->Unit(benchmark::kMicrosecond);

void BM_PaletteOpen(benchmark::State& state) {
  const LongSources long_sources;
  const tarnwick::palette::Sources& sources = long_sources.sources;
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick::palette::entries(sources));
}
BENCHMARK(BM_PaletteOpen)->Unit(benchmark::kMicrosecond);

void BM_BareLabelFormatting(benchmark::State& state) {
  const LongSources long_sources;
  const tarnwick::palette::Sources& sources = long_sources.sources;
  for (auto _ : state) {
    std::vector<std::string> labels;
    labels.reserve(sources.sessions.size());
    for (const auto& s : sources.sessions) labels.push_back(fmt::format("Go to: {} / {}", s.project, s.name));
    benchmark::DoNotOptimize(labels);
  }
}
BENCHMARK(BM_BareLabelFormatting)->Unit(benchmark::kMicrosecond);

void BM_SidebarIndexUnchanged(benchmark::State& state) {
  const tarnwick_core::store::Store store = long_store();
  tarnwick::sidebar::IndexCache cache;
  cache.get(store);
  for (auto _ : state) benchmark::DoNotOptimize(&cache.get(store));
  state.counters["builds"] = double(cache.builds());
}
BENCHMARK(BM_SidebarIndexUnchanged)->Unit(benchmark::kMicrosecond);

void BM_SidebarIndexBuild(benchmark::State& state) {
  const tarnwick_core::store::Store store = long_store();
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick::sidebar::build_index(store));
}
BENCHMARK(BM_SidebarIndexBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
