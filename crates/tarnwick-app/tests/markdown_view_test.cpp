// The Markdown view of the viewer and the plan view: inline marks and
// links as runs, GitHub-style alerts, tables, and in headless frames the
// layout cache, drawing only what is in sight, and link clicks.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drawn_text.hpp"
#include "imgui_headless.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/viewer/doc_view.hpp>
#include <tarnwick_app/workspace/views/plan_markdown.hpp>

namespace tarnwick::plan_view {
namespace {

using R = ::tarnwick::plan_view::Run;  // the test fixture has a Run of its own

TEST(MarkdownView, InlineMarksAndLinksBecomeRuns) {
  struct Case {
    const char* text;
    std::vector<R> runs;
    std::vector<std::string> links;
  };
  const std::vector<Case> cases = {
      {"a **b** *c* `d` ~~e~~ ***f***",
       {{"a ", 0},
        {"b", Bold},
        {" ", 0},
        {"c", Italic},
        {" ", 0},
        {"d", Code},
        {" ", 0},
        {"e", Strike},
        {" ", 0},
        {"f", Bold | Italic}},
       {}},
      {"see [the **site**](https://x.io/a) now", {{"see ", 0}, {"the ", 0, 0}, {"site", Bold, 0}, {" now", 0}}, {"https://x.io/a"}},
      {"[doc](notes/other.md#part) [up](#intro) [mail](mailto:a@b.c)",
       {{"doc", 0, 0}, {" ", 0}, {"up", 0, 1}, {" ", 0}, {"mail", 0, 2}},
       {"notes/other.md#part", "#intro", "mailto:a@b.c"}},
      // Links that open nothing stay text: another scheme, an absolute
      // path, a file the viewer does not show.
      {"[x](javascript:alert(1)) [y](/etc/passwd.md) [z](src/main.cpp)", {{"x y z", 0}}, {}},
      {"Tom &amp; Jerry", {{"Tom & Jerry", 0}}, {}},
  };
  for (const Case& c : cases) {
    const auto blocks = markdown_blocks(c.text);
    ASSERT_EQ(blocks.size(), 1u) << c.text;
    EXPECT_EQ(blocks[0].runs, c.runs) << c.text;
    EXPECT_EQ(blocks[0].links, c.links) << c.text;
  }
}

TEST(MarkdownView, QuotesThatNameAnAlert) {
  using K = BlockKind;
  struct Case {
    const char* text;
    std::vector<std::pair<K, Alert>> blocks;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"> [!NOTE]\n> Read this.\n", {{K::Alert, Alert::Note}, {K::Quote, Alert::Note}}, {"", "Read this."}},
      {"> [!tip]\n> lower case works\n", {{K::Alert, Alert::Tip}, {K::Quote, Alert::Tip}}, {"", "lower case works"}},
      {"> [!IMPORTANT]\n> a\n>\n> b\n",
       {{K::Alert, Alert::Important}, {K::Quote, Alert::Important}, {K::Quote, Alert::Important}},
       {"", "a", "b"}},
      {"> [!WARNING]\n", {{K::Alert, Alert::Warning}}, {""}},
      {"> [!CAUTION]\n> - item\n", {{K::Alert, Alert::Caution}, {K::Item, Alert::Caution}}, {"", "item"}},
      // Not alerts: text after the marker, an unknown word, the marker later.
      {"> [!NOTE] inline\n", {{K::Quote, Alert::None}}, {"[!NOTE] inline"}},
      {"> [!HINT]\n> x\n", {{K::Quote, Alert::None}}, {"[!HINT] x"}},
      {"> first\n>\n> [!NOTE]\n", {{K::Quote, Alert::None}, {K::Quote, Alert::None}}, {"first", "[!NOTE]"}},
      {"[!NOTE]\ntext\n", {{K::Paragraph, Alert::None}}, {"[!NOTE] text"}},
  };
  for (const Case& c : cases) {
    const auto blocks = markdown_blocks(c.text);
    ASSERT_EQ(blocks.size(), c.blocks.size()) << c.text;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].kind, c.blocks[i].first) << c.text << " #" << i;
      EXPECT_EQ(blocks[i].alert, c.blocks[i].second) << c.text << " #" << i;
      EXPECT_EQ(blocks[i].text, c.texts[i]) << c.text << " #" << i;
    }
  }
  EXPECT_EQ(alert_title(Alert::Warning), "Warning");
  platform::lang::set_spanish(true);
  EXPECT_EQ(alert_title(Alert::Caution), "Precaución");
  platform::lang::set_spanish(false);
}

