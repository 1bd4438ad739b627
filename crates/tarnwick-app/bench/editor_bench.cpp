// The editor's two speed goals, each beside its anchor run in the same
// program:
// - a 50,000-line file of 1,000,000 bytes from `Editor::open` to the first
//   frame that draws its text and gutter (too large for colours), at most
//   `cat FILE > /dev/null` plus a bare tree-sitter parse of the same bytes;
// - colouring a 262,144-byte Python file, from the job sent to its sections
//   taken by the editor, at most 1.5 times the bare parse plus the highlight
//   query's captures of the same bytes.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <tree_sitter/api.h>

#include <platform/process.hpp>
#include <tarnwick_app/workspace/editor/editor.hpp>
#include <tarnwick_kb/extract/extract.hpp>
#include <tarnwick_kb/extract/query.hpp>
#include <tarnwick_kb/highlight.hpp>

#include "../../../platform/tests/support/imgui_headless.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

// Python source lines of varied shape, repeated to the wanted size.
std::string python_text(std::size_t bytes) {
  const char* shapes[] = {
      "def total(items, rate=0.2):\n", "    # the sum of the prices, with the tax\n",
      "    return sum(i.price for i in items) * (1 + rate)\n", "class Cart:\n",
      "    name = 'cart'  # a label\n", "    count = 42\n", "x = Cart()\n", "print(total([x], 0.1))\n"};
  std::string out;
  out.reserve(bytes + 64);
  std::size_t n = 0;
  while (out.size() < bytes) out += shapes[n++ % 8];
  out.resize(bytes);
  if (out.back() != '\n') out.back() = '\n';
  return out;
}

struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "editor-bench-XXXXXX").string();
    path = fs::canonical(mkdtemp(tmpl.data()));
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// 1,000,000 bytes in 50,000 lines: every line 20 bytes.
std::string large_text() {
  std::string out;
  out.reserve(1'000'000);
  for (int i = 0; i < 50'000; ++i) {
    std::string line = "x" + std::to_string(i) + " = " + std::to_string(i % 97);
    line.resize(19, ' ');
    out += line + "\n";
  }
  return out;
}

void parse(const std::string& text) {
  TSParser* p = ts_parser_new();
  ts_parser_set_language(p, tarnwick_kb::extract::grammar(tarnwick_kb::model::Lang::Python));
  TSTree* t = ts_parser_parse_string(p, nullptr, text.data(), std::uint32_t(text.size()));
  benchmark::DoNotOptimize(t);
  ts_tree_delete(t);
  ts_parser_delete(p);
}

void BM_OpenLargeToFirstFrame(benchmark::State& state) {
  Folder folder;
  std::ofstream(folder.path / "big.py", std::ios::binary) << large_text();
  tw_test::HeadlessImGui imgui;
  ImGui::GetIO().DisplaySize = ImVec2(1200, 900);
  for (auto _ : state) {
    auto editor = std::make_unique<editor_view::Editor>(editor_view::Editor::open("s1", folder.path, "big.py"));
    while (!editor->buffer()) {
      editor->pump();
      std::this_thread::yield();
    }
    imgui.frame(1.0f / 60, [&] { editor->show(); });
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
}
BENCHMARK(BM_OpenLargeToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnchorCatPlusParse(benchmark::State& state) {
  Folder folder;
  const std::string text = large_text();
  std::ofstream(folder.path / "big.py", std::ios::binary) << text;
  for (auto _ : state) {
    platform::process::Command c;
    c.argv = {"sh", "-c", "cat \"$0\" > /dev/null", (folder.path / "big.py").string()};
    c.timeout = std::chrono::seconds(30);
    auto r = platform::process::run(c);
    benchmark::DoNotOptimize(r);
    parse(text);
  }
}
BENCHMARK(BM_AnchorCatPlusParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each round colours a text the worker has not seen: one byte changes.
void BM_ColourPython262k(benchmark::State& state) {
  std::string text = python_text(262'144);
  auto worker = highlight_worker::spawn(nullptr);
  if (!worker) {
    state.SkipWithError(worker.error().c_str());
    return;
  }
  editor_view::Colors colors{std::move(*worker), std::nullopt, "py", std::nullopt, false};
  const auto theme = highlight_worker::theme_for(13, "mono", true);
  char mark = 'a';
  for (auto _ : state) {
    text[text.size() - 2] = mark = mark == 'z' ? 'a' : char(mark + 1);
    editor_view::text_edit(colors, text, theme);
    while (!colors.latest || colors.latest->text != text) {
      std::this_thread::yield();
      editor_view::text_edit(colors, text, theme);
    }
    benchmark::DoNotOptimize(colors.latest->sections.data());
  }
}
BENCHMARK(BM_ColourPython262k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnchorParsePlusCaptures(benchmark::State& state) {
  const std::string text = python_text(262'144);
  const auto q = tarnwick_kb::extract::query::compile(tarnwick_kb::model::Lang::Python,
                                                      tarnwick_kb::highlight::query_text("py"));
  if (!q.query) {
    state.SkipWithError(q.error.c_str());
    return;
  }
  for (auto _ : state) {
    TSParser* p = ts_parser_new();
    ts_parser_set_language(p, tarnwick_kb::extract::grammar(tarnwick_kb::model::Lang::Python));
    TSTree* t = ts_parser_parse_string(p, nullptr, text.data(), std::uint32_t(text.size()));
    TSQueryCursor* cursor = ts_query_cursor_new();
    ts_query_cursor_exec(cursor, q.query, ts_tree_root_node(t));
    TSQueryMatch match;
    std::size_t captures = 0;
    while (ts_query_cursor_next_match(cursor, &match)) captures += match.capture_count;
    benchmark::DoNotOptimize(captures);
    ts_query_cursor_delete(cursor);
    ts_tree_delete(t);
    ts_parser_delete(p);
  }
}
BENCHMARK(BM_AnchorParsePlusCaptures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
