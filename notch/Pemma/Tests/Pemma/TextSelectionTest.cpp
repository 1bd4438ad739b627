// Selecting a user's own chat text with the mouse and copying it: where the
// wrapped lines break, which byte a point falls on, the word a double-click
// takes, and the prompt screen's drag, double-click and Ctrl+C.

#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/PromptScreen.hpp>
#include <Pemma/Screens/TextSelection.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Agents/ClaudeService.hpp>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"

namespace pemma {
namespace {

using pemma_test::ScreenFrames;

// The test font is monospaced: at 13 points every character is 7 wide.
constexpr float SIZE = 13;
constexpr float CHAR = 7;

TEST(TextSelection, LinesBreakWhereTheDrawnTextBreaks) {
  ScreenFrames frames;
  struct Case {
    const char* text;
    float wrap;
    std::vector<TextLine> lines;
  };
  const Case cases[] = {
      {"", 0, {{0, 0}}},
      {"one line", 0, {{0, 8}}},
      {"ab\ncd", 0, {{0, 2}, {3, 5}}},
      {"ab\n", 0, {{0, 2}, {3, 3}}},
      // Ten characters fit in 70: the blank at the wrap is skipped.
      {"alpha beta gamma", 70, {{0, 10}, {11, 16}}},
      // Blanks past the width do not wrap: the line break ends the line.
      {"alpha beta  \ngamma", 70, {{0, 12}, {13, 18}}},
      // A wrap, then a line ended by its break, then an empty line.
      {"alpha beta gamma  \n\nx", 70, {{0, 10}, {11, 18}, {19, 19}, {20, 21}}},
      // A word longer than the width breaks inside it.
      {"abcdefghijklmnop", 70, {{0, 10}, {10, 16}}},
      // Too narrow for one character: one a line.
      {"abc", 3, {{0, 1}, {1, 2}, {2, 3}}},
  };
  for (const Case& c : cases) {
    frames.frame([&] {
      EXPECT_EQ(wrappedLines(c.text, SIZE, c.wrap), c.lines) << '"' << c.text << "\" at " << c.wrap;
      // The lines are as many as the drawn text is high (a last line
      // break starts a line that has no height yet).
      const ImVec2 drawn = ImGui::GetFont()->CalcTextSizeA(SIZE, FLT_MAX, c.wrap, c.text);
      const bool endsInBreak = std::string_view(c.text).ends_with('\n');
      EXPECT_FLOAT_EQ(drawn.y, float(c.lines.size() - endsInBreak) * SIZE) << c.text;
      return 0;
    });
  }
}

TEST(TextSelection, APointFallsOnTheNearestCharacterEdge) {
  ScreenFrames frames;
  const std::string text = "alpha beta gamma";  // wrapped at 70: "alpha beta" / "gamma"
  struct Case {
    ImVec2 at;
    std::size_t offset;
  };
  const Case cases[] = {
      {{0, 2}, 0},
      {{CHAR * 0.4f, 2}, 0},         // the first character's left half
      {{CHAR * 0.6f, 2}, 1},         // its right half
      {{CHAR * 3 + 1, 2}, 3},
      {{200, 2}, 10},                // past the first line's end: its end
      {{-30, 2}, 0},                 // left of the text
      {{CHAR * 2 + 1, SIZE + 2}, 13},  // the second line: 11 + 2
      {{200, SIZE + 2}, 16},
      {{10, -5}, 0},                 // above the text: its start
      {{10, SIZE * 2 + 3}, 16},      // below it: its end
  };
  for (const Case& c : cases)
    frames.frame([&] {
      EXPECT_EQ(offsetAt(text, SIZE, 70, c.at), c.offset) << c.at.x << "," << c.at.y;
      return 0;
    });
  // A character of several bytes is never cut.
  frames.frame([&] {
    const std::string accents = "\xC3\xA9t\xC3\xA9";  // "été"
    EXPECT_EQ(offsetAt(accents, SIZE, 0, {CHAR * 0.7f, 2}), 2u);
    EXPECT_EQ(offsetAt(accents, SIZE, 0, {CHAR * 2.7f, 2}), 5u);
    return 0;
  });
}

TEST(TextSelection, ADoubleClickTakesTheWordOrTheBlanks) {
  const std::string text = "copy  this\nnow";
  struct Case {
    std::size_t offset;
    std::pair<std::size_t, std::size_t> word;
  };
  const Case cases[] = {
      {0, {0, 4}},  {2, {0, 4}},   {4, {0, 4}},  // at the end of a word: that word
      {5, {4, 6}},                               // between blanks: the blanks
      {6, {6, 10}}, {10, {6, 10}},               // the line break after "this"
      {11, {11, 14}}, {14, {11, 14}}, {99, {11, 14}},
  };
  for (const Case& c : cases) EXPECT_EQ(wordAt(text, c.offset), c.word) << c.offset;
  EXPECT_EQ(wordAt("", 3), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(wordAt("a\n\nb", 2), (std::pair<std::size_t, std::size_t>{2, 3}));
}

TEST(TextSelection, TheSelectedTextIsThatOfItsOwnerInEitherDirection) {
  TextSelection s{"m1", 7, 2, false};
  EXPECT_EQ(selectedText(s, "m1", "copy this text"), "py th");
  EXPECT_EQ(selectedText(s, "m2", "copy this text"), "");
  EXPECT_EQ(selectedText(s, "m1", "cop"), "p") << "a text that shrank under it";
  EXPECT_EQ(selectedText(TextSelection{"m1", 3, 3, false}, "m1", "copy"), "");
  EXPECT_EQ(selectedText(TextSelection{}, "", "copy"), "");
}

/// A chat service that never answers.
class SilentChat final : public ClaudeService {
 public:
  void chat(const std::string&, const std::optional<PromptContext>&, AppState&, std::function<void()>) override {}
};

const ImVec2 A{0, 40};
const ImVec2 B{624, 292};

class SelectOnPrompt : public ::testing::Test, protected pemma_test::ScreenState {
 protected:
  ScreenFrames frames;
  std::vector<std::string> copied;

  void SetUp() override {
    screens.chat = std::make_shared<SilentChat>();
    screens.copy = [this](const std::string& text) { copied.push_back(text); };
    state.view = IslandView::prompt;
  }
  auto drawer() {
    return [this] { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), A, B); };
  }
  /// Where the user's one bubble draws character `index` of its text
  /// (its left edge, mid-height): right-aligned in the chat area, inset 10 and 6.
  ImVec2 charAt(const std::string& text, std::size_t index) {
    const float left = A.x + 84, areaW = (B.x - 16) - left;
    float textW = 0, before = 0;
    frames.frame([&] {
      textW = std::min(textWidth(text, 12.5f), areaW - 32 - 20);
      before = textWidth(text.substr(0, index), 12.5f);
      return 0;
    });
    return {left + areaW - textW - 20 + 10 + before + 0.5f, A.y + 12 + 2 + 6 + 6};
  }
  void ctrlC() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeysDown['C'] = true;
    frames.frame(drawer());
    io.KeyCtrl = false;
  }
  void drag(ImVec2 from, ImVec2 to) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = from;
    frames.frame(drawer());
    io.MouseDown[0] = true;
    frames.frame(drawer());
    io.MousePos = to;
    frames.frame(drawer());
    io.MouseDown[0] = false;
    frames.frame(drawer());
  }
};

