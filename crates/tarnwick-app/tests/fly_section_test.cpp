// The Fly.io block of the Cloud page in headless frames, over scripted
// account operations: the first reading and test, the regions loaded once,
// the refusals of Create in their order, the confirmations, the machine
// rows' buttons, the flyctl connection and its cancel.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <platform/lang.hpp>
#include <tarnwick_app/settings/fly_section.hpp>

#include "imgui_headless.hpp"

namespace fs_ = tarnwick::fly_section;
namespace fly = tarnwick_core::fly;
namespace st = tarnwick_core::settings;
using namespace std::chrono_literals;

namespace {

// What the scripted operations hold and were asked.
struct World {
  // The operations run away from the test's thread, so the lock guards the token and the calls
  // they share with it.
  std::mutex lock;
  std::optional<std::string> token;
  std::vector<std::string> calls;
  // A single organization needs no choice; a test that wants the choice puts in two.
  std::vector<fly::FlyctlOrg> orgs = {{"me", "Mine"}};
  bool signed_in = true;
  // Set once the sign-in has really begun, so a test can cancel in the middle of it and not
  // before.
  std::atomic<bool> login_waits{false};
  // Takes the lock itself, and a std::mutex cannot be locked twice by one thread. The operations
  // below therefore note their call before they take the lock.
  void note(std::string call) {
    std::lock_guard hold(lock);
    calls.push_back(std::move(call));
  }
  // Counts exact matches, argument included: "info good" and "info bad" are different calls.
  int count(const std::string& call) {
    std::lock_guard hold(lock);
    return int(std::count(calls.begin(), calls.end(), call));
  }
};

// Each operation holds its own share of the world, so one still running when the test lets go has
// something valid to write to.
fs_::AccountOps ops(std::shared_ptr<World> w) {
  fs_::AccountOps o;
  o.load_token = [w]() -> std::expected<std::optional<std::string>, std::string> {
    w->note("load");
    std::lock_guard hold(w->lock);
    return w->token;
  };
  o.set_token = [w](const std::string& t) -> std::expected<void, std::string> {
    w->note("set " + t);
    std::lock_guard hold(w->lock);
    w->token = t;
    return {};
  };
  o.delete_token = [w]() -> std::expected<void, std::string> {
    w->note("delete");
    std::lock_guard hold(w->lock);
    w->token.reset();
    return {};
  };
  o.token_info = [w](const std::string& t) -> std::expected<fly::TokenInfo, std::string> {
    w->note("info " + t);
    // "bad" is the one token that fails its test; any other belongs to organization "me".
    if (t == "bad") return std::unexpected(std::string("The Fly.io token is not valid."));
    return fly::TokenInfo{"me", "Mine", "tok"};
  };
  o.regions = [w]() -> std::expected<std::vector<fly::Region>, std::string> {
    w->note("regions");
    return std::vector<fly::Region>{{"ams", "Amsterdam"}, {"iad", "Ashburn"}};
  };
  o.cli_orgs = [w](const std::atomic<bool>&) -> std::expected<std::vector<fly::FlyctlOrg>, fs_::OrgsError> {
    w->note("orgs");
    // The true asks for a sign-in, which leads the section on to cli_login.
    if (!w->signed_in) return std::unexpected(fs_::OrgsError{true, {}});
    return w->orgs;
  };
  // This sign-in never succeeds. It waits until it is cancelled, so a test that reaches it has to
  // press Cancel.
  o.cli_login = [w](const std::atomic<bool>& cancel) -> std::expected<void, std::string> {
    w->note("login");
    w->login_waits = true;
    while (!cancel.load()) std::this_thread::sleep_for(5ms);
    return std::unexpected(std::string("The sign-in to Fly.io was cancelled."));
  };
  // Stores the token without returning it, so the section has to load it again to test it:
  // choosing "me" stores "FlyV1 from-me".
  o.cli_token = [w](const std::string& slug, const std::atomic<bool>&) -> std::expected<void, std::string> {
    w->note("cli-token " + slug);
    std::lock_guard hold(w->lock);
    w->token = "FlyV1 from-" + slug;
    return {};
  };
  return o;
}

class FlyPage : public ::testing::Test {
 protected:
  void SetUp() override { platform::lang::OVERRIDE = platform::lang::Lang::En; }
  void TearDown() override { platform::lang::OVERRIDE.reset(); }

