// The guided chat drawn for real under Xvfb: a conversation with a pending
// permission card, and one with the interrupted card and a refused send, saved
// as <build>/screenshots/chat-*.png to be looked at.

#include <filesystem>

#include <gtest/gtest.h>

#include "drawn_text.hpp"
#include "gl_window.hpp"
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/views/chat_view.hpp>
#include <tarnwick_app/workspace/views/resume_picker.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::chat_view;
using tarnwick::chat_loader::Pending;
using tarnwick_core::handoff::Role;

// Draws in a real GL window of 1000 by 700 pixels. Both tests render a few frames first and save
// the picture last, so the saved image shows the settled state.
class ChatGl : public tw_test::GlWindow {
 protected:
  ChatGl() : GlWindow(1000, 700) {}
  void draw(ChatView& view, const tarnwick_core::model::Session& s,
            const std::optional<tarnwick::chat_loader::ConversationRead>& conversation,
            const std::optional<tarnwick::chat_loader::PendingRead>& pending) {
    // ImGui places some items by sizes it measured in the frame before, so one frame could catch
    // an unsettled layout. The rectangles in Drawn and the saved picture come from the third.
    for (int i = 0; i < 3; ++i)
      frame([&](ImDrawList*) {
        // The area covers the window from its corner, so the positions the view stores in Drawn
        // can be used directly as pixel positions in at().
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 700));
        ImGui::Begin("area", nullptr, ImGuiWindowFlags_NoDecoration);
        // The hook folder does not exist: the pending state is handed in and no button is pressed
        // here.
        view.show(s, conversation, false, pending, "/nonexistent/hooks");
        ImGui::End();
      });
  }
  void save(const std::string& name) {
    fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
    // A failed ASSERT leaves only this helper. The test is marked as failed but goes on with its
    // next step.
    ASSERT_TRUE(platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / name, picture()));
  }
};

TEST_F(ChatGl, APermissionCardUnderTheConversation) {
  tarnwick::theme::set(tarnwick::theme::UiTheme::Solar);
  ImGui::GetStyle() = tarnwick::theme::visuals();
  tarnwick_core::model::Session s;
  s.id = "5f0c2a7e-1b2c-4d5e-8f90-a1b2c3d4e5f6";
  s.tmux_name = "tarnwick-5f0c2a7e";
  std::vector<tarnwick_core::handoff::Turn> turns = {
      {Role::User, "Add a login page with a blue button"},
      {Role::Agent, "I will add the page. First the form, then the styles; the button takes the accent colour."},
      {Role::User, "Then clean the build folder"}};
  tarnwick_core::permission::PermissionRequest q{"0123456789abcdef", "Bash", {{"command", "rm -rf build"}}};
  ChatView view;
  draw(view, s, turns, tarnwick::chat_loader::PendingRead(Pending{Pending::Kind::Request, q, ""}));
  // Something is drawn where the card's Allow button is.
  const Draft& d = view.drafts.at(s.id);
  // The button's rectangle has a width only while the card offers its buttons; once an answer is
  // on its way both x values are equal.
  ASSERT_GT(d.drawn.allow_max.x, d.drawn.allow_min.x);
  // Halfway across and two pixels below the top edge: with x from 100 to 180 the point is x = 140,
  // above the middle where the label sits.
  auto p = at(int((d.drawn.allow_min.x + d.drawn.allow_max.x) / 2), int(d.drawn.allow_min.y + 2));
  EXPECT_GT(p.a, 0);
  save("chat-permission.png");

  ChatView other;
  // The draft is made before the view has seen the session, holding what a refused send leaves
  // behind: the reason and the untouched text. No typing is needed to show it.
  other.drafts[s.id].error = "a message cannot start with «/».";
  other.drafts[s.id].text = "/compact";
  draw(other, s, turns, tarnwick::chat_loader::PendingRead(Pending{Pending::Kind::Interrupted, {}, ""}));
  save("chat-interrupted.png");
}

TEST_F(ChatGl, TheResumePicker) {
  tarnwick::theme::set(tarnwick::theme::UiTheme::Solar);
  ImGui::GetStyle() = tarnwick::theme::visuals();
  namespace rp = tarnwick::resume_picker;
  // Taken once and used both for the rows' times and for show(), so the ages stay 90 seconds, 51
  // hours and 3 hours however long the drawing takes.
  auto now = std::chrono::system_clock::now();
  using namespace std::chrono_literals;
  rp::ResumePicker picker;
  std::vector<rp::Row> rows = {
      {{"11111111-2222-4333-8444-555555555555", "/home/ana/app", "Login page", now - 90s, 48'200}, std::nullopt},
      {{"abcdef12-bbbb-4ccc-8ddd-eeeeeeeeeeee", "/home/ana/app-side", std::nullopt, now - 51h, 2'400'000}, "s1"},
      {{"0b6f2d1c-52a4-4d8e-a3f7-2c9e5b1d7a44", "/home/ana/app", "Fix the flaky test", now - 3h, 900}, std::nullopt}};
  // The finished rows go straight into the load state, so no conversation file is read.
  picker.load = rows;
  for (int i = 0; i < 3; ++i)
    frame([&](ImDrawList*) { rp::show(picker, now); });
  // Each conversation's title, or its id when it has none, on its row.
  for (const char* shown : {"Login page", "Fix the flaky test", "abcdef12"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << " in:\n" << tw_test::drawn_text();
  save("resume-picker.png");
}

}  // namespace
