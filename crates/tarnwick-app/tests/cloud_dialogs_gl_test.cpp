// The send and bring-back dialogs and the plan's Full mode drawn for real
// under Xvfb, saved as <build>/screenshots/cloud-*.png and plan-full.png to be
// looked at.

#include <filesystem>

#include <gtest/gtest.h>

#include "drawn_text.hpp"
#include "gl_window.hpp"
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/cloud.hpp>
#include <tarnwick_app/workspace/views/plan_view.hpp>

namespace {

namespace fs = std::filesystem;
namespace cloud = tarnwick::cloud;

// Draws the dialogs and the plan view in a real window, checks what they return or write, and
// saves a picture of each state. SetUp prepares the theme, draw() puts a dialog body through
// frames of the one ImGui window "dialog", and save() writes what picture() then holds, so drawing
// has to come first. The forms live in the test, outside the frames, so one can be shown again
// later with a close request.
class CloudGl : public tw_test::GlWindow {
 protected:
  CloudGl() : GlWindow(900, 640) {}
  void SetUp() override {
    GlWindow::SetUp();
    // GoogleTest skips the test body after a skip or a fatal failure, but not the rest of this
    // function, and the style below needs a live ImGui context.
    if (IsSkipped() || HasFatalFailure()) return;
    tarnwick::theme::set(tarnwick::theme::UiTheme::Solar);
    ImGui::GetStyle() = tarnwick::theme::visuals();
  }
  template <typename F>
  void draw(F body) {
    // An auto-resized ImGui window takes its size from content measured in an earlier frame, so a
    // single frame would not show the settled layout. The body runs three times, and so do the
    // expectations in it.
    for (int i = 0; i < 3; ++i)
      frame([&](ImDrawList*) {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::Begin("dialog", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
        body();
        ImGui::End();
      });
  }
  void save(const std::string& name) {
    fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
    // A failed ASSERT leaves only save(); the calling test goes on to its next picture.
    ASSERT_TRUE(platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / name, picture()));
  }
};

TEST_F(CloudGl, SendAndBringBack) {
  cloud::SendForm two{"Login page", {{"h1", "build box"}, {"h2", "gpu box"}}, 1, std::nullopt};
  draw([&] { EXPECT_FALSE(cloud::show_send(two, false).has_value()); });
  save("cloud-send.png");
  cloud::SendForm one{"Login page", {{"h1", "build box"}}, 0, std::string("Wait for the job in progress to finish.")};
  draw([&] { cloud::show_send(one, false); });
  save("cloud-send-one-host.png");
  cloud::BringBackForm back{"Login page", true, std::nullopt};
  draw([&] { cloud::show_bring_back(back, false); });
  save("cloud-bring-back.png");
  // Escape's close request cancels when nothing was clicked.
  draw([&] {});
  std::optional<cloud::SendEvent> closed;
  // One frame is enough, as this looks at the returned event and not at the layout. The name
  // "dialog" finds the window that draw() used.
  frame([&](ImDrawList*) {
    ImGui::Begin("dialog");
    closed = cloud::show_send(two, true);
    ImGui::End();
  });
  EXPECT_EQ(closed, cloud::SendEvent::Cancel);
}

TEST_F(CloudGl, ThePlanAsMarkdown) {
  // "Tests" stands only in the Markdown and not in the item list, so finding it among the drawn
  // text shows that Full mode draws the document itself.
  tarnwick_core::progress::PickedPlan plan{
      "/home/ana/app/docs/plans/login.md",
      {{{"Form", tarnwick_core::progress::ItemState::Done}, {"Styles", tarnwick_core::progress::ItemState::InProgress}}},
      "# Login page\n\nA form with a **blue** button; the styles follow the `theme`.\n\n## Steps\n\n- [x] Form\n- [~] "
      "Styles\n- [ ] Tests\n  1. unit\n  2. screenshot\n\n> Keep the old page until the new one ships.\n\n```sh\nnpm "
      "test\n```\n\n| step | owner |\n|---|---|\n| form | ana |\n"};
  tarnwick::plan_view::PlanMode mode = tarnwick::plan_view::PlanMode::Full;
  tarnwick::plan_view::MarkdownCache cache;
  for (int i = 0; i < 3; ++i)
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 640));
      ImGui::Begin("area", nullptr, ImGuiWindowFlags_NoDecoration);
      tarnwick::plan_view::show(plan, mode, cache);
      ImGui::End();
    });
  // The Markdown drawn as text: headings, marks without their asterisks,
  // the list, the quote, the code and the table's cells.
  for (const char* shown : {"Login page", "Steps", "blue", "Form", "Styles", "Tests", "unit", "screenshot",
                            "Keep the old page until the new one ships.", "npm test", "owner", "ana"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << " in:\n" << tw_test::drawn_text();
  // The source has "**blue**" and a fenced block, so either marker in the drawn text would mean
  // that the Markdown was printed raw.
  EXPECT_FALSE(tw_test::drew("**")) << tw_test::drawn_text();
  EXPECT_FALSE(tw_test::drew("```")) << tw_test::drawn_text();
  // The checks above are EXPECTs, so the picture is written even when one fails and can be looked
  // at.
  save("plan-full.png");
}

}  // namespace