// What a block list reads as: kind and text per block.
std::vector<std::pair<BlockKind, std::string>> kinds_and_texts(const std::vector<Block>& blocks) {
  std::vector<std::pair<BlockKind, std::string>> out;
  for (const Block& b : blocks) out.emplace_back(b.kind, b.text);
  return out;
}

TEST(MarkdownView, FootnotesBecomeNumberedLinksToNotesAtTheEnd) {
  using K = BlockKind;
  const auto blocks = markdown_blocks(
      "Tea[^t] and coffee[^C], tea again[^t], and [^none] and `[^t]`.\n\n"
      "[^c]: Roasted *beans*.\n"
      "[^t]: Leaves,\n    picked by hand.\n\n    A second paragraph.\n"
      "[^unused]: Never referred to.\n\n"
      "```\n[^t]: in code, not a note\n```\n");
  // Numbered in the order of the first reference; labels ignore case; a
  // label without a note, and one in code, stay as written.
  ASSERT_GE(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].runs, (std::vector<R>{{"Tea", 0},
                                            {"[1]", 0, 0},
                                            {" and coffee", 0},
                                            {"[2]", 0, 1},
                                            {", tea again", 0},
                                            {"[1]", 0, 2},
                                            {", and [^none] and ", 0},
                                            {"[^t]", Code},
                                            {".", 0}}));
  EXPECT_EQ(blocks[0].links, (std::vector<std::string>{"#footnote-1", "#footnote-2", "#footnote-1"}));
  EXPECT_EQ(kinds_and_texts(blocks), (std::vector<std::pair<K, std::string>>{
                                         {K::Paragraph, "Tea[1] and coffee[2], tea again[1], and [^none] and [^t]."},
                                         {K::Code, "[^t]: in code, not a note"},
                                         {K::Rule, ""},
                                         {K::Item, "Leaves, picked by hand."},
                                         {K::Paragraph, "A second paragraph."},
                                         {K::Item, "Roasted beans."}}));
  EXPECT_EQ(blocks[3].number, 1u);
  EXPECT_EQ(blocks[3].anchor, footnote_anchor(1));
  EXPECT_EQ(blocks[5].number, 2u);
  EXPECT_EQ(blocks[5].anchor, footnote_anchor(2));
  EXPECT_EQ(blocks[5].runs, (std::vector<R>{{"Roasted ", 0}, {"beans", Italic}, {".", 0}}));
  // md4c reads a note's line as a link's definition and shows nothing of
  // it; its outside pictures are replaced like any other, relative ones stay.
  std::vector<std::string> urls;
  for (const Block& b : markdown_blocks("a[^p]\n\n[^p]: ![x](tarnwick-doc:///etc/./x.png) ![y](img/y.png)\n"))
    if (b.kind == BlockKind::Image) urls.push_back(b.url);
  EXPECT_EQ(urls, std::vector<std::string>{"img/y.png"});
  // Notes that nothing refers to, or a text without notes: no rule, no list.
  EXPECT_EQ(kinds_and_texts(markdown_blocks("Plain.\n\n[^a]: alone\n")),
            (std::vector<std::pair<K, std::string>>{{K::Paragraph, "Plain."}}));
  EXPECT_EQ(kinds_and_texts(markdown_blocks("No [^a] notes.\n")),
            (std::vector<std::pair<K, std::string>>{{K::Paragraph, "No [^a] notes."}}));
}

TEST(MarkdownView, AReferenceScrollsToItsNote) {
  tw_test::HeadlessImGui ui;
  MarkdownCache cache;
  std::string text = "See the note[^n].\n\n";
  for (int i = 0; i < 200; ++i) text += fmt::format("Filler paragraph {}.\n\n", i);
  text += "[^n]: The note.\n";
  float scroll = 0;
  ImVec2 origin;
  auto frame = [&] {
    ui.frame(1.0f / 60, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(540, 360));
      ImGui::BeginChild("md", ImVec2(500, 300), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
      origin = ImGui::GetCursorScreenPos();
      EXPECT_FALSE(cache.show("doc", text));
      scroll = ImGui::GetScrollY();
      ImGui::EndChild();
    });
  };
  frame();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(origin.x + ImGui::CalcTextSize("See the note").x + 4, origin.y + 8);
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  frame();
  EXPECT_GT(scroll, 200 * 14.0f) << "scrolled down to the note";
}

