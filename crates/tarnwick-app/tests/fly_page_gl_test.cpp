// The Fly.io block of the Cloud page drawn for real under Xvfb at each step
// a user meets, saved as <build>/screenshots/fly-*.png to be looked at.

#include <filesystem>

#include <gtest/gtest.h>

#include "drawn_text.hpp"
#include "gl_window.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/settings/fly_section.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace {

namespace fs = std::filesystem;
namespace fsec = tarnwick::fly_section;
namespace st = tarnwick_core::settings;

// Operations that are never reached: every state is set by the test.
fsec::AccountOps unused() {
  fsec::AccountOps o;
  // Answers that no token is saved; the other operations stay empty, so a state that started one
  // of them would have nothing to call.
  o.load_token = []() -> std::expected<std::optional<std::string>, std::string> { return std::nullopt; };
  return o;
}

class FlyPageGl : public tw_test::GlWindow {
 protected:
  // The same size as the ImGui window in shoot(), so the page fills the picture.
  FlyPageGl() : GlWindow(760, 720) {}
  void SetUp() override {
    GlWindow::SetUp();
    // A skip or a fatal failure in the base only returns from the base. Without this check the
    // lines below would use ImGui with no window behind it.
    if (IsSkipped() || HasFatalFailure()) return;
    platform::lang::OVERRIDE = platform::lang::Lang::En;
    // The theme is chosen before its visuals are copied into ImGui's style.
    tarnwick::theme::set(tarnwick::theme::UiTheme::Solar);
    ImGui::GetStyle() = tarnwick::theme::visuals();
    // Marked as already read, so drawing the page does not start a reading that would replace the
    // state set by the test.
    section_.token_read = true;
    section_.token = fsec::TokenState::Missing;
  }
  void TearDown() override {
    platform::lang::OVERRIDE.reset();
    GlWindow::TearDown();
  }
  // Draws the page in its state, checks that it shows each of `shown`, and
  // saves it.
  void shoot(const std::string& name, std::initializer_list<const char*> shown) {
    // ImGui lays out some items from sizes measured in the frame before, so the page is drawn a
    // few times before its text and picture are taken.
    for (int i = 0; i < 3; ++i)
      frame([&](ImDrawList*) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(760, 720));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        fsec::show(section_, {hosts_, pending_, in_use_});
        ImGui::End();
      });
    // A missing text is reported without stopping, so the picture is still saved and can show what
    // was drawn instead.
    for (const char* text : shown) EXPECT_TRUE(tw_test::drew(text)) << name << ": " << text << " in:\n" << tw_test::drawn_text();
    fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
    ASSERT_TRUE(platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / name, picture()));
  }
  void connected() {
    section_.token = fsec::TokenState::Saved;
    section_.tested = tarnwick_core::fly::TokenInfo{"test-org", "Test Org", "tok_1"};
    section_.regions = std::vector<tarnwick_core::fly::Region>{{"ams", "Amsterdam, Netherlands"}, {"iad", "Ashburn, Virginia (US)"}};
    // Says the one automatic loading has happened; otherwise the page would ask for regions
    // through an operation that is empty here.
    section_.regions_auto_loaded = true;
    section_.region = "iad";
  }

  fsec::FlySection section_{unused()};
  std::vector<st::CloudHost> hosts_;
  std::vector<st::FlyPending> pending_;
  // Pairs of a host id and a session name, matched against the id of a machine in hosts_.
  std::vector<std::pair<std::string, std::string>> in_use_;
};

TEST_F(FlyPageGl, EachStepOfAMachine) {
  shoot("fly-1-not-connected.png", {"Fly.io account", "Connect to Fly.io", "Connect to Fly.io first."});
  section_.orgs = std::vector<tarnwick_core::fly::FlyctlOrg>{{"personal", "My Org"}, {"test-org", "Test Org"}};
  section_.org = "test-org";
  shoot("fly-2-organizations.png", {"Test Org", "Use this organization"});
  // Back to no list and no choice, so the organization picker is gone from the next picture.
  section_.orgs = std::monostate{};
  section_.org.reset();
  connected();
  shoot("fly-3-connected.png", {"Connected: Test Org (test-org)", "Create my machine"});
  section_.confirm = fsec::Confirm{fsec::Confirm::Kind::Create, "iad"};
  shoot("fly-4-confirm-create.png", {"Create and accept the cost", "Cancel"});
  section_.confirm.reset();
  pending_.push_back({"tarnwick-a1b2c3", "iad", "2026-12-28T08:00:00Z"});
  // The running job names the same app as the pending record, as it does during a real creation.
  section_.status.job = fsec::JobLine{"tarnwick-a1b2c3", fsec::JobKind::Create, tarnwick::fly_create::FlyStep::HostKey};
  shoot("fly-5-creating.png", {"Creating", "tarnwick-a1b2c3"});
  section_.status.job.reset();
  // A finished creation leaves no pending record; the machine itself takes its place below.
  pending_.clear();
  st::CloudHost machine;
  machine.id = "h1";
  machine.name = "tarnwick-a1b2c3";
  machine.ssh_host = "203.0.113.7";
  machine.ssh_user = "tarnwick";
  machine.fly = st::FlyMachine{"tarnwick-a1b2c3", "m_1", "vol_1", "iad"};
  hosts_.push_back(machine);
  section_.status.known["tarnwick-a1b2c3"] = fsec::KnownState::On;
  shoot("fly-6-machine-on.png", {"App tarnwick-a1b2c3 \u00b7 region iad \u00b7 on"});
  // "h1" is the id of the machine above, so its row has to name this session.
  in_use_.push_back({"h1", "Login page"});
  pending_.push_back({"tarnwick-d4e5f6", "ams", "2026-12-28T09:00:00Z"});
  // Errors are keyed by app name, which puts this one on the incomplete machine's row.
  section_.status.errors["tarnwick-d4e5f6"] = "deleting the volume: Fly.io rejected the request (HTTP 500): busy";
  shoot("fly-7-in-use-and-incomplete.png",
        {"Incomplete machine", "App tarnwick-d4e5f6 \u00b7 region ams", "Login page", "HTTP 500"});
  // A machine in use refuses Delete, so the session lets go before the confirmation is opened.
  in_use_.clear();
  section_.confirm = fsec::Confirm{fsec::Confirm::Kind::Delete, "tarnwick-a1b2c3"};
  shoot("fly-8-confirm-delete.png", {"Delete the Fly.io app"});
}

}  // namespace
