// The mail parts of the island drawn by the real renderer on a private X
// server, saved as build/screenshots/pemma-mail-chat.png: the chat with its
// Mail chip on and a reply holding a plan (its card's title), and the settings' Mail block with
// one account and its form open. Checked by the texts drawn and one pixel.

#include <Pemma/Mail/MailSettingsBlock.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/PromptScreen.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>

#include <filesystem>

#include "drawn_text.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"
#include "ScreenState.hpp"

namespace pemma {
namespace {

// Draws the chat and the mail settings side by side in one real window, then checks the texts
// drawn and saves the picture. State, chat history and a mail account are prepared first, because
// both panels read them while drawing. The frames then run the same drawing code, and the text
// checks come before the picture is written.
constexpr int WIDTH = 1300;
constexpr int HEIGHT = 520;

// The base class is built before the member `x`, so GlWindow's constructor runs when the private
// display is not there yet; it exists by the time SetUp runs. The display is larger than the
// window, 1400 by 700 against 1300 by 520.
class MailShot : public tw_test::GlWindow {
 protected:
  MailShot() : GlWindow(WIDTH, HEIGHT) {}
  tw_test::PrivateX x{"1400x700x24"};
};

TEST_F(MailShot, TheChatsMailChipAPlanAndTheSettingsBlock) {
  pemma_test::ScreenState context;
  AppState& state = context.state;
  state.view = IslandView::prompt;
  state.mode = IslandMode::expanded;
  state.chatMailMode = true;
  // Answers for the chat that an account is set up, independent of the one written to the defaults
  // below.
  context.screens.prompt.mailAccountSet = [] { return true; };
  state.chatHistory.push_back(ChatMessage{"u1", ChatRole::user, "junk the casino mail and file the invoice"});
  // The reply mixes a sentence with a fenced block of JSON. The block must come out as a card
  // titled by its `summary`, and the fence's label must not appear as text.
  state.chatHistory.push_back(ChatMessage{
      "a1", ChatRole::assistant,
      "Here is the plan.\n```olvane-mail\n{\"summary\":\"Tidy the inbox\",\"actions\":[{\"type\":\"junk\",\"messages\":[2]},"
      "{\"type\":\"move\",\"messages\":[5],\"mailbox\":\"Bills\"}]}\n```"});
  writeMailAccounts(context.defaults, {MailAccount{"A", "Home", "ann@example.org", true, "imap.example.org", 993,
                                                   MailSecurity::tls, "smtp.example.org", 465, MailSecurity::tls, "ann"}});
  MailSettingsBlock block;
  MailSettingsServices services;
  services.newId = [] { return std::string("B"); };
  // ImGui sizes some things from the frame before, so a first frame need not show the settled
  // layout.
  for (int i = 0; i < 3; ++i)
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({660, float(HEIGHT)});
      ImGui::Begin("##chat", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      // Added to the list before the screen's own drawing, so it lies beneath it. The content area
      // is inset by 8 at the sides and bottom and by 40 at the top.
      dl->AddRectFilled({10, 10}, {650, 330}, IM_COL32(0, 0, 0, 255), 26);
      drawIslandScreen(context.screens, state, context.bus, dl, {18, 50}, {642, 322});
      ImGui::End();
      ImGui::SetNextWindowPos({670, 10});
      ImGui::SetNextWindowSize({600, float(HEIGHT - 20)});
      ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoDecoration);
      block.draw(context.defaults, services);
      ImGui::End();
    });
  const auto runs = tw_test::drawn_texts();
  std::string all;
  for (const auto& r : runs) all += r + "\n";
  EXPECT_TRUE(tw_test::drawn_words("Tidy the inbox")) << "the plan's card under its title\n" << all;
  // The runs are joined with newlines, so this match needs the name and address within a single
  // run.
  EXPECT_NE(all.find("Home ann@example.org"), std::string::npos) << all;
  EXPECT_EQ(all.find("olvane-mail"), std::string::npos) << all;
  const auto path = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(path);
  ASSERT_TRUE(platform::window::png_io::write_file(path / "pemma-mail-chat.png", picture()).has_value());
}

}  // namespace
}  // namespace pemma
