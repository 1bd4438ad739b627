// The searching line, the result card (its link, its copied text, its
// buttons in headless frames) and the note.

#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/TextScreens.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using pemma_test::ScreenFrames;

// Builds a result whose rows read "Row 0" with "d0", "Row 1" with "d1" and so on. The link goes on
// the first row alone, so with no rows it is dropped, whatever the caller passed.
SearchResult result(std::optional<std::string> url, int items = 5) {
  SearchResult r;
  r.title = "Flights";
  for (int i = 0; i < items; ++i) r.items.push_back({"Row " + std::to_string(i), "d" + std::to_string(i), std::nullopt});
  if (items > 0) r.items[0].url = std::move(url);
  return r;
}

// A window is named by its title, and the application's name stays out of the label. The file
// context sets only a name, so that case rests on the kind a fresh PromptContext starts with.
TEST(TextScreens, SearchingLabelFollowsTheContext) {
  PromptContext window;
  window.kind = PromptContext::Kind::window;
  window.appName = "Firefox";
  window.title = "Train times";
  PromptContext file;
  file.name = "plan.pdf";
  EXPECT_EQ(searchingLabel(std::nullopt), "Claude is searching…");
  EXPECT_EQ(searchingLabel(window), "Claude is reading Train times…");
  EXPECT_EQ(searchingLabel(file), "Claude is reading plan.pdf…");
}

TEST(TextScreens, TheResultsLinkAndCopiedText) {
  struct Case {
    SearchResult result;
    std::optional<std::string> link;
  };
  // Blanks and line breaks around a link are trimmed. Only http and https links pass, and a scheme
  // with nothing after it counts as no link.
  const Case cases[] = {
      {result(" https://example.org/a?b=1 \n"), "https://example.org/a?b=1"},
      {result("http://example.org"), "http://example.org"},
      {result("ftp://example.org"), std::nullopt},
      {result("example.org"), std::nullopt},
      {result("https://"), std::nullopt},
      {result(std::nullopt), std::nullopt},
      {result("https://example.org", 0), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resultLink(c.result), c.link);
  // Rows are joined by line breaks with none after the last, so a result without rows gives an
  // empty text.
  EXPECT_EQ(resultCopyText(result(std::nullopt)), "Row 0: d0\nRow 1: d1\nRow 2: d2\nRow 3: d3\nRow 4: d4");
  EXPECT_EQ(resultCopyText(result(std::nullopt, 0)), "");
}

class ResultCard : public ::testing::Test, protected pemma_test::ScreenState {
 protected:
  std::vector<std::string> copied;
  std::vector<std::vector<std::string>> launched;
  ScreenFrames frames;
  const ImVec2 a{0, 40}, b{624, 292};

  void SetUp() override {
    // Copy and launch only record what they are given, so a click reaches neither the clipboard
    // nor a real program.
    screens.copy = [this](const std::string& text) { copied.push_back(text); };
    screens.launch = [this](const platform::process::Command& c) { launched.push_back(c.argv); };
    state.view = IslandView::result;
  }
  // The closure reads the fixture's state anew in each frame, so a test can change the state
  // between frames and the next one draws it.
  auto drawer() {
    return [this] { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), a, b); };
  }
  /// The middle of button `index` (Open, Copy, Close) below three rows.
  ImVec2 button(int index) const {
    // Repeats the card's layout by hand and must change along with it: 40 + 10 + 15 + 7, three
    // rows of 28.5, then 3 + 13 give 173.5. The sum has no term for a note.
    const float y = a.y + 10 + 15 + 7 + 3 * (12.5f + 12 + 4) + 3 + 13;
    float x = a.x + 84;
    // Walks past the buttons to the left of the wanted one: index 0 stops at once at 84, while
    // index 2 adds both widths and both gaps of 8. The 10 added at the end puts the point inside
    // the button, off its edge.
    for (const char* title : {"Open", "Copy"}) {
      if (index-- == 0) break;
      x += capsuleWidth(title) + 8;
    }
    return {x + 10, y};
  }
};

