// The weekly recap's figures over a full store (twelve weeks of 20 000
// turns, several agents at once), beside a bare pass over the same turns
// that picks the week's intervals, sorts and merges them and nothing else:
// the summary should cost at most twice the bare pass.

#include <OlvaneKit/Recap/RecapStore.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

using namespace pemma;

const Instant now = instantFromUnix(1'800'000'000);

RecapStore fullStore() {
  RecapStore store;
  std::mt19937 random(7);
  const char* pills[] = {"integration_claude", "agent_codex", "agent_codex#2", "agent_cursor", "agent_gemini"};
  const char* projects[] = {"app", "web", "", "api", "tools", "docs"};
  constexpr int turns = 20'000;
  const double span = 84.0 * 86400;
  std::vector<RecapTurn> made;
  for (int i = 0; i < turns; ++i) {
    const double start = span * i / turns + std::uniform_real_distribution<double>(0, 600)(random);
    const double length = std::uniform_real_distribution<double>(20, 3600)(random);
    made.push_back({pills[random() % 5], projects[random() % 6], now - secondsOf(span - start),
                    now - secondsOf(span - start - length), int(random() % 9), int(random() % 300), int(random() % 80),
                    int(random() % 12), int(random() % 3)});
  }
  // The store keeps its turns in start order.
  std::sort(made.begin(), made.end(), [](const RecapTurn& a, const RecapTurn& b) { return a.start < b.start; });
  store.turns = {made.begin(), made.end()};
  for (int i = 0; i < 2'000; ++i) store.decisions.push_back({"agent_codex", made[i * 10].start, i % 4 ? "allow" : "deny"});
  return store;
}

void WeeklySummary(benchmark::State& state) {
  const RecapStore store = fullStore();
  for (auto _ : state) benchmark::DoNotOptimize(store.weeklySummary(std::nullopt, now));
}
BENCHMARK(WeeklySummary)->Unit(benchmark::kMicrosecond);

void BareSortAndMerge(benchmark::State& state) {
  const RecapStore store = fullStore();
  const Instant start = Recap::lastCompletedWeekStart(now), end = Recap::weekAfter(start);
  for (auto _ : state) {
    std::vector<std::pair<Instant, Instant>> week;
    for (const RecapTurn& t : store.turns)
      if (t.start >= start && t.start < end) week.emplace_back(t.start, t.end);
    std::sort(week.begin(), week.end());
    Instant::duration total{};
    Instant a = week.empty() ? Instant{} : week[0].first, b = a;
    for (const auto& [s, e] : week) {
      if (s > b) {
        total += b - a;
        a = s;
      }
      b = std::max(b, e);
    }
    total += b - a;
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BareSortAndMerge)->Unit(benchmark::kMicrosecond);

}  // namespace
