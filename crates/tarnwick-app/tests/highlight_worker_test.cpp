// The editor's colours: sections moved along with an edit until the new
// answer comes, the worker answering the newest text, and the layouter's
// rules (a job only on a change of text or theme, plain text once the worker
// is gone, no worker for a file without an extension).

#include <tarnwick_app/workspace/editor/editor.hpp>
#include <tarnwick_app/workspace/editor/highlight_worker.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarnwick::highlight_worker {
namespace {

using tarnwick_core::highlight::Role;

constexpr Role K = Role::Keyword, S = Role::String, C = Role::Comment;

TEST(HighlightShift, SectionsFollowTheEdit) {
  struct Case {
    const char* name;
    std::string before, after;
    std::vector<Section> sections, moved;
  };
  // "def f" with "def" a keyword (0..3) and "f" a function (4..5).
  const std::vector<Section> def_f{{0, 3, K}, {4, 5, Role::Function}};
  const Case cases[] = {
      {"typed inside a token takes its colour", "def f", "deef f", def_f, {{0, 4, K}, {5, 6, Role::Function}}},
      {"typed at the very start joins the first", "def f", "xdef f", def_f, {{0, 4, K}, {5, 6, Role::Function}}},
      {"typed at the very end joins the last", "def f", "def foo", def_f, {{0, 3, K}, {4, 7, Role::Function}}},
      {"typed right after a token stays out of it", "def f", "defx f", def_f, {{0, 3, K}, {5, 6, Role::Function}}},
      {"a deleted stretch takes its sections", "def f", "f", def_f, {{0, 1, Role::Function}}},
      {"everything deleted leaves none", "def f", "", def_f, {}},
      {"a pasted block at the end extends the last", "'a'", "'a'\nprint(1)\n", {{0, 3, S}}, {{0, 13, S}}},
      {"the same text keeps them", "def f", "def f", def_f, def_f},
      // "é" is two bytes that differ from "è" only in the last one: the edit
      // starts on the character, not inside it.
      {"an edit inside a character moves whole characters", "#é x", "#è x", {{0, 4, C}}, {{0, 4, C}}},
  };
  for (const Case& c : cases) EXPECT_EQ(shift(c.sections, c.before, c.after), c.moved) << c.name;
}

TEST(HighlightShift, CoveredTextStaysCovered) {
  const std::string before = "abcdef", after = "abXYZdef";
  const std::vector<Section> whole{{0, 2, K}, {2, 4, S}, {4, 6, C}};
  const auto moved = shift(whole, before, after);
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(moved.front().start, 0u);
  EXPECT_EQ(moved.back().end, after.size());
  for (std::size_t i = 1; i < moved.size(); ++i) EXPECT_EQ(moved[i - 1].end, moved[i].start);
}

// Waits for the answer to `text` in `theme` (a minute at most).
std::optional<Coloured> answer_for(editor_view::Colors& colors, const std::string& text, const Theme& theme) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) {
    editor_view::text_edit(colors, text, theme);
    if (colors.latest && colors.latest->text == text && colors.latest->theme == theme) return colors.latest;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

TEST(HighlightWorker, TheLayouterSendsOnChangesAndShowsTheNewestAnswer) {
  auto worker = spawn(nullptr);
  ASSERT_TRUE(worker.has_value()) << worker.error();
  editor_view::Colors colors{std::move(*worker), std::nullopt, "py", std::nullopt, false};
  const Theme dark = theme_for(13, "mono", true), light = theme_for(13, "mono", false);
  EXPECT_EQ(dark.syntax_theme, "base16-mocha.dark");
  EXPECT_EQ(light.syntax_theme, "Solarized (light)");

  // Plain until the first answer; then the grammar's colours.
  EXPECT_FALSE(editor_view::text_edit(colors, "def f(): pass\n", dark).has_value());
  ASSERT_TRUE(answer_for(colors, "def f(): pass\n", dark));
  auto shown = editor_view::text_edit(colors, "def f(): pass\n", dark);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->front(), (Section{0, 3, K}));

  // Typing: the old answer moved onto the new text, and one job for it.
  shown = editor_view::text_edit(colors, "deef f(): pass\n", dark);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->front(), (Section{0, 4, K}));
  EXPECT_EQ(colors.sent->first, "deef f(): pass\n");

  // Many texts in a row: the last one is coloured in the end.
  std::string text;
  for (int i = 0; i < 50; ++i) {
    text += "x = 1\n";
    editor_view::text_edit(colors, text, dark);
  }
  auto last = answer_for(colors, text, dark);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->theme.dark);

  // The light visuals are a new key: a job for the same text.
  editor_view::text_edit(colors, text, light);
  EXPECT_EQ(colors.sent->second, light);
  last = answer_for(colors, text, light);
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->theme.dark);
}