  // One frame of the page; `press` (a "###" id, optionally under a row's id) is clicked in it.
  std::optional<fs_::FlyAction> frame(const std::string& press = "", const std::string& row = "") {
    std::optional<fs_::FlyAction> action;
    // A press takes two frames. ImGui takes the activation requested in the first and treats the
    // item as pressed in the next, drawn below.
    if (!press.empty()) {
      imgui_.frame(0.016f, [&] {
        whole_display();
        // Rebuilds the id stack that the page has around the button. From "###" on, only that part
        // of the label is hashed, so the visible text does not matter.
        ImGui::PushID("fly-section");
        if (!row.empty()) ImGui::PushID(row.c_str());
        ImGui::ActivateItem(ImGui::GetID(press.c_str()));
        // The stack is unwound before the page is drawn, or the page would compute different ids
        // from the ones requested.
        if (!row.empty()) ImGui::PopID();
        ImGui::PopID();
        action = fs_::show(section_, records());
      });
    }
    imgui_.frame(0.016f, [&] {
      whole_display();
      // Overwrites only with a real action, so one returned in the first frame is not lost.
      if (auto a = fs_::show(section_, records())) action = a;
    });
    return action;
  }
  // An item outside the window is skipped, and so is its activation.
  static void whole_display() {
    ImGui::SetWindowPos(ImVec2(0, 0));
    ImGui::SetWindowSize(ImVec2(1270, 790));
  }
  // Opens the "Advanced" fold, where the token row is.
  void open_advanced() {
    imgui_.frame(0.016f, [&] {
      ImGui::PushID("fly-section");
      // ImGui keeps a fold's open state in the window's storage under its id, where 1 is open. The
      // id needs the same stack as in the page.
      ImGui::GetStateStorage()->SetInt(ImGui::GetID("###fly-advanced"), 1);
      ImGui::PopID();
    });
  }
  fs_::FlyRecords records() { return {hosts_, pending_, in_use_}; }
  template <typename F>
  bool until(F done) {
    // Draws a frame before each check, because the section takes in finished jobs while it is
    // shown. With 2 ms of sleep per round it gives up after 4 seconds or a little more.
    for (int i = 0; i < 2000; ++i) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  void connect_with_token() {
    // Set before any frame is drawn, so the section's first reading already finds it.
    world_->token = "good";
    // The regions load after the token, so both are awaited before a test counts calls.
    ASSERT_TRUE(until([&] { return section_.tested.has_value() && std::holds_alternative<std::vector<fly::Region>>(section_.regions); }));
  }

  std::shared_ptr<World> world_ = std::make_shared<World>();
  // Declared after world_, since members are built in that order and ops() copies the pointer.
  fs_::FlySection section_{ops(world_)};
  std::vector<st::CloudHost> hosts_;
  std::vector<st::FlyPending> pending_;
  std::vector<std::pair<std::string, std::string>> in_use_;
  tw_test::HeadlessImGui imgui_;
};

// The id names the row and links to in_use_, while the app name is what the actions carry.
st::CloudHost machine(const std::string& id, const std::string& app) {
  st::CloudHost h;
  h.id = id;
  h.name = app;
  h.ssh_host = "10.0.0.1";
  h.ssh_user = "tarnwick";
  h.fly = st::FlyMachine{app, "m_1", "vol_1", "iad"};
  return h;
}

}  // namespace

TEST_F(FlyPage, AStoredTokenIsReadTestedAndTheRegionsLoadOnce) {
  connect_with_token();
  EXPECT_EQ(world_->count("load"), 2);  // the reading, then the test's own
  EXPECT_EQ(world_->count("info good"), 1);
  EXPECT_EQ(world_->count("regions"), 1);
  // Twenty more frames with everything loaded must not start a second loading or test.
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(world_->count("regions"), 1);
  EXPECT_EQ(world_->count("info good"), 1);
  // Reload is the button's.
  frame("###fly-regions");
  // Waits for the job to end too, not only for the call to be noted.
  EXPECT_TRUE(until([&] { return world_->count("regions") == 2 && !section_.regions_job; }));
}

TEST_F(FlyPage, WithoutATokenNothingElseStarts) {
  ASSERT_TRUE(until([&] { return section_.token == fs_::TokenState::Missing; }));
  for (int i = 0; i < 10; ++i) frame();
  // One load is the reading alone; a test would have added its own.
  EXPECT_EQ(world_->count("load"), 1);
  EXPECT_FALSE(section_.test_job);
  EXPECT_FALSE(section_.regions_job);
  // Test token stays disabled while no token is saved.
  open_advanced();
  // The fold is open, so the button is drawn; the press has no effect because the button is
  // disabled.
  frame("###fly-token-test");
  EXPECT_EQ(world_->count("load"), 1);
}

TEST_F(FlyPage, APastedTokenIsTrimmedStoredAndTested) {
  ASSERT_TRUE(until([&] { return section_.token == fs_::TokenState::Missing; }));
  open_advanced();
  section_.token_input = "   ";
  frame("###fly-token-save");
  // Three spaces trim to nothing, which would have been noted as "set " with no token after it.
  EXPECT_EQ(world_->count("set "), 0);  // blank cannot be saved
  section_.token_input = "  good \n";
  frame("###fly-token-save");
  // The field is emptied by the press itself, without waiting for the token to be stored.
  EXPECT_TRUE(section_.token_input.empty());
  ASSERT_TRUE(until([&] { return section_.tested.has_value(); }));
  EXPECT_EQ(world_->count("set good"), 1);
  EXPECT_EQ(section_.tested->organization, "Mine");
}

TEST_F(FlyPage, ATokenThatFailsItsTestShowsDisconnectAndNoRegions) {
  world_->token = "bad";
  ASSERT_TRUE(until([&] { return section_.test_error.has_value(); }));
  EXPECT_EQ(*section_.test_error, "The Fly.io token is not valid.");
  for (int i = 0; i < 5; ++i) frame();
  // Regions are loaded only behind a token that passed its test.
  EXPECT_EQ(world_->count("regions"), 0);
  frame("###fly-disconnect");
  EXPECT_TRUE(until([&] { return section_.token == fs_::TokenState::Missing; }));
  EXPECT_EQ(world_->count("delete"), 1);
}

TEST_F(FlyPage, CreateIsRefusedInOrderThenConfirmedWithTheTestedOrganization) {
  // Not connected: Create does nothing.
  ASSERT_TRUE(until([&] { return section_.token.has_value(); }));
  frame("###fly-create");
  EXPECT_FALSE(section_.confirm);
  section_.token_input = "good";
  // Called directly, as the save button is tested on its own and the fold need not be opened here.
  section_.save_pasted();
  ASSERT_TRUE(until([&] { return section_.tested.has_value(); }));
  // Connected without a region: still refused.
  frame("###fly-create");
  EXPECT_FALSE(section_.confirm);
  section_.region = "iad";
  // A pending creation, and a running job, each refuse.
  pending_.push_back({"tarnwick-000001", "iad", "2026-12-28T08:00:00Z"});
  frame("###fly-create");
  // The token and the region are both in order now, so the pending record alone is what refuses.
  EXPECT_FALSE(section_.confirm);
  pending_.clear();
  section_.status.job = fs_::JobLine{"tarnwick-000002", fs_::JobKind::Stop, std::nullopt};
  frame("###fly-create");
  EXPECT_FALSE(section_.confirm);
  section_.status.job.reset();
  frame("###fly-create");
  ASSERT_TRUE(section_.confirm);
  // The confirmation keeps the region it was opened with.
  EXPECT_EQ(*section_.confirm, (fs_::Confirm{fs_::Confirm::Kind::Create, "iad"}));
  // The region chosen when the button was pressed is the one created.
  section_.region = "ams";
  auto action = frame("###fly-create-accept");
  ASSERT_TRUE(action);
  // "iad" comes from the confirmation although the page now says "ams", and "me" is the slug
  // returned by the token's test.
  EXPECT_EQ(*action, (fs_::FlyAction{fs_::FlyAction::Kind::Create, {}, "iad", "me"}));
  EXPECT_FALSE(section_.confirm);
  // A refusal that comes while the confirmation is open closes it.
  frame("###fly-create");
  ASSERT_TRUE(section_.confirm);
  section_.status.job = fs_::JobLine{"tarnwick-000003", fs_::JobKind::Create, tarnwick::fly_create::FlyStep::Volume};
  // One frame is enough: the open confirmation is checked again each time the page is drawn.
  frame();
  EXPECT_FALSE(section_.confirm);
}

TEST_F(FlyPage, MachineRowsStopStartAndDeleteAfterConfirmation) {
  hosts_ = {machine("h1", "tarnwick-aaaaaa"), machine("h2", "tarnwick-bbbbbb")};
  in_use_ = {{"h2", "busy session"}};
  // The row is found by the host id "h1", but the action that comes back names the app.
  auto stop = frame("###fly-stop", "h1");
  ASSERT_TRUE(stop);
  EXPECT_EQ(*stop, (fs_::FlyAction{fs_::FlyAction::Kind::Stop, "tarnwick-aaaaaa", {}, {}}));
  // A machine a session uses: Stop and Delete are refused, Start is not.
  EXPECT_FALSE(frame("###fly-stop", "h2"));
  frame("###fly-delete", "h2");
  EXPECT_FALSE(section_.confirm);
  auto start = frame("###fly-start", "h2");
  ASSERT_TRUE(start);
  // Starting takes nothing away from a session, so a machine in use may still be started.
  EXPECT_EQ(start->kind, fs_::FlyAction::Kind::Start);
  // While a job runs, Start is refused everywhere.
  section_.status.job = fs_::JobLine{"tarnwick-aaaaaa", fs_::JobKind::Stop, std::nullopt};
  EXPECT_FALSE(frame("###fly-start", "h1"));
  section_.status.job.reset();
  frame("###fly-delete", "h1");
  ASSERT_TRUE(section_.confirm);
  EXPECT_EQ(*section_.confirm, (fs_::Confirm{fs_::Confirm::Kind::Delete, "tarnwick-aaaaaa"}));
  // The accepting button has the app name in its own id and sits under the same row.
  auto deleted = frame("###fly-delete-yes-tarnwick-aaaaaa", "h1");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, (fs_::FlyAction{fs_::FlyAction::Kind::Delete, "tarnwick-aaaaaa", {}, {}}));
  EXPECT_FALSE(section_.confirm);
}

