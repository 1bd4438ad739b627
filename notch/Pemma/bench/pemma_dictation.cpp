// Dictation's per-buffer and per-dictation work: the level bands of one
// 1024-sample microphone buffer (on the audio thread, for every buffer), and
// the text preparation of one dictation with a long vocabulary (one regular
// expression compiled per entry, every dictation), and the history file's
// rewrite at thousands of entries.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <OlvaneKit/Flow/FlowAudioBands.hpp>
#include <OlvaneKit/Flow/FlowRecords.hpp>
#include <OlvaneKit/Flow/FlowText.hpp>

namespace {

using namespace pemma;

void BM_BandsPerBuffer(benchmark::State& state) {
  FlowAudioBands bands;
  std::vector<short> buffer(1024);
  for (std::size_t n = 0; n < buffer.size(); ++n) buffer[n] = short(8000 * std::sin(double(n) * 0.37));
  for (auto _ : state) {
    bands.consume(buffer.data(), buffer.size(), 16000);
    benchmark::DoNotOptimize(bands.levels());
  }
}
BENCHMARK(BM_BandsPerBuffer);

void BM_PrepareWithVocabulary(benchmark::State& state) {
  std::vector<std::string> words;
  for (int i = 0; i < state.range(0); ++i) words.push_back("Word" + std::to_string(i) + "-Name");
  std::vector<FlowReplacement> replacements{{Uuid::random(), "gonna", "going to"}, {Uuid::random(), "wanna", "want to"}};
  std::vector<FlowSnippet> snippets{{Uuid::random(), "my address", "12 Main Street"}};
  const std::string text =
      "so I'm gonna send the build to word12 name and my address today, then we wanna check the logs on word150 name";
  for (auto _ : state) benchmark::DoNotOptimize(FlowText::prepare(text, words, replacements, snippets));
}
BENCHMARK(BM_PrepareWithVocabulary)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_HistoryRewrite(benchmark::State& state) {
  std::vector<FlowEntry> history(static_cast<std::size_t>(state.range(0)));
  for (auto& e : history) {
    e.date = std::chrono::system_clock::now();
    e.text = "We should ship the build to staging before lunch and tell the team.";
    e.words = 13;
    e.seconds = 4.2;
  }
  for (auto _ : state) benchmark::DoNotOptimize(FlowFiles::encode(history));
}
BENCHMARK(BM_HistoryRewrite)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
