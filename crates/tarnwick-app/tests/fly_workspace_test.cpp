// The Workspace's Fly.io jobs for real: the local Machines API server and a
// real sshd as the machine behind it, the Settings dialog open on the Cloud
// page. A creation shows its steps on the job line, the machine is listed
// as "on" and in the sidebar's cloud hosts, Stop and Start follow, and
// Delete takes it away with its key, its pinned host key and the shared ssh
// connection the probe left.

#include <gtest/gtest.h>

#include "fly_host.hpp"
#include "workspace_fixture.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/fly/fly_jobs.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>
#include <tarnwick_core/host/remote.hpp>

namespace tarnwick::app {
namespace {

using namespace frame_test;
namespace fj = fly_jobs;
using Kind = fly_section::FlyAction::Kind;

constexpr const char* TOKEN = "FlyV1 fm2_workspace_token";

class FlyWorkspace : public WorkspaceFrame {
 protected:
  void SetUp() override {
    if (auto missing = tw_test::FlyHost::why_not()) GTEST_SKIP() << *missing;
    // The host is named before the window's threads start, as they read the environment.
    ASSERT_TRUE(host_.start());
    setenv("TARNWICK_FLY_HOST", host_.server().host().c_str(), 1);
    setenv("TARNWICK_FLY_CA_FILE", host_.server().cert().c_str(), 1);
    WorkspaceFrame::SetUp();
    platform::lang::set_spanish(false);
    ws_->fly.services.load_token = []() -> std::expected<std::optional<std::string>, std::string> { return std::string(TOKEN); };
    ws_->fly.image = "registry.example/owner/tarnwick-cloud:1";
  }
  void TearDown() override {
    unsetenv("TARNWICK_FLY_HOST");
    unsetenv("TARNWICK_FLY_CA_FILE");
    host_.stop();
    WorkspaceFrame::TearDown();
  }
  SettingsDialog& dialog() { return std::get<SettingsDialog>(*ws_->dialog); }
  fs::path cloud_dir() const { return tmp_.path() / "home/.local/share/tarnwick/cloud"; }

  tw_test::FlyHost host_{TOKEN};
};

}  // namespace

TEST_F(FlyWorkspace, CreateStopStartAndDeleteAMachine) {
  ask_settings(*ws_, settings_dialog::SettingsPage::Cloud);
  ASSERT_TRUE(ws_->dialog);
  fj::start_fly(*ws_, {Kind::Create, {}, "iad", "test-org"});
  ASSERT_TRUE(ws_->fly.job) << ws_->fly.notice.value_or("");
  const std::string app = ws_->fly.job->name;
  // The page's job line follows the steps.
  std::set<fly_create::FlyStep> seen;
  ASSERT_TRUE(until([&] {
    if (const auto& job = dialog().fly_section->status.job; job && job->step) seen.insert(*job->step);
    return !ws_->fly.job;
  }));
  EXPECT_FALSE(seen.empty());
  EXPECT_FALSE(ws_->fly.notice) << *ws_->fly.notice;
  ASSERT_EQ(stored().settings.cloud_hosts.size(), 1u);
  const auto machine = stored().settings.cloud_hosts[0];
  EXPECT_EQ(machine.fly->app, app);
  EXPECT_EQ(machine.ssh_host, host_.address());
  EXPECT_TRUE(stored().settings.fly_pending.empty());
  EXPECT_EQ(dialog().fly_section->status.known.at(app), fly_section::KnownState::On);
  // The dialog lists it among its machines, as the sidebar does from the settings.
  ASSERT_EQ(dialog().opened.hosts.size(), 1u);
  EXPECT_EQ(dialog().form.hosts.size(), 1u);
  const fs::path socket = cloud_dir() / "ssh" / tarnwick_core::remote::control_socket_name(machine);
  EXPECT_TRUE(fs::exists(socket));
  fj::start_fly(*ws_, {Kind::Stop, app, {}, {}});
  ASSERT_TRUE(until([&] { return !ws_->fly.job; }));
  EXPECT_EQ(ws_->fly.known.at(app), fly_section::KnownState::Stopped);
  fj::start_fly(*ws_, {Kind::Start, app, {}, {}});
  ASSERT_TRUE(until([&] { return !ws_->fly.job; }));
  EXPECT_EQ(ws_->fly.known.at(app), fly_section::KnownState::On);
  fj::start_fly(*ws_, {Kind::Delete, app, {}, {}});
  ASSERT_TRUE(until([&] { return !ws_->fly.job; }));
  EXPECT_FALSE(ws_->fly.errors.contains(app)) << ws_->fly.errors.at(app);
  EXPECT_TRUE(stored().settings.cloud_hosts.empty());
  EXPECT_TRUE(dialog().form.hosts.empty());
  EXPECT_TRUE(host_.server().world()["apps"].empty());
  EXPECT_FALSE(fs::exists(cloud_dir().parent_path() / "cloud-keys" / app));
  std::ifstream pinned(cloud_dir() / "ssh/known_hosts");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(pinned)), {}), "");
  // The probe's shared connection went with the app.
  EXPECT_TRUE(until([&] { return !fs::exists(socket); }));
}

TEST_F(FlyWorkspace, FaultsOfTheServiceReachThePage) {
  struct Case {
    nlohmann::json fault;
    std::string starts;
  };
  host_.server().fault("POST /v1/apps", {{"status", 500}, {"body", "<html>" + std::string(2000, 'x') + "</html>"}});
  fj::start_fly(*ws_, {Kind::Create, {}, "iad", "test-org"});
  ASSERT_TRUE(until([&] { return !ws_->fly.job; }));
  ASSERT_TRUE(ws_->fly.notice);
  EXPECT_EQ(*ws_->fly.notice, "creating the app: Fly.io rejected the request (HTTP 500): <html>" + std::string(294, 'x'));
  host_.server().fault("POST /v1/apps", {{"status", 422}, {"body", R"({"error":"Name has already been taken","status":"name_taken"})"}});
  fj::start_fly(*ws_, {Kind::Create, {}, "iad", "test-org"});
  ASSERT_TRUE(until([&] { return !ws_->fly.job; }));
  EXPECT_EQ(*ws_->fly.notice, "creating the app: Fly.io already has an app with that name.");
  host_.server().clear_faults();
  ws_->fly.services.load_token = []() -> std::expected<std::optional<std::string>, std::string> { return std::string("FlyV1 wrong"); };
  fj::start_fly(*ws_, {Kind::Create, {}, "iad", "test-org"});
  ASSERT_TRUE(until([&] { return !ws_->fly.job; }));
  EXPECT_EQ(*ws_->fly.notice, "checking the token and the organization: The Fly.io token is not valid.");
  // Every request carried the token it was given, in its header.
  for (const auto& r : host_.server().requests()) EXPECT_TRUE(r["authorization"].get<std::string>().starts_with("Bearer FlyV1 "));
  EXPECT_TRUE(stored().settings.fly_pending.empty());
}

}  // namespace tarnwick::app
