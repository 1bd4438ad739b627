// The chat's "Mail" chip beside the model chip, through the island's own
// frames: shown only while a mail account is set up, a click switches the
// chat's mail mode and leaves the keyboard in the text field, and a request
// sent then goes out with mail mode on.

#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/PromptScreen.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Agents/ClaudeService.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

const ImVec2 A{0, 40};
const ImVec2 B{624, 292};

// Stands in for the chat service: it keeps each request and answers nothing, so the test sees what
// the prompt would have sent.
class RecordingChat final : public ClaudeService {
 public:
  std::vector<std::pair<std::string, bool>> asked;  ///< the request, mail mode
  void chat(const std::string& query, const std::optional<PromptContext>&, AppState& state,
            std::function<void()> done) override {
    // The mode is copied at the moment of the call, because later clicks change the state it is
    // read from.
    asked.emplace_back(query, state.chatMailMode);
    // Called at once, so the request counts as finished and the prompt can be used again in the
    // next frame.
    if (done) done();
  }
};

// Finds the chip by its text with the spaces taken out, so letters drawn apart still match. The
// whole run has to be "Mail"; a longer text that contains the word is passed over.
std::optional<tw_test::DrawnRun> mailChip() {
  for (const auto& r : tw_test::drawn_runs()) {
    std::string squeezed;
    for (char c : r.text)
      if (c != ' ') squeezed += c;
    if (squeezed == "Mail") return r;
  }
  return std::nullopt;
}

class MailChip : public ::testing::Test, protected pemma_test::ScreenState {
 protected:
  std::shared_ptr<RecordingChat> chat = std::make_shared<RecordingChat>();
  pemma_test::ScreenFrames frames;
  bool accountSet = true;

  void SetUp() override {
    screens.chat = chat;
    // The prompt asks through this function, so changing accountSet in the middle of a test takes
    // effect on a later frame without setting anything up again.
    screens.prompt.mailAccountSet = [this] { return accountSet; };
    state.view = IslandView::prompt;
  }
  auto drawer() {
    return [this] { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), A, B); };
  }
};

TEST_F(MailChip, SwitchesMailModeAndKeepsTheKeyboardInTheField) {
  frames.frame(drawer());
  frames.frame(drawer());
  auto chip = mailChip();
  ASSERT_TRUE(chip) << tw_test::drawn_text();
  // chipRight is filled in by the drawing, so it can be compared only after the frames above.
  EXPECT_LT(chip->box.Max.x, screens.prompt.chipRight) << "left of the model chip";
  EXPECT_FALSE(state.chatMailMode);
  frames.click(chip->centre().x, chip->centre().y, drawer());
  EXPECT_TRUE(state.chatMailMode);
  frames.frame(drawer());
  frames.type("sort my inbox", drawer());
  // No click on the field came in between: had the chip taken the keyboard, the typed words would
  // be missing here.
  EXPECT_EQ(screens.prompt.text, "sort my inbox") << "the field kept the keyboard";
  frames.key(ImGuiKey_Enter, drawer());
  ASSERT_EQ(chat->asked.size(), 1u);
  EXPECT_EQ(chat->asked[0], (std::pair<std::string, bool>{"sort my inbox", true}));

  frames.frame(drawer());
  // Looked up again, since sending the request may have changed the layout and moved the chip.
  chip = mailChip();
  ASSERT_TRUE(chip);
  frames.click(chip->centre().x, chip->centre().y, drawer());
  EXPECT_FALSE(state.chatMailMode);

  // Without an account there is no chip, and mail mode cannot stay on.
  frames.click(chip->centre().x, chip->centre().y, drawer());
  // Switched on once more first; with the mode already off, the check after the account goes would
  // prove nothing.
  ASSERT_TRUE(state.chatMailMode);
  accountSet = false;
  frames.frame(drawer());
  EXPECT_FALSE(mailChip());
  // No click did this: drawing one frame without an account is enough to end mail mode.
  EXPECT_FALSE(state.chatMailMode);
}

TEST_F(MailChip, APlanInAReplyShowsItsCardNotItsCode) {
  state.chatHistory.push_back(ChatMessage{"u1", ChatRole::user, "flag the invoice"});
  state.chatHistory.push_back(ChatMessage{
      "a1", ChatRole::assistant,
      "I will flag it.\n```olvane-mail\n{\"summary\":\"Flag\",\"actions\":[{\"type\":\"flag\",\"messages\":[3]}]}\n```"});
  // A block that names no actions is no usable plan, so the reply shows a line with the reason in
  // place of a card.
  state.chatHistory.push_back(ChatMessage{"a2", ChatRole::assistant, "Here.\n```olvane-mail\n{\"actions\":[]}\n```"});
  for (int i = 0; i < 3; ++i) frames.frame(drawer());
  std::string all;
  for (const auto& t : tw_test::drawn_texts()) all += t + "\n";
  std::string squeezed;
  // Just spaces are taken out; the line break after each drawn text stays, so a phrase searched
  // for below must come from a single one.
  for (char c : all)
    if (c != ' ') squeezed += c;
  EXPECT_NE(squeezed.find("Iwillflagit."), std::string::npos) << all;
  EXPECT_TRUE(tw_test::drawn_words("Flag")) << "the plan's card, under its title\n" << all;
  EXPECT_NE(squeezed.find("Themailplancouldnotberead:noactions"), std::string::npos) << all;
  // Neither the fence's label nor the JSON's keys may be drawn, for the good plan or for the one
  // that could not be read.
  EXPECT_EQ(squeezed.find("olvane-mail"), std::string::npos) << all;
  EXPECT_EQ(squeezed.find("\"actions\""), std::string::npos) << all;
}

}  // namespace
}  // namespace pemma
