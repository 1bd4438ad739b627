// The Workspace's Fly.io jobs over scripted services: refusals and where
// they land, the pending record around a creation, each outcome applied to
// the settings and the store, and the open Settings dialog kept in step.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "workspace_fixture.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/fly/fly_jobs.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>

namespace tarnwick::app {
namespace {

using namespace frame_test;
namespace fj = fly_jobs;
namespace fc = fly_create;
namespace fly = tarnwick_core::fly;
namespace st = tarnwick_core::settings;
using Kind = fly_section::FlyAction::Kind;

// Answers by method and path ending; every request is recorded.
struct ScriptedHttp : fc::Http {
  // A job sends from its own thread while the test reads, so both sides take this lock around the
  // list of requests.
  std::mutex lock;
  // Searched from the front, and the first ending that matches wins. A test overrides an answer by
  // inserting its own at the beginning.
  std::vector<std::pair<std::string, fly::HttpReply>> answers;
  std::vector<std::string> sent;
  std::expected<fly::HttpReply, std::string> send(const fly::CurlRequest& r) override {
    std::lock_guard hold(lock);
    // The key keeps the method and what follows "/v1", query included: a start request becomes
    // "POST /apps/tarnwick-aaaaaa/machines/m_1/start". That is why "timeout=60" can match as an
    // ending.
    const std::string key = std::string(fly::method_name(r.method)) + " " + r.url.substr(r.url.find("/v1") + 3);
    sent.push_back(key);
    for (const auto& [ending, reply] : answers)
      if (key.ends_with(ending)) return reply;
    // Requests without a scripted answer succeed with an empty object. Stopping, starting,
    // deleting and undoing therefore work unless a test inserts a failure.
    return fly::HttpReply{"{}", 200};
  }
};

struct QuietLocal : fc::Local {
  // Leaves both halves of a key pair on disk, as a real key generator would, and returns the
  // public line.
  std::expected<std::string, std::string> keygen(const fs::path& key, std::string_view) override {
    std::ofstream(key) << "k";
    std::ofstream(key.string() + ".pub") << "ssh-ed25519 AAAA t\n";
    return std::string("ssh-ed25519 AAAA t\n");
  }
  // Refuses each time, so a creation that gets through all the scripted answers still fails at the
  // ssh step and has to be undone.
  std::expected<void, std::string> ssh_probe(const fc::CloudHost&, const fs::path&) override {
    return std::unexpected(std::string("ssh ended with code 255: no"));
  }
  // Returns at once, so the waits inside a creation cost the test no time.
  void pause(std::chrono::nanoseconds) override {}
};

class FlyJobs : public WorkspaceFrame {
 protected:
  // The base class comes first because it sets up the workspace that use_services() writes to.
  // Spanish is switched off since the tests compare English messages.
  void SetUp() override {
    WorkspaceFrame::SetUp();
    platform::lang::set_spanish(false);
    // Enough answers to carry a creation as far as the ssh probe. The ids given here, vol_1 and
    // m_1, are the ones add_machine() uses too.
    http_->answers = {{"/tokens/current", {R"({"tokens":[{"organization":"O","org_slug":"o","token_id":"t"}]})", 200}},
                      {"/secrets", {R"({"version":1})", 200}},
                      {"/volumes", {R"({"id":"vol_1"})", 200}},
                      {"/ip_assignments", {R"({"ip":"10.1.2.3"})", 200}},
                      {"/machines", {R"({"id":"m_1","state":"created"})", 200}},
                      {"timeout=60", {R"({"ok":true})", 200}},
                      {"/exec", {R"({"stdout":"ssh-ed25519 AAAAhost\n"})", 200}}};
    use_services();
  }
  void use_services() {
    // The token is read from token_ at each call, not copied here, so a test can reset it after
    // SetUp and the next job finds none.
    ws_->fly.services = fj::Services{http_, std::make_shared<QuietLocal>(), [this]() -> std::expected<std::optional<std::string>, std::string> {
                                       return token_;
                                     }};
    ws_->fly.image = "registry.example/owner/tarnwick-cloud:1";
  }
  void add_machine(const std::string& id, const std::string& app) {
    st::CloudHost h;
    h.id = id;
    h.name = app;
    h.ssh_host = "10.1.2.3";
    h.ssh_user = "tarnwick";
    h.fly = st::FlyMachine{app, "m_1", "vol_1", "iad"};
    ws_->store.state.settings.cloud_hosts.push_back(h);
    // Written to disk as well as held in memory, so that stored() can later prove a deletion
    // reached the file.
    ASSERT_TRUE(ws_->store.write_state(false));
  }
  bool job_done() {
    // The tests read the notice, the errors and the store straight after this, so the outcome must
    // already be applied when the job slot empties.
    return until([&] { return !ws_->fly.job.has_value(); });
  }