TEST_F(ResultCard, OpenCopyAndClose) {
  state.searchResult = result("https://example.org/flights");
  // ImGui finds the window under the mouse from the frame before, so the card is drawn once before
  // the first click.
  frames.frame(drawer());
  frames.click(button(1).x, button(1).y, drawer());
  ASSERT_EQ(copied.size(), 1u);
  // Four line breaks mean five rows: the copy holds the whole result, though the buttons sit below
  // only three.
  EXPECT_EQ(std::count(copied[0].begin(), copied[0].end(), '\n'), 4);
  frames.click(button(0).x, button(0).y, drawer());
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", "https://example.org/flights"}));
  EXPECT_EQ(state.view, IslandView::result);
  frames.click(button(2).x, button(2).y, drawer());
  EXPECT_EQ(state.view, IslandView::empty);
  // Close changes the view and keeps the result. Where it leads depends on the tasks: empty
  // without any, the overview once there is one.
  EXPECT_TRUE(state.searchResult);
  state.view = IslandView::result;
  state.tasks = {AgentTask{}};
  frames.frame(drawer());
  frames.click(button(2).x, button(2).y, drawer());
  EXPECT_EQ(state.view, IslandView::overview);
}

TEST_F(ResultCard, OpenIsDisabledWithoutASafeLinkAndNoResultDrawsNoButtons) {
  state.searchResult = result("javascript:alert(1)");
  frames.frame(drawer());
  frames.click(button(0).x, button(0).y, drawer());
  EXPECT_TRUE(launched.empty());
  state.searchResult.reset();
  // The same spot copied the text while a result was there; without one the click finds no button.
  frames.click(button(1).x, button(1).y, drawer());
  EXPECT_TRUE(copied.empty());
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

// The open island grows to the result card's height: the card's lowest
// part (the button row) stays inside it for any count of rows, with and
// without the note, and never shrinks below the usual 160.
TEST_F(ResultCard, TheIslandIsTallEnoughForTheWholeCard) {
  struct Case {
    int items;
    bool note;
  };
  const Case cases[] = {{0, false}, {1, false}, {1, true}, {3, false}, {3, true}, {5, true}};
  double tallest = 0;
  for (const Case& c : cases) {
    SearchResult r = result("https://example.org", c.items);
    if (c.note) r.note = "Prices include taxes";
    state.searchResult = r;
    // Only the expanded island gets a height from the result card, so the mode is set before
    // asking.
    state.mode = IslandMode::expanded;
    const auto height = screenIslandHeight(screens, state);
    ASSERT_TRUE(height) << c.items;
    EXPECT_GE(*height, 160.0);
    tallest = std::max(tallest, *height);
    const ImVec2 top{8, 40}, bottom{632, float(*height) - 8};
    float lowest = 0;
    frames.frame([&] {
      drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), top, bottom);
      // Read inside the frame and straight after the drawing, because ImGui keeps the rectangle of
      // the last item only.
      lowest = ImGui::GetItemRectMax().y;  // the last button, Close
      return true;
    });
    EXPECT_LE(lowest, bottom.y) << c.items << " rows, note " << c.note;
  }
  // Three rows and a note do not fit the usual height; more rows add nothing.
  EXPECT_GT(tallest, 160.0);
  // Neither result has a note, so the count of rows is the one thing that could change the height.
  SearchResult five = result(std::nullopt, 5), three = result(std::nullopt, 3);
  EXPECT_EQ(resultIslandHeight(five), resultIslandHeight(three));
  // Only the result and question screens of the open island have their own.
  state.view = IslandView::note;
  EXPECT_FALSE(screenIslandHeight(screens, state));
  state.view = IslandView::result;
  state.mode = IslandMode::compact;
  EXPECT_FALSE(screenIslandHeight(screens, state));
}

}  // namespace
}  // namespace pemma