TEST_F(SelectOnPrompt, ADragOverTheUsersOwnTextCopiesWhatItCovered) {
  const std::string text = "please copy this part";
  state.chatHistory = {ChatMessage{"u1", ChatRole::user, text}};
  frames.frame(drawer());
  frames.frame(drawer());
  ctrlC();
  EXPECT_TRUE(copied.empty()) << "nothing selected yet";
  drag(charAt(text, 7), charAt(text, 16));
  ctrlC();
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0], "copy this");
  // Dragged backwards: the same text.
  drag(charAt(text, 16), charAt(text, 12));
  ctrlC();
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[1], "this");
  // The field taking the keyboard back (as when an answer ends) does not
  // stop the copy while it has no selection of its own.
  drag(charAt(text, 0), charAt(text, 6));
  screens.prompt.focusField = true;
  frames.frame(drawer());
  frames.frame(drawer());
  ASSERT_EQ(ImGui::GetActiveID(), screens.prompt.fieldId);
  ctrlC();
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied[2], "please");
  // A press away from the text ends the selection.
  frames.click(A.x + 100, B.y - 60, drawer());
  ctrlC();
  EXPECT_EQ(copied.size(), 3u);
}

TEST_F(SelectOnPrompt, ADoubleClickTakesAWordAndANewConversationDropsIt) {
  const std::string text = "copy these words";
  state.chatHistory = {ChatMessage{"u1", ChatRole::user, text}};
  frames.frame(drawer());
  frames.frame(drawer());
  const ImVec2 on = charAt(text, 7);
  frames.click(on.x, on.y, drawer());
  frames.click(on.x, on.y, drawer());
  ctrlC();
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0], "these");
  newConversation(screens.prompt, state, *screens.chat);
  state.chatHistory = {ChatMessage{"u1", ChatRole::user, text}};
  frames.frame(drawer());
  ctrlC();
  EXPECT_EQ(copied.size(), 1u) << "the selection went with its conversation";
}

TEST_F(SelectOnPrompt, AnAnswerIsNotTheUsersTextToSelect) {
  const std::string text = "an answer from the model";
  state.chatHistory = {ChatMessage{"a1", ChatRole::assistant, text}};
  frames.frame(drawer());
  frames.frame(drawer());
  const float x = A.x + 84 + 8;
  drag({x + 2, A.y + 12 + 2 + 6 + 6}, {x + 80, A.y + 12 + 2 + 6 + 6});
  ctrlC();
  EXPECT_TRUE(copied.empty());
}

}  // namespace
}  // namespace pemma