TEST_F(FlyPage, AnIncompleteMachineIsDeletedAfterItsConfirmation) {
  pending_.push_back({"tarnwick-cccccc", "iad", "2026-12-28T08:00:00Z"});
  // An incomplete machine has no host id yet, so its row goes by the app name.
  frame("###fly-incomplete-delete", "tarnwick-cccccc");
  ASSERT_TRUE(section_.confirm);
  EXPECT_EQ(section_.confirm->kind, fs_::Confirm::Kind::DeleteIncomplete);
  auto action = frame("###fly-delete-yes-tarnwick-cccccc", "tarnwick-cccccc");
  ASSERT_TRUE(action);
  EXPECT_EQ(*action, (fs_::FlyAction{fs_::FlyAction::Kind::DeleteIncomplete, "tarnwick-cccccc", {}, {}}));
}

TEST_F(FlyPage, FlyctlOrganizationBecomesTheStoredToken) {
  ASSERT_TRUE(until([&] { return section_.token == fs_::TokenState::Missing; }));
  frame("###fly-connect");
  ASSERT_TRUE(until([&] { return std::holds_alternative<std::vector<fly::FlyctlOrg>>(section_.orgs); }));
  EXPECT_EQ(world_->count("login"), 0);  // signed in already: no browser
  // With one organization the button works without a choice being made.
  frame("###fly-use-org");
  ASSERT_TRUE(until([&] { return section_.tested.has_value(); }));
  EXPECT_EQ(world_->count("cli-token me"), 1);
  // The section went on to test the token that flyctl had stored, with nothing pasted or pressed.
  EXPECT_EQ(world_->count("info FlyV1 from-me"), 1);
}