  // Shared with the services, so the test can change the answers and read the requests after
  // handing it over.
  std::shared_ptr<ScriptedHttp> http_ = std::make_shared<ScriptedHttp>();
  std::optional<std::string> token_ = std::string("FlyV1 tok");
};

}  // namespace

// The probe fails and each undo request gets the default 200, so nothing remains of the machine.
// With no row left to carry the error, the text goes to the notice.
TEST_F(FlyJobs, AFailedCreationThatIsUndoneLeavesOnlyTheNotice) {
  fj::start_fly(*ws_, {Kind::Create, {}, "iad", "o"});
  ASSERT_TRUE(ws_->fly.job);
  const std::string app = ws_->fly.job->name;
  // The prefix takes 9 characters, which leaves 6 for the part that tells machines apart: 9 + 6 =
  // 15.
  EXPECT_TRUE(app.starts_with("tarnwick-") && app.size() == 15) << app;
  // The pending record is stored before the job starts.
  ASSERT_EQ(stored().settings.fly_pending.size(), 1u);
  EXPECT_EQ(stored().settings.fly_pending[0].app, app);
  EXPECT_EQ(stored().settings.fly_pending[0].region, "iad");
  // A second action while it runs is refused, whatever machine it names.
  fj::start_fly(*ws_, {Kind::Stop, "tarnwick-ffffff", {}, {}});
  // No machine has this name, yet the answer is about the running job: that check comes before the
  // lookup of the machine. The error is filed under the name that was asked for.
  EXPECT_EQ(ws_->fly.errors.at("tarnwick-ffffff"), "Wait for the Fly.io job to end.");
  EXPECT_TRUE(ws_->store_job_refusal().has_value());
  ASSERT_TRUE(job_done());
  // A creation's failure is the step's name, a colon and the error of that step.
  EXPECT_EQ(*ws_->fly.notice, "testing ssh: ssh ended with code 255: no");
  EXPECT_TRUE(stored().settings.fly_pending.empty());
  EXPECT_TRUE(stored().settings.cloud_hosts.empty());
}

TEST_F(FlyJobs, AnIncompleteUndoKeepsThePendingRecordUntilItIsDeleted) {
  // Only the request on the volume itself ends this way; making it ends in "/volumes" and still
  // succeeds. The 500 stops the undo from completing.
  http_->answers.insert(http_->answers.begin(), {"/volumes/vol_1", {"{\"error\":\"busy\"}", 500}});
  fj::start_fly(*ws_, {Kind::Create, {}, "iad", "o"});
  const std::string app = ws_->fly.job->name;
  ASSERT_TRUE(job_done());
  EXPECT_FALSE(ws_->fly.notice);
  // The same failure now lands under the app's name, because the pending record keeps a row on the
  // page where it can be shown.
  EXPECT_EQ(ws_->fly.errors.at(app), "testing ssh: ssh ended with code 255: no");
  ASSERT_EQ(stored().settings.fly_pending.size(), 1u);
  fj::start_fly(*ws_, {Kind::Create, {}, "iad", "o"});
  EXPECT_EQ(*ws_->fly.notice, "First delete the incomplete machine.");
  // The refusal happens inside start_fly, so no job was ever started and there is nothing to wait
  // for.
  EXPECT_FALSE(ws_->fly.job);
  // The incomplete machine's app is already gone: 404 counts as deleted.
  http_->answers.insert(http_->answers.begin(), {"/apps/" + app, {"{\"error\":\"Could not find App\"}", 404}});
  fj::start_fly(*ws_, {Kind::DeleteIncomplete, app, {}, {}});
  ASSERT_TRUE(job_done());
  EXPECT_TRUE(stored().settings.fly_pending.empty());
  // The old error goes with the record; otherwise it would stay filed under a machine that no
  // longer exists.
  EXPECT_FALSE(ws_->fly.errors.contains(app));
}

// The incomplete machine is on disk before anything is made: when it cannot
// be written, the job asks the service for nothing and says why.
TEST_F(FlyJobs, ACreationThatCannotBeStoredMakesNothing) {
  break_the_store();
  fj::start_fly(*ws_, {Kind::Create, {}, "iad", "o"});
  ASSERT_TRUE(job_done());
  ASSERT_TRUE(ws_->fly.notice);
  // Only the beginning is compared, as the rest is the reason the write failed.
  EXPECT_NE(ws_->fly.notice->find("Could not save the settings: "), std::string::npos) << *ws_->fly.notice;
  // The record that could not be written is taken out of memory too, so it does not block the next
  // creation as an incomplete machine.
  EXPECT_TRUE(ws_->store.state.settings.fly_pending.empty());
  std::lock_guard hold(http_->lock);
  EXPECT_TRUE(http_->sent.empty());
}

TEST_F(FlyJobs, StopStartAndDeleteOfAMachine) {
  add_machine("h1", "tarnwick-aaaaaa");
  fj::start_fly(*ws_, {Kind::Stop, "tarnwick-aaaaaa", {}, {}});
  ASSERT_TRUE(job_done());
  // The known state comes from the job that just succeeded: Stopped after Stop, On after Start.
  EXPECT_EQ(ws_->fly.known.at("tarnwick-aaaaaa"), fly_section::KnownState::Stopped);
  fj::start_fly(*ws_, {Kind::Start, "tarnwick-aaaaaa", {}, {}});
  ASSERT_TRUE(job_done());
  EXPECT_EQ(ws_->fly.known.at("tarnwick-aaaaaa"), fly_section::KnownState::On);
  EXPECT_NE(std::find(http_->sent.begin(), http_->sent.end(), "POST /apps/tarnwick-aaaaaa/machines/m_1/start"), http_->sent.end());
  // A session on the machine refuses Stop and Delete.
  ws_->store.state.sessions[0].remote = tarnwick_core::model::Remote{"h1", "/w", "tarnwick-aaaaaaaa"};
  fj::start_fly(*ws_, {Kind::Stop, "tarnwick-aaaaaa", {}, {}});
  EXPECT_EQ(ws_->fly.errors.at("tarnwick-aaaaaa"),
            "The session \u00absession a\u00bb uses this machine. Bring it back to this computer first.");
  fj::start_fly(*ws_, {Kind::Delete, "tarnwick-aaaaaa", {}, {}});
  // The session still holds the machine, so Delete is refused before a job exists.
  EXPECT_FALSE(ws_->fly.job);
  ws_->store.state.sessions[0].remote.reset();
  // The key files and the known host go with the machine.
  const fs::path keys = tmp_.path() / "home/.local/share/tarnwick/cloud-keys";
  fs::create_directories(keys);
  std::ofstream(keys / "tarnwick-aaaaaa") << "k";
  fj::start_fly(*ws_, {Kind::Delete, "tarnwick-aaaaaa", {}, {}});
  ASSERT_TRUE(job_done());
  EXPECT_TRUE(stored().settings.cloud_hosts.empty());
  EXPECT_FALSE(ws_->fly.known.contains("tarnwick-aaaaaa"));
  // The app is the last thing deleted.
  EXPECT_EQ(http_->sent.back(), "DELETE /apps/tarnwick-aaaaaa");
  fj::start_fly(*ws_, {Kind::Start, "tarnwick-aaaaaa", {}, {}});
  // The deletion took the machine out of the settings, so the lookup by app name now fails.
  EXPECT_EQ(ws_->fly.errors.at("tarnwick-aaaaaa"), "tarnwick has no Fly.io machine \u00abtarnwick-aaaaaa\u00bb.");
}

TEST_F(FlyJobs, NoTokenIsEachJobsFailure) {
  add_machine("h1", "tarnwick-aaaaaa");
  // SetUp has already handed over the services; they see the change because they read token_ when
  // called.
  token_.reset();
  fj::start_fly(*ws_, {Kind::Start, "tarnwick-aaaaaa", {}, {}});
  ASSERT_TRUE(job_done());
  EXPECT_EQ(ws_->fly.errors.at("tarnwick-aaaaaa"), "No Fly.io token is saved.");
  fj::start_fly(*ws_, {Kind::Create, {}, "iad", "o"});
  ASSERT_TRUE(job_done());
  // Unlike the machine's error above, a creation's failure goes to the notice and names the step
  // it stopped at, here the first one.
  EXPECT_EQ(*ws_->fly.notice, "checking the token and the organization: No Fly.io token is saved.");
  EXPECT_TRUE(http_->sent.empty());
}

TEST_F(FlyJobs, TheOpenSettingsDialogFollowsTheMachines) {
  add_machine("h1", "tarnwick-aaaaaa");
  ask_settings(*ws_, settings_dialog::SettingsPage::Cloud);
  // A reference into the open dialog, so the checks below see what the workspace changes in place.
  auto& d = std::get<SettingsDialog>(*ws_->dialog);
  ASSERT_EQ(d.form.hosts.size(), 1u);
  // An unsaved edit, so the form and the copy it was opened with differ when the machine is
  // deleted.
  d.form.hosts[0].name = "renamed";
  // The page shows the running job's step while the creation runs.
  fj::start_fly(*ws_, {Kind::Create, {}, "iad", "o"});
  // The creation may end before a frame shows its step, so a job that is already over passes as
  // well.
  ASSERT_TRUE(until([&] { return d.fly_section->status.job.has_value(); }) || !ws_->fly.job);
  ASSERT_TRUE(job_done());
  fj::start_fly(*ws_, {Kind::Delete, "tarnwick-aaaaaa", {}, {}});
  ASSERT_TRUE(job_done());
  // The row leaves the edited form, rename included, and the opened copy alike, so the deletion
  // does not look like an edit by the user.
  EXPECT_TRUE(d.form.hosts.empty());
  EXPECT_TRUE(d.opened.hosts.empty());
}

// A session that reaches a machine, or leaves it, while the Cloud page is
// open changes what the page lets go, without opening it again.
TEST_F(FlyJobs, TheOpenSettingsDialogFollowsTheSessionsOnTheMachines) {
  add_machine("h1", "tarnwick-aaaaaa");
  ask_settings(*ws_, settings_dialog::SettingsPage::Cloud);
  auto& d = std::get<SettingsDialog>(*ws_->dialog);
  EXPECT_TRUE(d.opened.in_use.empty());
  auto& sessions = ws_->store.state.sessions;
  sessions[0].remote = tarnwick_core::model::Remote{.host_id = "h1"};
  // This session's host is not on the page, so it must not appear among the pairs compared below.
  sessions[1].remote = tarnwick_core::model::Remote{.host_id = "a machine the page does not list"};
  // The page takes up the change in the next frame after the store is marked as touched.
  ws_->store.touch();
  frame();
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Each pair is a host id and the name of the session that uses it.
  EXPECT_EQ(d.opened.in_use, (Pairs{{"h1", sessions[0].name}}));
  // Removing the machine is refused, with the session named.
  d.form.hosts.clear();
  const auto* refused = std::get_if<settings_dialog::SettingsProblem>(&settings_dialog::converted(d));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->text(), "The session «" + sessions[0].name + "» uses a machine you removed. Cancel to keep it.");
  // Back on this computer, the session holds the machine no more.
  sessions[0].remote.reset();
  ws_->store.touch();
  frame();
  EXPECT_TRUE(d.opened.in_use.empty());
  // The form still lacks the machine, as it did when it was refused; only the session's return
  // makes the same form acceptable.
  EXPECT_TRUE(std::holds_alternative<st::Settings>(settings_dialog::converted(d)));
}

}  // namespace tarnwick::app
