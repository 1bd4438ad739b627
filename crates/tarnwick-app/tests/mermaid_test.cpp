// Mermaid blocks in Markdown: the rewrite into picture links (in block
// quotes, list items, after a paragraph, without a closing fence), the note
// under a broken diagram, and the loader against the real renderer.

#include <gtest/gtest.h>

#include "scoped_env.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tarnwick_app/viewer/doc_markdown.hpp>
#include <tarnwick_app/viewer/doc_view.hpp>
#include <tarnwick_app/viewer/mermaid_loader.hpp>

#include "own_threads.hpp"

namespace tarnwick::doc_markdown {
namespace {

const std::function<bool(std::string_view)> all_valid = [](std::string_view) { return true; };
const std::function<bool(std::string_view)> none_valid = [](std::string_view) { return false; };

TEST(Mermaid, BlocksAndTheirRanges) {
  struct Row {
    const char* what;
    std::string text;
    std::string source;
    std::size_t start, end;
  };
  const std::string quoted = "> Quoted\n> ```mermaid\n> graph TD\n> ```\n> after\n";
  const std::vector<Row> rows = {
      {"top level", "```mermaid\ngraph TD\n```\n", "graph TD\n", 0, 24},
      {"in a quote", quoted, "graph TD\n", 11, 39},
      {"in a list item", "- ```mermaid\n  A-->B\n  ```\n", "A-->B\n", 2, 27},
      {"no closing fence", "```mermaid\ngraph TD\nA-->B\n", "graph TD\nA-->B\n", 0, 26},
      {"tilde fence, more words", "~~~mermaid extra\nx\n~~~\n", "x\n", 0, 23},
  };
  for (const Row& r : rows) {
    const auto blocks = mermaid_blocks(r.text);
    ASSERT_EQ(blocks.size(), 1u) << r.what;
    EXPECT_EQ(blocks[0].source, r.source) << r.what;
    EXPECT_EQ(blocks[0].start, r.start) << r.what;
    EXPECT_EQ(blocks[0].end, r.end) << r.what;
  }
  for (const char* other : {"```Mermaid\nx\n```\n", "```mermaid-js\nx\n```\n", "    mermaid\n    x\n"})
    EXPECT_TRUE(mermaid_blocks(other).empty()) << other;
}

TEST(Mermaid, TheRewrite) {
  const std::string web = "![w](https://x.io/a.png)";
  // No block: unchanged, outside pictures too.
  const auto plain = rewrite_mermaid("a " + web + "\n", false, "note", all_valid);
  EXPECT_EQ(plain.text, "a " + web + "\n");
  EXPECT_TRUE(plain.diagrams.empty());
  const std::string uri = diagram_uri("graph TD\n", false);
  EXPECT_TRUE(uri.starts_with("tarnwick-mermaid://light/"));
  EXPECT_EQ(uri.size(), std::string("tarnwick-mermaid://light/").size() + 16);
  EXPECT_EQ(diagram_uri("graph TD\n", true).substr(24), uri.substr(25)) << "the same digits under dark";
  const auto mixed = rewrite_mermaid("```mermaid\ngraph TD\n```\n\n" + web + " ![r](img/a.png)\n\n```mermaid\ngraph TD\n```\n",
                                     false, "note", all_valid);
  EXPECT_EQ(mixed.text, "![Mermaid diagram](" + uri + ")\n\n`[image not shown]` ![r](img/a.png)\n\n![Mermaid diagram](" +
                            uri + ")\n");
  ASSERT_EQ(mixed.diagrams.size(), 1u);
  EXPECT_EQ(mixed.diagrams[0].source, "graph TD\n");
  struct Row {
    const char* what;
    std::string text;
    bool valid;
    std::string want;
  };
  const std::string link = "![Mermaid diagram](" + uri + ")";
  const std::vector<Row> rows = {
      {"after a paragraph line", "Para\n```mermaid\ngraph TD\n```\n", true, "Para\n\n" + link + "\n"},
      {"in a quote after a quoted line", "> Q\n> ```mermaid\n> graph TD\n> ```\n> more\n", true,
       "> Q\n> \n> " + link + "\n>\n> more\n"},
      {"first in a list item, broken", "- ```mermaid\n  graph TD\n  ```\n", false,
       "- ```mermaid\n  graph TD\n  ```\n\n  note\n"},
      {"broken, the whole text, no final break", "```mermaid\ngraph TD\n```", false, "```mermaid\ngraph TD\n```\n\nnote"},
      {"a hand-written diagram address", "```mermaid\ngraph TD\n```\n![x](tarnwick-mermaid://light/0000000000000000)\n", true,
       link + "\n\n`[image not shown]`\n"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(rewrite_mermaid(r.text, false, "note", r.valid ? all_valid : none_valid).text, r.want) << r.what;
  EXPECT_EQ(syntax_note(), "⚠ This Mermaid diagram has a syntax error. The code is shown instead.");
}

}  // namespace
}  // namespace tarnwick::doc_markdown

namespace tarnwick::mermaid_loader {
namespace {

template <typename F>
bool until(F done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(MermaidLoader, TheAddressesAndTheRulesOfItsMaps) {
  MermaidLoader loader;
  for (const char* other : {"https://x/y.png", "tarnwick-mermaid://dark", "tarnwick-mermaid://Dark/1", "tarnwick-mermaid://"})
    EXPECT_TRUE(std::holds_alternative<pictures::NotSupported>(loader.load(other))) << other;
  EXPECT_EQ(std::get<pictures::Failed>(loader.load("tarnwick-mermaid://dark/0000")).text, "This diagram is no longer available.");
  std::vector<doc_markdown::Diagram> many;
  for (int i = 0; i < 300; ++i) many.push_back({fmt::format("tarnwick-mermaid://light/{}", i), "x"});
  loader.register_diagrams(many);
  EXPECT_EQ(loader.sources(), 256u) << "only the first 256";
  // 200 held; 100 more of which 60 are new empties the map first.
  MermaidLoader other;
  other.register_diagrams(std::vector(many.begin(), many.begin() + 200));
  other.register_diagrams(std::vector(many.begin() + 160, many.begin() + 260));
  EXPECT_EQ(other.sources(), 100u);
  MermaidLoader kept;
  kept.register_diagrams(std::vector(many.begin(), many.begin() + 200));
  kept.register_diagrams(std::vector(many.begin() + 156, many.begin() + 256));
  EXPECT_EQ(kept.sources(), 256u);
}

// The real renderer: a diagram is drawn, a broken one is refused by the
// validity test and says why when drawn, a large one is refused unrun, and
// one forgotten while it is drawn leaves no entry.
TEST(MermaidLoader, DrawsWithTheRealRenderer) {
  if (!renderer_script()) FAIL() << "the Mermaid renderer is missing: run ./scripts/deps (it runs scripts/mermaid_renderer)";
  EXPECT_TRUE(is_valid("graph TD\nA-->B\n"));
  EXPECT_FALSE(is_valid("graph TD\nA--->>>\n"));
  EXPECT_FALSE(is_valid(std::string(MAX_SOURCE_BYTES + 1, 'a')));
  MermaidLoader loader;
  const std::string good = doc_markdown::diagram_uri("graph TD\nA-->B\n", true);
  const std::string bad = doc_markdown::diagram_uri("graph TD\nA--->>>\n", false);
  const std::string large = doc_markdown::diagram_uri("big", false);
  loader.register_diagrams({{good, "graph TD\nA-->B\n"}, {bad, "graph TD\nA--->>>\n"}, {large, std::string(MAX_SOURCE_BYTES + 1, 'a')}});
  EXPECT_TRUE(std::holds_alternative<pictures::Pending>(loader.load(good)));
  EXPECT_TRUE(std::holds_alternative<pictures::Pending>(loader.load(bad)));
  EXPECT_TRUE(std::holds_alternative<pictures::Pending>(loader.load(large)));
  ASSERT_TRUE(until([&] { return !loader.has_pending(); }));
  const auto drawn = loader.load(good);
  ASSERT_TRUE(std::holds_alternative<pictures::Ready>(drawn)) << std::get<pictures::Failed>(drawn).text;
  const auto& pixels = *std::get<pictures::Ready>(drawn).pixels;
  EXPECT_GT(pixels.width, 10);
  EXPECT_GT(pixels.height, 10);
  EXPECT_GT(loader.byte_size(), 0u);
  EXPECT_FALSE(std::get<pictures::Failed>(loader.load(bad)).text.empty());
  EXPECT_EQ(std::get<pictures::Failed>(loader.load(large)).text, "The diagram is too large to draw.");
  // Forgotten while it is drawn: the result is dropped.
  const std::string again = doc_markdown::diagram_uri("graph LR\nC-->D\n", false);
  loader.register_diagrams({{again, "graph LR\nC-->D\n"}});
  EXPECT_TRUE(std::holds_alternative<pictures::Pending>(loader.load(again)));
  loader.forget(again);
  EXPECT_EQ(loader.entries(), 3u);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(loader.entries(), 3u);
}

// Finished pictures are swept out once 64 entries are held, pending ones
// stay; a forgotten picture is drawn again while its code is registered.
TEST(MermaidLoader, SweepsFinishedEntriesAtSixtyFour) {
  std::mutex lock;
  std::condition_variable wake;
  bool release = false;
  std::atomic<int> finished = 0;
  MermaidLoader loader([&](const std::string& source, bool, float, int) -> Entry {
    struct Count {
      std::atomic<int>& n;
      ~Count() { ++n; }
    } count{finished};
    if (source == "throws") throw std::runtime_error("boom");
    if (source.starts_with("hold")) {
      std::unique_lock guard(lock);
      wake.wait(guard, [&] { return release; });
    }
    return Entry{std::string("drawn ") + source};
  });
  std::vector<doc_markdown::Diagram> diagrams;
  auto uri = [](int i) { return fmt::format("tarnwick-mermaid://light/{:016x}", i); };
  for (int i = 0; i < 61; ++i) diagrams.push_back({uri(i), fmt::format("done {}", i)});
  for (int i = 61; i < 64; ++i) diagrams.push_back({uri(i), fmt::format("hold {}", i)});
  diagrams.push_back({uri(64), "new"});
  diagrams.push_back({uri(65), "throws"});
  loader.register_diagrams(diagrams);
  for (int i = 0; i < 61; ++i) loader.load(uri(i));
  ASSERT_TRUE(until([&] { return !loader.has_pending(); }));
  for (int i = 61; i < 64; ++i) EXPECT_TRUE(std::holds_alternative<pictures::Pending>(loader.load(uri(i))));
  EXPECT_EQ(loader.entries(), 64u) << "no sweep below 64 entries";
  EXPECT_TRUE(std::holds_alternative<pictures::Pending>(loader.load(uri(64))));
  EXPECT_EQ(loader.entries(), 4u) << "the three pending ones and the new one";
  EXPECT_TRUE(std::holds_alternative<pictures::Pending>(loader.load(uri(61)))) << "a pending entry is kept";
  // Forgotten while the worker draws it: its picture is dropped when done.
  loader.forget(uri(61));
  {
    std::lock_guard guard(lock);
    release = true;
  }
  wake.notify_all();
  ASSERT_TRUE(until([&] { return finished == 65; }));
  EXPECT_FALSE(loader.has_pending());
  EXPECT_EQ(loader.entries(), 3u) << "the forgotten one stays out";
  EXPECT_EQ(std::get<pictures::Failed>(loader.load(uri(62))).text, "drawn hold 62");
  EXPECT_TRUE(std::holds_alternative<pictures::Pending>(loader.load(uri(61)))) << "asked again: drawn anew";
  // Swept out, then asked for again: drawn anew from its registered code.
  EXPECT_TRUE(std::holds_alternative<pictures::Pending>(loader.load(uri(3))));
  loader.forget_all();
  EXPECT_TRUE(std::holds_alternative<pictures::Pending>(loader.load(uri(5))));
  loader.load(uri(65));
  ASSERT_TRUE(until([&] { return !loader.has_pending(); }));
  EXPECT_EQ(std::get<pictures::Failed>(loader.load(uri(5))).text, "drawn done 5");
  EXPECT_EQ(std::get<pictures::Failed>(loader.load(uri(65))).text, "the diagram could not be drawn");
}

// The worker starts with the first diagram asked for and ends once none is
// left, so an idle loader holds no thread for the program's end to find; the
// next diagram starts one again.
TEST(MermaidLoader, ItsWorkerEndsOnceNothingIsLeftToDraw) {
  MermaidLoader loader([](const std::string& source, bool, float, int) { return Entry{"drawn " + source}; });
  const std::string first = "tarnwick-mermaid://light/0000000000000001";
  const std::string second = "tarnwick-mermaid://light/0000000000000002";
  loader.register_diagrams({{first, "one"}, {second, "two"}});
  for (const std::string& address : {first, second}) {
    EXPECT_TRUE(std::holds_alternative<pictures::Pending>(loader.load(address)));
    ASSERT_TRUE(until([&] { return !loader.has_pending(); }));
    EXPECT_EQ(std::get<pictures::Failed>(loader.load(address)).text, address == first ? "drawn one" : "drawn two");
    EXPECT_TRUE(until([] { return tw_test::threads_named("mermaid") == 0; })) << "no thread waits on an idle loader";
  }
}

// The renderer writes each word of a label as a span with the space in
// front; drawn as they are, the words of a label run together.
TEST(MermaidLoader, LabelsKeepTheSpacesBetweenTheirWords) {
  const std::string label =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"240\" height=\"40\" viewBox=\"0 0 240 40\">"
      "<text x=\"4\" y=\"30\" font-size=\"24\" fill=\"black\"><tspan>Il</tspan><tspan> Il</tspan><tspan> Il</tspan>"
      "</text></svg>";
  // The rightmost inked column of a drawing.
  auto right_edge = [](const std::string& svg) {
    auto drawn = doc_view::rasterize_svg(svg, 4096, 1.0f);
    if (!drawn) return -1;
    int edge = -1;
    for (int y = 0; y < drawn->height; ++y)
      for (int x = 0; x < drawn->width; ++x)
        if (drawn->rgba[std::size_t(y * drawn->width + x) * 4 + 3] > 64) edge = std::max(edge, x);
    return edge;
  };
  const int run_together = right_edge(label);
  const int spaced = right_edge(keep_label_spaces(label));
  ASSERT_GT(run_together, 0);
  EXPECT_GT(spaced, run_together + 8) << "two spaces wider";
  EXPECT_NE(keep_label_spaces(label).find("<svg xml:space=\"preserve\" xmlns"), std::string::npos);
  const std::string kept = "<svg xml:space=\"default\"><text/></svg>";
  EXPECT_EQ(keep_label_spaces(kept), kept) << "a document's own choice stays";
  EXPECT_EQ(keep_label_spaces("not svg"), "not svg");
}

// A renderer that cannot run (no node on the PATH) leaves, where the diagram
// would be, the reason and the block's own text, not a bare "could not be drawn".
// Last in the file: the process's one renderer stays broken after it. It needs a
// process of its own (as ctest runs each test): a renderer already started runs on.
TEST(MermaidLoader, ADiagramThatCannotBeDrawnSaysWhyAndKeepsItsText) {
  tw_test::ScopedEnv env;
  env.set({{"PATH", "/nonexistent"}});
  const std::string source = "graph TD\nÄrger-->Lösung\n";
  const Entry drawn = draw_with_renderer(source, false, 1.0f, 1024);
  const auto* text = std::get_if<std::string>(&drawn.state);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("the diagram could not be drawn: ")) << *text;
  EXPECT_GT(text->size(), std::string_view("the diagram could not be drawn: ").size() + source.size()) << "no reason: " << *text;
  EXPECT_NE(text->find(source), std::string::npos) << *text;
}

}  // namespace
}  // namespace tarnwick::mermaid_loader