TEST_F(FlyPage, SeveralOrganizationsNeedAChoice) {
  world_->orgs = {{"a-org", "A"}, {"b-org", "B"}};
  ASSERT_TRUE(until([&] { return section_.token.has_value(); }));
  frame("###fly-connect");
  ASSERT_TRUE(until([&] { return std::holds_alternative<std::vector<fly::FlyctlOrg>>(section_.orgs); }));
  frame("###fly-use-org");
  // The press did nothing: with two organizations and none chosen, no token is made for either.
  EXPECT_EQ(world_->count("cli-token a-org") + world_->count("cli-token b-org"), 0);
  section_.org = "b-org";
  frame("###fly-use-org");
  ASSERT_TRUE(until([&] { return world_->count("cli-token b-org") == 1; }));
}

TEST_F(FlyPage, CancelDuringTheSignInLeavesNoText) {
  world_->signed_in = false;
  ASSERT_TRUE(until([&] { return section_.token.has_value(); }));
  frame("###fly-connect");
  // Awaits both sides: the section says it is signing in, and the operation is inside its waiting
  // loop. Cancel then surely falls within the sign-in.
  ASSERT_TRUE(until([&] { return section_.connecting && section_.connecting->signing_in->load() && world_->login_waits.load(); }));
  frame("###fly-cancel");
  // The page lets go at the press, before the operation has noticed the cancel.
  EXPECT_FALSE(section_.connecting);
  // The cancelled job is kept here until its operation returns, and later frames clear it away.
  ASSERT_TRUE(until([&] { return section_.abandoned.empty(); }));
  // The operation did return a text about the cancel; it is dropped with the abandoned job and
  // never reaches the page.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(section_.orgs));
}
