// The update banner and the release-notes dialog, drawn in headless frames.

#include <tarnwick_app/update/update_view.hpp>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>

#include "imgui_headless.hpp"

namespace tarnwick::update_view {
namespace {

using updater::Status;

// The locator is replaced so that the program folder is looked up under a path that does not
// exist, and no result depends on what the machine running the tests has installed.
updater::Updater make_updater() {
  updater::Config config;
  config.host = "127.0.0.1:9";
  config.version = "0.1.46";
  updater::Updater u(config);
  u.locate = [] { return updater::bundle_at("/nonexistent/bin/tarnwick-window", nullptr); };
  return u;
}

// The parameter is moved into m.version first, so the change list has to read m.version: by then
// `version` itself has been moved from.
tarnwick_core::update::Manifest release(std::string version) {
  tarnwick_core::update::Manifest m;
  m.version = std::move(version);
  m.changes = {{m.version, {"Faster start"}}};
  return m;
}

// The rectangle of the child window whose name ends with `name`.
ImRect window_rect(std::string_view name) {
  for (ImGuiWindow* w : GImGui->Windows) {
    std::string_view full = w->Name;
    // ImGui names a child window "parent/name_" plus eight hex digits, so nine characters follow
    // the name. For "update-banner" (13 characters) the full name needs at least 22, and the
    // comparison starts 22 from its end.
    if (full.size() >= name.size() + 9 && full.substr(full.size() - name.size() - 9, name.size()) == name) {
      return w->Rect();
    }
  }
  // No match gives an empty rectangle, which the caller's check of the width turns into a failure.
  return {};
}

TEST(UpdateBanner, ShownOnlyWithAStatus) {
  tw_test::HeadlessImGui gui;
  struct Case {
    std::optional<Status> status;
    bool shown;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{Status{Status::Kind::Checking, {}}, true},
                        Case{Status{Status::Kind::UpToDate, {}}, true},
                        Case{Status{Status::Kind::CheckFailed, "no route"}, true},
                        Case{Status{Status::Kind::Installing, "0.2.0"}, true},
                        Case{Status{Status::Kind::InstallFailed, "disk full"}, true}}) {
    updater::Updater u = make_updater();
    u.status = c.status;
    bool shown = false;
    gui.frame(1.0f / 60, [&] { shown = banner(u); });
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(u.status, c.status);  // drawing alone changes nothing
  }
}

// One frame with the banner in a 900 x 300 window.
bool banner_frame(updater::Updater& u) {
  // The fixed position and size keep the banner in the same place in each frame, so a rectangle
  // read after one frame can aim the mouse in the next.
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(900, 300));
  ImGui::Begin("host");
  bool shown = banner(u);
  ImGui::End();
  ImGui::Render();
  return shown;
}

TEST(UpdateBanner, CloseClearsTheStatus) {
  tw_test::HeadlessImGui gui;
  updater::Updater u = make_updater();
  u.status = Status{Status::Kind::UpToDate, {}};
  banner_frame(u);
  ImRect inner = window_rect("update-banner");
  ASSERT_GT(inner.GetWidth(), 100);
  // The Close button sits at the right end of the banner's line.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(inner.Max.x - 6, inner.Min.y + ImGui::GetFrameHeight() / 2);
  // An ImGui button fires by default when the mouse is released over it after being pressed there.
  // The first pass only places the pointer, the second presses and the third releases.
  for (bool down : {false, true, false}) {
    io.MouseDown[0] = down;
    banner_frame(u);
  }
  EXPECT_FALSE(u.status);
  EXPECT_FALSE(banner_frame(u));
}

TEST(UpdateDialog, WantedOnlyWhenOpenWithAReleaseAndNoWindowOver) {
  struct Case {
    bool open;
    bool available;
    bool window_open;
    bool wanted;
  };
  // The first case meets all the conditions; each of the others changes just one of them, so a
  // wrong answer points to the condition that was ignored.
  for (Case c : {Case{true, true, false, true}, Case{false, true, false, false}, Case{true, false, false, false},
                 Case{true, true, true, false}}) {
    updater::Updater u = make_updater();
    u.notes_open = c.open;
    if (c.available) u.available = release("0.2.0");
    EXPECT_EQ(dialog_wanted(u, c.window_open), c.wanted) << c.open << c.available << c.window_open;
  }
}

TEST(UpdateDialog, EscapeCountsAsLaterAndClosesIt) {
  tw_test::HeadlessImGui gui;
  ImGuiIO& io = ImGui::GetIO();
  // In this ImGui key interface KeyMap gives the index into KeysDown, so Escape is whatever
  // KeysDown[27] says. It must be set before the first frame.
  io.KeyMap[ImGuiKey_Escape] = 27;
  updater::Updater u = make_updater();
  u.available = release("0.2.0");
  u.notes_open = true;
  DialogEvent event = DialogEvent::None;
  // The event is applied in the frame that produced it, which clears notes_open; the popup itself
  // is closed by close_dialog in the next frame, when the dialog is no longer wanted.
  auto draw = [&] {
    if (dialog_wanted(u, false)) {
      event = dialog(u, false);
      apply(u, event, false);
    } else {
      close_dialog();
    }
  };
  gui.frame(1.0f / 60, draw);
  EXPECT_EQ(event, DialogEvent::None);
  EXPECT_TRUE(u.notes_open);
  // IsPopupOpen works out the ID from the current window, so it is asked inside a frame. Asking
  // before draw shows that the popup opened by the previous frame is still there.
  gui.frame(1.0f / 60, [&] { EXPECT_TRUE(ImGui::IsPopupOpen(DIALOG_ID)); draw(); });
  io.KeysDown[27] = true;
  gui.frame(1.0f / 60, draw);
  io.KeysDown[27] = false;
  EXPECT_EQ(event, DialogEvent::Later);
  EXPECT_FALSE(u.notes_open);
  gui.frame(1.0f / 60, [&] { draw(); EXPECT_FALSE(ImGui::IsPopupOpen(DIALOG_ID)); });
}

TEST(UpdateDialog, ClosedWhenTheReleaseGoesAway) {
  tw_test::HeadlessImGui gui;
  updater::Updater u = make_updater();
  u.available = release("0.2.0");
  u.notes_open = true;
  auto draw = [&] {
    if (dialog_wanted(u, false)) apply(u, dialog(u, false), false);
    else close_dialog();
  };
  gui.frame(1.0f / 60, draw);
  gui.frame(1.0f / 60, [&] { EXPECT_TRUE(ImGui::IsPopupOpen(DIALOG_ID)); draw(); });
  // An automatic check found this copy up to date meanwhile.
  u.finish(false, updater::Outcome{updater::Outcome::Kind::UpToDate, std::nullopt, {}});
  // The outcome clears notes_open at once, but the popup needs one more frame to run close_dialog,
  // and the frame after that checks it.
  EXPECT_FALSE(u.notes_open);
  gui.frame(1.0f / 60, draw);
  gui.frame(1.0f / 60, [&] { EXPECT_FALSE(ImGui::IsPopupOpen(DIALOG_ID)); draw(); });
}

}  // namespace
}  // namespace tarnwick::update_view
