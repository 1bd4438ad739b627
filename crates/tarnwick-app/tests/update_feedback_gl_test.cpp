// The update dialog, the refusal banner, the feedback window and the usage
// notice drawn for real under Xvfb, saved as <build>/screenshots/update-*.png,
// feedback-*.png and telemetry-notice.png to be looked at.

#include <filesystem>
#include <gtest/gtest.h>
#include "gl_window.hpp"
#include <tarnwick_app/feedback/feedback_dialog.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/telemetry/notice.hpp>
#include <tarnwick_app/update/update_view.hpp>
#include <tarnwick_core/lang/lang.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

// Fixture for screenshot tests: draw() lays a body into one ImGui window that fills the 1000 by
// 720 picture, and save() writes that picture to disk. A test may alternate the two to record
// several states.
class UpdateGl : public tw_test::GlWindow {
 protected:
  UpdateGl() : GlWindow(1000, 720) {}
  void SetUp() override {
    GlWindow::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it is checked
    // again here before the ImGui style is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    theme::set(theme::UiTheme::Solar);
    ImGui::GetStyle() = theme::visuals();
  }
  // The body runs four times, once per frame, so it must bear repeating. A result it assigns to a
  // captured variable is overwritten by each frame, and the test sees the last one.
  template <typename F>
  void draw(F body) {
    for (int i = 0; i < 4; ++i)
      frame([&](ImDrawList*) {
        // ImGui applies these two settings to the next window begun, so they are repeated in each
        // frame. The size matches the one given to the constructor.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 720));
        ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
      });
  }
  void save(const std::string& name) {
    fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
    // A failed ASSERT here leaves save() and not the test, so the remaining pictures are still
    // drawn and written.
    ASSERT_TRUE(platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / name, picture()));
  }
  tarnwick_core::lang::OverrideGuard english{tarnwick_core::lang::Lang::En};
};

// Returns an updater that already has a release in hand, so no update check is needed. The current
// version is 0.1.46 and the notes cover two later ones, 0.2.0 and 0.1.50.
updater::Updater with_release() {
  updater::Config c;
  c.host = "127.0.0.1:9";
  c.version = "0.1.46";
  updater::Updater u(c);
  tarnwick_core::update::Manifest m;
  m.version = "0.2.0";
  m.changes = {{"0.2.0", {"The program folder updates itself", "Send Feedback from the Help menu"}},
               {"0.1.50", {"Usage notice"}}};
  u.available = m;
  u.notes_open = true;
  // Fixed paths replace the search for the program folder, so the picture does not depend on where
  // the test runs.
  u.locate = [] {
    return std::expected<updater::Programs, std::string>(updater::Programs{"/opt/tarnwick/bin", "/opt/tarnwick/bin/tarnwick",
                                                                          "/opt/tarnwick/bin/tarnwick-window",
                                                                          "/opt/tarnwick/bin/pemma"});
  };
  return u;
}

TEST_F(UpdateGl, DialogAndRefusal) {
  updater::Updater u = with_release();
  update_view::DialogEvent event = update_view::DialogEvent::None;
  // The test sends no click, so the dialog must report None.
  draw([&] { event = update_view::dialog(u, false); });
  EXPECT_EQ(event, update_view::DialogEvent::None);
  save("update-dialog.png");
  // A second updater keeps the state of the dialog just drawn out of the banner picture.
  updater::Updater refused = with_release();
  refused.notes_open = false;
  refused.status = updater::Status{updater::Status::Kind::InstallFailed,
                                   "the download did not pass verification: the zip ed25519 signature is not valid. Not "
                                   "installing."};
  draw([&] { update_view::banner(refused); });
  save("update-refused-banner.png");
}

TEST_F(UpdateGl, FeedbackWindowAndNotice) {
  // One window object goes through three states in turn: a filled draft, a failed send and a
  // finished send. Setting `send` directly shows the last two without any request being made.
  feedback_dialog::FeedbackWindow w;
  w.open_window();
  w.draft.message = "The sidebar flickers when I resize the window.";
  w.draft.email = "ana@example";
  w.draft.include_log = true;
  w.log = feedback_dialog::LogRead{"2026-12-28T05:00:01Z INFO tarnwick 0.1.46 started\n2026-12-28T05:00:02Z INFO "
                                   "Update check (automatic): tarnwick 0.2.0 available\n"};
  draw([&] { w.draw(); });
  save("feedback-window.png");
  w.send = feedback_dialog::SendFinished{{feedback_send::Outcome::Kind::Failed, 0, "HTTP 500"}};
  w.draft.email.clear();
  draw([&] { w.draw(); });
  save("feedback-failed.png");
  w.send = feedback_dialog::SendSent{};
  draw([&] { w.draw(); });
  save("feedback-sent.png");
  telemetry::TelemetryClick click = telemetry::TelemetryClick::None;
  draw([&] {
    // Starts 8 pixels from the left; the width 984 is 1000 less 8 on both sides.
    ImGui::SetCursorPos(ImVec2(8, 28));
    click = telemetry::telemetry_notice_body(984);
  });
  EXPECT_EQ(click, telemetry::TelemetryClick::None);
  save("telemetry-notice.png");
}

}  // namespace