TEST(HighlightWorker, AStoppedWorkerLeavesThePlainTextForGood) {
  auto worker = spawn(nullptr);
  ASSERT_TRUE(worker.has_value());
  editor_view::Colors colors{std::move(*worker), std::nullopt, "py", std::nullopt, false};
  const Theme dark = theme_for(13, "mono", true);
  ASSERT_TRUE(answer_for(colors, "def f(): pass\n", dark));
  ASSERT_TRUE(editor_view::text_edit(colors, "def f(): pass\n", dark).has_value());
  // The worker goes (its end is dropped); the next change finds it gone.
  { Handle gone = std::move(colors.worker); }
  EXPECT_FALSE(editor_view::text_edit(colors, "def g(): pass\n", dark).has_value());
  EXPECT_TRUE(colors.stopped);
  EXPECT_FALSE(editor_view::text_edit(colors, "def f(): pass\n", dark).has_value());
}

// The states ("R", "S", ...) of this process's threads named "editor-highlight"
// (cut to the 15 bytes Linux keeps of a name).
std::vector<std::string> highlight_threads() {
  std::vector<std::string> states;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "editor-highligh") continue;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size()) states.push_back(stat.substr(close + 2, 1));
  }
  return states;
}

// The editor closed while a long file is being coloured: its end waits for
// that job, and no answer or repaint comes afterwards from a thread of its own.
TEST(HighlightWorker, TheEndWaitsForTheJobUnderWayAndNoRepaintComesAfter) {
  ASSERT_TRUE(highlight_threads().empty());
  auto repaints = std::make_shared<std::atomic<int>>(0);
  auto worker = spawn([repaints] { ++*repaints; });
  ASSERT_TRUE(worker.has_value()) << worker.error();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A first small job answered, and the thread asleep on its queue again.
  ASSERT_TRUE(worker->send(Job{theme_for(13, "mono", true), "x = 1\n", "py"}));
  while ((*repaints == 0 || highlight_threads() != std::vector<std::string>{"S"}) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(*repaints, 1);
  ASSERT_EQ(highlight_threads(), std::vector<std::string>{"S"});
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "def f" + std::to_string(i) + "(a, b):\n    return 'x' + str(a) # note\n";
  ASSERT_TRUE(worker->send(Job{theme_for(13, "mono", true), text, "py"}));
  // Until the thread has taken the long job: it no longer sleeps on its queue.
  while (highlight_threads() == std::vector<std::string>{"S"} && *repaints == 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  { Handle gone = std::move(*worker); }
  EXPECT_TRUE(highlight_threads().empty()) << "the thread outlived the editor's end";
  const int seen = *repaints;
  EXPECT_LE(seen, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(*repaints, seen);
}

TEST(HighlightWorker, OnlyFilesWithAnExtensionGetAWorker) {
  auto plain = editor_view::Editor::open("s1", "/nonexistent", "Makefile");
  EXPECT_EQ(plain.colors(), nullptr);
  auto coloured = editor_view::Editor::open("s1", "/nonexistent", "src/main.rs");
  ASSERT_NE(coloured.colors(), nullptr);
  EXPECT_EQ(coloured.colors()->language, "rs");
}

}  // namespace
}  // namespace tarnwick::highlight_worker
