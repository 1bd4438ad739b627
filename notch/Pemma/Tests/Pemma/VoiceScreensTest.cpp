// The voice screens as drawn: the listening screen's title, hint, pending
// question and words heard (cut after two lines), the dot's breathing, and
// the result screen's message; both through the island's screen router.

#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/VoiceScreens.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"
#include <Pemma/Screens/IslandControls.hpp>

namespace pemma {
namespace {

using pemma_test::ScreenFrames;
using Outcome = VoiceScreenResult::Outcome;

const ImVec2 A{20, 20}, B{720, 190};

std::vector<std::string> drawn(ScreenFrames& frames, const std::function<void(ImDrawList*)>& draw) {
  frames.frame([&] {
    draw(ImGui::GetWindowDrawList());
    return 0;
  });
  return tw_test::drawn_texts();
}

/// A run is the text, or (for a title ending in "…", a glyph the test
/// font lacks) begins with it.
bool has(const std::vector<std::string>& texts, std::string_view text) {
  if (text.ends_with("\u2026")) text.remove_suffix(std::string_view("\u2026").size());
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
    return t == text || (t.starts_with(text) && t.size() <= text.size() + 3);
  });
}

TEST(VoiceScreens, ListeningShowsHintQuestionAndWords) {
  ScreenFrames frames;
  struct Case {
    std::optional<VoiceScreenResult> result;
    std::string transcript;
    std::vector<std::string> shown, hidden;
  };
  const VoiceScreenResult question{Outcome::question, "", "Who should I write to?"};
  const VoiceScreenResult done{Outcome::success, "Claude is on.", ""};
  const Case cases[] = {
      {std::nullopt, "", {"Listening\u2026", "Say your command"}, {}},
      {done, "", {"Listening\u2026", "Say your command"}, {"Claude is on."}},
      {std::nullopt, "open the mail", {"Listening\u2026", "open the mail"}, {"Say your command"}},
      {question, "", {"Listening\u2026", "Who should I write to?"}, {"Say your command"}},
      {question, "to anna", {"Who should I write to?", "to anna"}, {"Say your command"}},
  };
  for (const Case& c : cases) {
    const auto texts = drawn(frames, [&](ImDrawList* dl) { drawVoiceListening(dl, A, B, true, c.result, c.transcript, 0); });
    for (const auto& t : c.shown) EXPECT_TRUE(has(texts, t)) << t << " / " << c.transcript;
    for (const auto& t : c.hidden) EXPECT_FALSE(has(texts, t)) << t << " / " << c.transcript;
  }
}

TEST(VoiceScreens, LongWordsAreCutAfterTheSecondLine) {
  ScreenFrames frames;
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
  const auto texts = drawn(frames, [&](ImDrawList* dl) { drawVoiceListening(dl, A, B, true, std::nullopt, words, 0); });
  // The title and two lines of words, the second ending in an ellipsis.
  const auto lines = std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("word"); });
  EXPECT_EQ(lines, 2);
  EXPECT_FALSE(has(texts, "word59"));
}

TEST(VoiceScreens, ALongResultWrapsInsideTheCard) {
  ScreenFrames frames;
  const std::string message =
      "I can't search the web yet: turn on web search in Voice settings, then ask me again about Zoë's café.";
  pemma_test::ScreenState context;
  context.state.voiceResult = VoiceActionResult::failure(message);
  context.state.view = IslandView::voiceResult;
  (void)drawn(frames, [&](ImDrawList* dl) {
    drawIslandScreen(context.screens, context.state, context.bus, dl, A, B);
  });
  std::string joined;
  int lines = 0;
  for (const tw_test::TextRun& run : tw_test::drawn_text_runs()) {
    if (run.text.empty()) continue;
    ++lines;
    joined += (joined.empty() ? "" : " ") + run.text;
    EXPECT_LE(run.at.x + textWidth(run.text, 14), B.x) << "past the card: " << run.text;
  }
  EXPECT_GE(lines, 2);
  EXPECT_EQ(joined, message) << "every word is shown";
}

TEST(VoiceScreens, DotBreathesOnlyWhileActive) {
  EXPECT_FLOAT_EQ(micDotLook(false, 0.8).scale, 1);
  EXPECT_FLOAT_EQ(micDotLook(false, 0.8).alpha, 1);
  EXPECT_FLOAT_EQ(micDotLook(true, 0).scale, 1);
  EXPECT_NEAR(micDotLook(true, 0.8).scale, 1.35, 1e-6);
  EXPECT_NEAR(micDotLook(true, 0.8).alpha, 0.65, 1e-6);
  EXPECT_NEAR(micDotLook(true, 1.6).scale, 1, 1e-6);  // and back
  EXPECT_GT(micDotLook(true, 0.4).scale, 1.1);
}

TEST(VoiceScreens, ResultShowsTheMessageAndTheRouterDrawsBoth) {
  ScreenFrames frames;
  const VoiceScreenResult done{Outcome::success, "Claude is on the island.", ""};
  EXPECT_TRUE(has(drawn(frames, [&](ImDrawList* dl) { drawVoiceResult(dl, A, B, done); }), "Claude is on the island."));
  const auto none = drawn(frames, [&](ImDrawList* dl) { drawVoiceResult(dl, A, B, std::nullopt); });
  EXPECT_FALSE(has(none, "Claude is on the island."));

  pemma_test::ScreenState context;
  AppState& state = context.state;
  Bus& bus = context.bus;
  IslandScreens& screens = context.screens;
  screens.voiceTranscript = [] { return std::string("play some music"); };
  state.voiceResult = VoiceActionResult::success("Claude is on the island.");
  state.view = IslandView::listening;
  const auto listening = drawn(frames, [&](ImDrawList* dl) { EXPECT_TRUE(drawIslandScreen(screens, state, bus, dl, A, B)); });
  EXPECT_TRUE(has(listening, "play some music"));
  state.view = IslandView::voiceResult;
  const auto result = drawn(frames, [&](ImDrawList* dl) { EXPECT_TRUE(drawIslandScreen(screens, state, bus, dl, A, B)); });
  EXPECT_TRUE(has(result, "Claude is on the island."));
}

}  // namespace
}  // namespace pemma