TEST(MarkdownView, DefinitionListsTermsAndTheirDefinitions) {
  using K = BlockKind;
  struct Case {
    const char* text;
    std::vector<std::pair<K, std::string>> blocks;
  };
  const std::vector<Case> cases = {
      {"Intro.\n\nApple\n: A red **fruit**.\n: A company.\n\nPear\n: Green,\nand sweet.\n\nAfter.\n",
       {{K::Paragraph, "Intro."},
        {K::Term, "Apple"},
        {K::Definition, "A red fruit."},
        {K::Definition, "A company."},
        {K::Term, "Pear"},
        {K::Definition, "Green, and sweet."},
        {K::Paragraph, "After."}}},
      // The first thing in the text is a term too; a blank line between
      // definitions keeps them one list.
      {"Term\n:   spaced\n\n: another\n", {{K::Term, "Term"}, {K::Definition, "spaced"}, {K::Definition, "another"}}},
      // Not definitions: after a paragraph of two lines, at the text's
      // start, after a heading or a list, in code, and a colon without text.
      {"one\ntwo\n: three\n", {{K::Paragraph, "one two : three"}}},
      {": alone\n", {{K::Paragraph, ": alone"}}},
      {"# Head\n: x\n", {{K::Heading, "Head"}, {K::Paragraph, ": x"}}},
      {"- item\n: x\n", {{K::Item, "item : x"}}},
      {"```\nTerm\n: x\n```\n", {{K::Code, "Term\n: x"}}},
      {"Term\n:\n", {{K::Paragraph, "Term :"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds_and_texts(markdown_blocks(c.text)), c.blocks) << c.text;
  const auto marked = markdown_blocks("Apple\n: A red **fruit**.\n");
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_EQ(marked[1].runs, (std::vector<R>{{"A red ", 0}, {"fruit", Bold}, {".", 0}}));
}

TEST(MarkdownView, RawHtmlIsNotShownAsText) {
  using K = BlockKind;
  struct Case {
    const char* text;
    std::vector<std::pair<K, std::string>> blocks;
  };
  const std::vector<Case> cases = {
      {"The end.\n\n<!-- fin -->\n", {{K::Paragraph, "The end."}}},
      {"The end.\n<!-- fin -->\n", {{K::Paragraph, "The end."}}},
      {"<!--\nmany\nlines\n-->\nText.\n", {{K::Paragraph, "Text."}}},
      {"Inline <!-- hidden --> comment and <kbd>Ctrl</kbd>.\n", {{K::Paragraph, "Inline  comment and Ctrl."}}},
      {"one<br>two<BR/>three\n", {{K::Paragraph, "one\ntwo\nthree"}}},
      {"<div align=\"center\">\n  Centred <b>words</b>\n</div>\n\nAfter.\n",
       {{K::Paragraph, "Centred words"}, {K::Paragraph, "After."}}},
      {"> quoted\n>\n> <!-- x -->\n", {{K::Quote, "quoted"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds_and_texts(markdown_blocks(c.text)), c.blocks) << c.text;
}

TEST(MarkdownView, TablesKeepTheirCellsAndAlignment) {
  const auto blocks = markdown_blocks("| a | **b** | c |\n|:--|--:|:-:|\n| 1 | `2` | [x](y.md) |\n| only |\n");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(blocks[0].header);
  EXPECT_FALSE(blocks[1].header);
  EXPECT_EQ(blocks[0].align, (std::vector<Align>{Align::Left, Align::Right, Align::Center}));
  EXPECT_EQ(blocks[0].cells, (std::vector<std::vector<R>>{{{"a", 0}}, {{"b", Bold}}, {{"c", 0}}}));
  EXPECT_EQ(blocks[1].cells, (std::vector<std::vector<R>>{{{"1", 0}}, {{"2", Code}}, {{"x", 0, 0}}}));
  EXPECT_EQ(blocks[1].links, (std::vector<std::string>{"y.md"}));
  EXPECT_EQ(blocks[2].cells.size(), 3u) << "a short row is filled to the table's columns";
  EXPECT_TRUE(blocks[0].runs.empty());
}

TEST(MarkdownView, LinksAnchorsAndTargets) {
  struct Case {
    const char* target;
    LinkKind kind;
  };
  for (const Case& c : {Case{"https://x.io", LinkKind::Web}, Case{"HTTP://x.io", LinkKind::Web}, Case{"mailto:a@b", LinkKind::Web},
                        Case{"#intro", LinkKind::Anchor}, Case{"#", LinkKind::Text}, Case{"a/b.md", LinkKind::File},
                        Case{"../up.md", LinkKind::File}, Case{"/abs.md", LinkKind::Text}, Case{"C:\\x.md", LinkKind::Text},
                        Case{"file:///etc/x", LinkKind::Text}, Case{"javascript:x", LinkKind::Text}, Case{"", LinkKind::Text}})
    EXPECT_EQ(link_kind(c.target), c.kind) << c.target;
  EXPECT_EQ(anchor_of("Install & run: step 2"), "install--run-step-2");
  EXPECT_EQ(anchor_of("Año_nuevo"), "año_nuevo");
  EXPECT_EQ(doc_view::link_target("/p/docs/guide.md", "more/b.md#part"), "/p/docs/more/b.md");
  EXPECT_EQ(doc_view::link_target("/p/docs/guide.md", "../a.md?x=1"), "/p/docs/../a.md");
}

// Runs `body` in a scroll area of `size` inside the headless test window.
template <typename F>
void in_area(tw_test::HeadlessImGui& ui, ImVec2 size, F body) {
  ui.frame(1.0f / 60, [&] {
    ImGui::SetWindowPos(ImVec2(0, 0));
    ImGui::SetWindowSize(ImVec2(size.x + 40, size.y + 60));
    ImGui::BeginChild("md", size, false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
    body();
    ImGui::EndChild();
  });
}

// A table wider than a split pane: the short columns keep their longest
// word on one line (never cut into letters a line) and the long column wraps
// in the room left; with room for every line, no cell wraps at all.
TEST(MarkdownView, ANarrowTableKeepsEachColumnsLongestWordWhole) {
  tw_test::HeadlessImGui ui;
  MarkdownCache cache;
  const std::string table =
      "| Nr | Zustand | Beschreibung |\n|---|---|---|\n"
      "| 1 | Abgeschlossen | Die Rechnungen werden jeden Monat neu berechnet und an alle Mandanten verschickt, "
      "auch wenn sich nichts geändert hat und niemand danach gefragt hat |\n"
      "| 2 | Offen | Kurz |\n";
  for (const float width : {320.0f, 2000.0f}) {
    for (int i = 0; i < 3; ++i) in_area(ui, ImVec2(width, 400), [&] { cache.show("table", table); });
    // The words drawn, split at the spaces between them.
    std::vector<std::string> words;
    for (const std::string& run : tw_test::drawn_texts())
      for (std::size_t at = 0; at < run.size();) {
        const std::size_t end = std::min(run.find(' ', at), run.size());
        if (end > at) words.push_back(run.substr(at, end - at));
        at = end + 1;
      }
    for (const char* word : {"Zustand", "Abgeschlossen", "Beschreibung", "Offen"})
      EXPECT_TRUE(std::find(words.begin(), words.end(), std::string(word)) != words.end())
          << width << ": \"" << word << "\" is not drawn whole\n" << tw_test::drawn_text();
    if (width > 1000)
      EXPECT_TRUE(tw_test::drew("auch wenn sich nichts geändert hat und niemand danach gefragt hat")) << tw_test::drawn_text();
  }
}

TEST(MarkdownView, LaysOutOncePerTextAndWidthAndDrawsWhatIsInSight) {
  tw_test::HeadlessImGui ui;
  MarkdownCache cache;
  std::string text;
  for (int i = 0; i < 500; ++i) text += fmt::format("Paragraph {} with **some** words to wrap at the width.\n\n", i);
  for (int i = 0; i < 5; ++i) in_area(ui, ImVec2(400, 300), [&] { cache.show("doc", text); });
  EXPECT_EQ(cache.parses(), 1u);
  EXPECT_EQ(cache.layouts(), 1u);
  EXPECT_EQ(cache.blocks(), 500u);
  EXPECT_GT(cache.drawn(), 3u);
  EXPECT_LT(cache.drawn(), 40u) << "only the blocks in sight";
  // Scrolled to the end: still only what is in sight, and the area's
  // extent is the whole document.
  float max_scroll = 0;
  for (int i = 0; i < 3; ++i)
    in_area(ui, ImVec2(400, 300), [&] {
      ImGui::SetScrollY(1e9f);
      cache.show("doc", text);
      max_scroll = ImGui::GetScrollMaxY();
    });
  EXPECT_GT(max_scroll, 500 * 14.0f);
  EXPECT_GT(cache.drawn(), 3u);
  EXPECT_LT(cache.drawn(), 40u);
  // Another width lays out again; another text reads it again.
  in_area(ui, ImVec2(300, 300), [&] { cache.show("doc", text); });
  EXPECT_EQ(cache.layouts(), 2u);
  EXPECT_EQ(cache.parses(), 1u);
  in_area(ui, ImVec2(300, 300), [&] { cache.show("doc", text + "more\n"); });
  EXPECT_EQ(cache.parses(), 2u);
  // A few views are kept; the one used longest ago goes.
  for (int v = 0; v < int(MarkdownCache::VIEWS); ++v)
    in_area(ui, ImVec2(300, 300), [&] { cache.show(fmt::format("view {}", v), "x"); });
  const auto parses = cache.parses();
  in_area(ui, ImVec2(300, 300), [&] { cache.show("view 3", "x"); });
  EXPECT_EQ(cache.parses(), parses) << "still kept";
  in_area(ui, ImVec2(300, 300), [&] { cache.show("doc", text + "more\n"); });
  EXPECT_EQ(cache.parses(), parses + 1) << "pushed out by the newer views";
}

TEST(MarkdownView, ClickedLinksComeBackOrScroll) {
  tw_test::HeadlessImGui ui;
  MarkdownCache cache;
  std::string text = "[the other file](other.md) and [the end](#the-end)\n\n";
  for (int i = 0; i < 200; ++i) text += fmt::format("Filler paragraph {}.\n\n", i);
  text += "# The End\n";
  std::optional<std::string> clicked;
  float scroll = 0;
  ImVec2 origin;
  auto frame = [&] {
    in_area(ui, ImVec2(500, 300), [&] {
      origin = ImGui::GetCursorScreenPos();
      if (auto link = cache.show("doc", text)) clicked = link;
      scroll = ImGui::GetScrollY();
    });
  };
  frame();
  ImGuiIO& io = ImGui::GetIO();
  auto click = [&](float x) {
    io.MousePos = ImVec2(origin.x + x, origin.y + 8);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  };
  click(200);  // past the end of the first line's text
  EXPECT_FALSE(clicked);
  click(12);
  EXPECT_EQ(clicked, "other.md");
  EXPECT_EQ(scroll, 0);
  // "the end" follows " and " after the first link.
  const float at = ImGui::CalcTextSize("the other file and the").x;
  clicked.reset();
  click(at);
  frame();
  EXPECT_FALSE(clicked);
  EXPECT_GT(scroll, 200 * 14.0f) << "scrolled to the heading";
}

// In the viewer's pane a clicked relative link becomes the document it
// names beside the open one.
TEST(MarkdownView, TheViewerFollowsALinkToAnotherDocument) {
  tw_test::HeadlessImGui ui;
  MarkdownCache cache;
  doc_view::DocViewer v("s", "/home/ana/app/docs/guide.md", tarnwick_core::doc::Kind::Markdown);
  v.state = doc_view::Loaded{std::string("[the setup](../setup.md#start)\n"), std::nullopt};
  std::vector<doc_view::DocEvent> events;
  ImVec2 body;
  auto frame = [&] {
    ui.frame(1.0f / 60, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(600, 400));
      if (auto e = v.show(cache)) events.push_back(*e);
      body = ImGui::GetItemRectMin();  // the scroll area of the body
    });
  };
  frame();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(body.x + 10, body.y + 8);
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<doc_view::Follow>(events[0]));
  EXPECT_EQ(std::get<doc_view::Follow>(events[0]).path, "/home/ana/app/docs/../setup.md");
}

}  // namespace
}  // namespace tarnwick::plan_view
