// Speed of the document viewer, each beside its anchor in the same program.
//
// - BM_PdfToFirstFrame: a 200-page PDF with a text layer, from opening the
//   viewer to the first frame that draws its converted text (headless
//   frames: the load job, the conversion, the Markdown laid out and drawn).
// - BM_PdftoppmFirstPage: `pdftoppm -f 1 -l 1 -png -scale-to-x 800
//   -scale-to-y -1` of the same file, the picture of its first page.
//   Goal: BM_PdfToFirstFrame at most 1 x BM_PdftoppmFirstPage.
// - BM_FirstDiagram: the first Mermaid diagram of a document, from the
//   loader's `load` to its picture: it starts the renderer (node with
//   chromium), renders and rasterises. Run once, before the others.
// - BM_LaterDiagram: each later diagram (another source every time) from
//   `load` to its picture on the kept renderer page.
//   Goal: BM_LaterDiagram at most 0.1 x BM_FirstDiagram.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "imgui_headless.hpp"
#include "pdf_fixture.hpp"
#include <platform/process.hpp>
#include <tarnwick_app/viewer/doc_markdown.hpp>
#include <tarnwick_app/viewer/doc_view.hpp>
#include <tarnwick_app/viewer/mermaid_loader.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

// A folder of its own with the 200-page PDF, removed at exit.
struct Fixture {
  fs::path folder;
  fs::path pdf;
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tw-viewer-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    std::vector<std::optional<std::string>> pages;
    for (int p = 1; p <= 200; ++p) {
      std::string text;
      // 30 lines a page: about 420 KB of Markdown, within the viewer's 512 KiB.
      for (int line = 1; line <= 30; ++line)
        text += fmt::format("{}Page {} line {}: the quarterly report lists the figures of each team", line > 1 ? "\n" : "",
                            p, line);
      pages.push_back(text);
    }
    pdf = folder / "report.pdf";
    std::ofstream(pdf, std::ios::binary) << tw_test::pdf(pages);
  }
  ~Fixture() { fs::remove_all(folder); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PdfToFirstFrame(benchmark::State& state) {
  const fs::path pdf = fixture().pdf;
  tw_test::HeadlessImGui ui;
  for (auto _ : state) {
    plan_view::MarkdownCache cache;
    doc_view::DocViewer viewer("s", pdf, tarnwick_core::doc::Kind::Document);
    bool drawn = false;
    for (long spins = 0; !drawn && !std::holds_alternative<doc_view::Failed>(viewer.state) && spins < 1'000'000; ++spins) {
      ui.frame(1.0f / 60, [&] {
        viewer.tick(Clock::now());
        viewer.show(cache);
        drawn = std::holds_alternative<doc_view::Loaded>(viewer.state) && cache.drawn() > 0;
      });
      if (!drawn) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (const auto* failed = std::get_if<doc_view::Failed>(&viewer.state)) state.SkipWithError(failed->message.c_str());
    else if (!drawn) state.SkipWithError("the PDF was not drawn");
  }
}
BENCHMARK(BM_PdfToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_PdftoppmFirstPage(benchmark::State& state) {
  const fs::path pdf = fixture().pdf;
  const fs::path out = fixture().folder / "first";
  for (auto _ : state) {
    platform::process::Command c;
    c.argv = {"pdftoppm", "-f", "1", "-l", "1", "-png", "-scale-to-x", "800", "-scale-to-y", "-1", pdf.string(), out.string()};
    c.timeout = std::chrono::seconds(60);
    auto run = platform::process::run(c);
    if (!run || !run->ok()) state.SkipWithError("pdftoppm did not run");
  }
}
BENCHMARK(BM_PdftoppmFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A flowchart of its own for each number, so no picture is reused.
std::string diagram(int n) {
  return fmt::format("flowchart LR\n  A{0}[Read plan {0}] --> B{0}(Check the steps)\n  B{0} --> C{0}{{Done {0}?}}\n", n);
}

// From `load` to a picture (or a failure, which stops the benchmark).
double draw_once(mermaid_loader::MermaidLoader& loader, int n) {
  const std::string source = diagram(n);
  const std::string uri = doc_markdown::diagram_uri(source, false);
  loader.register_diagrams({{uri, source}});
  const auto start = Clock::now();
  pictures::Answer answer = loader.load(uri);
  while (std::holds_alternative<pictures::Pending>(answer)) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    answer = loader.load(uri);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return std::holds_alternative<pictures::Ready>(answer) ? seconds : -1;
}

mermaid_loader::MermaidLoader& loader() {
  static mermaid_loader::MermaidLoader one;
  return one;
}

int next_diagram = 0;

void BM_FirstDiagram(benchmark::State& state) {
  if (!mermaid_loader::renderer_script()) {
    state.SkipWithError("the Mermaid renderer is not installed (scripts/mermaid_renderer)");
    return;
  }
  for (auto _ : state) {
    const double s = draw_once(loader(), ++next_diagram);
    if (s < 0) state.SkipWithError("the diagram was not drawn");
    state.SetIterationTime(std::max(s, 0.0));
  }
}
BENCHMARK(BM_FirstDiagram)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_LaterDiagram(benchmark::State& state) {
  if (!mermaid_loader::renderer_script()) {
    state.SkipWithError("the Mermaid renderer is not installed (scripts/mermaid_renderer)");
    return;
  }
  for (auto _ : state) {
    const double s = draw_once(loader(), ++next_diagram);
    if (s < 0) state.SkipWithError("the diagram was not drawn");
    state.SetIterationTime(std::max(s, 0.0));
  }
}
BENCHMARK(BM_LaterDiagram)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

}  // namespace
