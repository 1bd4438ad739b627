// The sidebar's cloud machines: the sessions listed under each machine, the
// note, login and row texts as tables, and the section in headless frames
// (its buttons and rows give their actions, the fold animates shut and then
// draws nothing); "Check now" and "Add machine…" applied to a Workspace.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <platform/lang.hpp>
#include <platform/window/motion.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/sidebar/cloud.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

#include "imgui_headless.hpp"
#include "pointer_walk.hpp"
#include "workspace_fixture.hpp"

namespace tarnwick::sidebar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarnwick_core::model::Remote;
using tarnwick_core::model::Session;
using tarnwick_core::session::cloud::RemoteWork;

// Without a host the remote stays unset, which is what makes a session local.
Session session(std::string id, std::string project, std::optional<std::string> host) {
  Session s;
  s.id = std::move(id);
  s.project_id = std::move(project);
  s.name = "session " + s.id;
  if (host) s.remote = Remote{.host_id = *host};
  return s;
}

// A store of two projects (q listed before p) and machines h1 and h2.
tarnwick_core::store::Store cloud_store() {
  tarnwick_core::store::Store store;
  // The order matters: q before p lets a test tell project order from the order of the sessions,
  // where a (in p) precedes b (in q).
  for (const char* id : {"q", "p"}) {
    tarnwick_core::model::Project project;
    project.id = id;
    project.name = std::string("project ") + id;
    store.state.projects.push_back(project);
  }
  // Each session stands for one case: a and b share h1 across two projects, c is local, d is on
  // h2, e names a project that does not exist and f a machine that is not configured.
  store.state.sessions = {session("a", "p", "h1"), session("b", "q", "h1"), session("c", "p", std::nullopt),
                          session("d", "p", "h2"), session("e", "gone", "h1"), session("f", "q", "elsewhere")};
  store.state.settings.cloud_hosts = {{.id = "h1", .name = "Build box"}, {.id = "h2", .name = "Second"}};
  return store;
}

// The maps a view borrows, and the view over them.
struct Views {
  std::optional<std::string> selected;
  std::map<std::string, app::Status> statuses;
  std::map<std::string, std::string> notes;
  std::map<std::string, app::CloudCheck> checks;
  std::map<std::string, app::HostCheck> host_checks;
  titles::Titles titles;
  // A fixed time instead of the real clock makes every age in the expected texts exact, and leaves
  // room to subtract an hour-long age such as 3700 s from a signed count.
  Clock::time_point now = Clock::time_point(1000s);

  // The view refers to these members, so the Views object must outlive it. The transfer is passed
  // by value and handed over to the view.
  CloudView view(std::optional<CloudTransfer> transfer = std::nullopt) const {
    return CloudView{selected, statuses, notes, checks, host_checks, titles, std::move(transfer), now};
  }
};

// Sessions come back as pointers, so they are compared by id. The store must stay alive and
// unchanged while such a list is in use.
std::vector<std::string> ids(const std::vector<const Session*>& sessions) {
  std::vector<std::string> out;
  for (const Session* s : sessions) out.push_back(s->id);
  return out;
}

TEST(CloudSection, SessionsOfAMachineInProjectOrder) {
  const auto store = cloud_store();
  struct Case {
    const char* host;
    // The id of a session to list even though it has no remote yet, as during a send.
    std::optional<std::string_view> extra;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"h1", std::nullopt, {"b", "a"}},  // q comes first; a session whose project is gone is nobody's
      {"h1", "c", {"b", "a", "c"}},      // the session being sent, without a remote yet
      {"h1", "d", {"b", "a"}},           // a session on another machine is not admitted by the extra id
      {"h2", std::nullopt, {"d"}},
      {"nowhere", std::nullopt, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(host_sessions(store, c.host, c.extra)), c.want) << c.host;
}

TEST(CloudSection, MachineNotes) {
  // The language is shared by the whole process, so a test that expects English sets it first, and
  // one that switches to Spanish switches back at the end.
  platform::lang::set_spanish(false);
  const auto store = cloud_store();
  Views v;
  const auto h1 = host_sessions(store, "h1", std::nullopt);
  EXPECT_EQ(host_note(v.view(), {}), "No sessions here. tarnwick does not check this machine.");
  // There are sessions on the machine but no check has been recorded for them yet.
  EXPECT_EQ(host_note(v.view(), h1), "Checking…");
  // The two checks are 50 s and 5 s old; the note must use the younger one, whichever session it
  // belongs to.
  v.checks["a"] = {.checked_at = v.now - 50s};
  v.checks["b"] = {.checked_at = v.now - 5s};
  EXPECT_EQ(host_note(v.view(), h1), "Connected · checked 5 s ago") << "the latest check";
  // The check now lies 30 s ahead of the view's time, and the age is held at 0 instead of going
  // negative.
  v.checks["b"].checked_at = v.now + 30s;
  EXPECT_EQ(host_note(v.view(), h1), "Connected · checked 0 s ago") << "a time after now counts as none";
  v.notes["a"] = std::string(250, 'x');
  EXPECT_EQ(host_note(v.view(), h1), std::string(200, 'x') + "…") << "a session's note wins, cut to 200 characters";
  // A send to a machine without sessions: the note stays, the session is listed.
  const auto sending = v.view(CloudTransfer{"c", "h2x", "Sending: packing (3/6)"});
  // sent_here gives the session's id only when the transfer is bound for the machine asked about.
  // That id is then the extra one host_sessions admits, so c appears under h2x before it has a
  // remote.
  EXPECT_EQ(ids(host_sessions(store, "h2x", sent_here(sending, "h2x"))), std::vector<std::string>{"c"});
  EXPECT_EQ(host_note(sending, host_sessions(store, "h2x", sent_here(sending, "h2x"))),
            "No sessions here. tarnwick does not check this machine.");
  EXPECT_EQ(sent_here(sending, "h1"), std::nullopt);
  // Bringing a session back has no target machine, so it adds no session to any list.
  EXPECT_EQ(sent_here(v.view(CloudTransfer{"c", std::nullopt, "Bringing back…"}), "h1"), std::nullopt);
}

TEST(CloudSection, LoginLines) {
  platform::lang::set_spanish(false);
  Views v;
  EXPECT_EQ(login_line(v.view(), "h1"), std::nullopt);
  // 3700 s is 1 h and 100 s; the age is cut down to whole hours.
  v.host_checks.emplace("h1", app::HostCheck{app::HostCheckResult(app::AuthStatus{.logged_in = true}), v.now - 3700s});
  EXPECT_EQ(login_line(v.view(), "h1"), "Login check: Logged in · 1 h ago");
  // insert_or_assign is needed because emplace would keep the entry already stored for h1.
  v.host_checks.insert_or_assign("h1", app::HostCheck{app::HostCheckResult(std::unexpected("no route")), v.now - 61s});
  EXPECT_EQ(login_line(v.view(), "h1"), "Login check: Error: no route · 1 min ago");
  platform::lang::set_spanish(true);
  // A default AuthStatus reads as not logged in, which is an answer and not an error, so the text
  // tells the user how to log in.
  v.host_checks.insert_or_assign("h1", app::HostCheck{app::HostCheckResult(app::AuthStatus{}), v.now - 2s});
  EXPECT_EQ(login_line(v.view(), "h1"), "Comprobación de login: Sin login. Usa «Iniciar sesión en Claude». · hace 2 s");
  platform::lang::set_spanish(false);
}

TEST(CloudSection, CountTexts) {
  struct Case {
    std::uint32_t commits, files;
    bool spanish;
    const char* want;
  };
  // The two counts choose their forms separately: 1 is singular, 0 and 2 are plural. In Spanish
  // the adjective follows the commits too, as in nuevo and nuevos.
  const Case cases[] = {
      {0, 1, false, "0 new commits · 1 uncommitted file"},
      {1, 2, false, "1 new commit · 2 uncommitted files"},
      {1, 1, true, "1 commit nuevo · 1 archivo sin commit"},
      {0, 0, true, "0 commits nuevos · 0 archivos sin commit"},
  };
  for (const Case& c : cases) {
    platform::lang::set_spanish(c.spanish);
    EXPECT_EQ(counts_text(c.commits, c.files), c.want);
  }
  platform::lang::set_spanish(false);
}

TEST(CloudSection, RowLines) {
  platform::lang::set_spanish(false);
  // Both are used below: the table runs on the remote session, the transfer cases on each of them.
  const Session remote = session("a", "p", "h1"), local = session("c", "p", std::nullopt);
  struct Case {
    const char* name;
    std::optional<app::Status> status;
    std::optional<app::CloudCheck> check;
    std::optional<std::string> note;
    std::vector<std::string> want;
  };
  // Every Views starts at the same fixed time, so ages built from this value still hold for the
  // view made in the loop.
  const Clock::time_point now = Views{}.now;
  // The idle time was measured at the check, so the check's own age is added: 90 s idle plus 30 s
  // since gives 120 s, shown as 2 min. Work without an idle time shows its counts but no activity
  // text, and a check without work adds no line of counts.
  const Case cases[] = {
      {"no status yet", std::nullopt, std::nullopt, std::nullopt, {"checking…"}},
      {"resumable", app::Status::Resumable, std::nullopt, std::nullopt, {"stopped"}},
      {"checked, no counts", app::Status::Active, app::CloudCheck{.checked_at = now}, std::nullopt, {"running"}},
      {"idle 90 s at a check 30 s old", app::Status::Active,
       app::CloudCheck{.work = RemoteWork{1, 2, 90}, .checked_at = now - 30s}, std::nullopt,
       {"running · active 2 min ago", "1 new commit · 2 uncommitted files"}},
      {"counts without activity", app::Status::Stopped, app::CloudCheck{.work = RemoteWork{0, 1, {}}, .checked_at = now},
       std::nullopt, {"stopped", "0 new commits · 1 uncommitted file"}},
      {"failed check", std::nullopt, app::CloudCheck{.failed = true, .checked_at = now}, std::string(201, 'y'),
       {"checking…", std::string(200, 'y') + "…"}},
  };
  for (const Case& c : cases) {
    // A fresh Views per case keeps a status, check or note from leaking into the next one.
    Views v;
    if (c.status) v.statuses["a"] = *c.status;
    if (c.check) v.checks["a"] = *c.check;
    if (c.note) v.notes["a"] = *c.note;
    EXPECT_EQ(row_lines(v.view(), remote), c.want) << c.name;
  }
  Views v;
  // The counts are there to show that they are left out while the session is being sent.
  v.checks["c"] = {.work = RemoteWork{4, 4, 4}};
  EXPECT_EQ(row_lines(v.view(CloudTransfer{"c", "h1", "Sending: packing (3/6)"}), local),
            std::vector<std::string>{"Sending: packing (3/6)"})
      << "a session being sent shows only its transfer";
  // A session being brought back still has its remote, so its status line stays and the transfer
  // text comes after it.
  EXPECT_EQ(row_lines(v.view(CloudTransfer{"a", std::nullopt, "Bringing back…"}), remote),
            (std::vector<std::string>{"checking…", "Bringing back…"}));
}

TEST(CloudSection, TimeAgoTextsAskForARepaint) {
  const auto store = cloud_store();
  Views v;
  // Nothing on screen carries an age yet, so no repaint is needed to keep it current.
  EXPECT_FALSE(shows_ago(store, v.view()));
  v.checks["f"] = {};  // its host is not configured
  v.checks["e"] = {};  // its project is gone
  EXPECT_FALSE(shows_ago(store, v.view()));
  // d has an existing project and a configured machine, so its row is listed and its check counts.
  v.checks["d"] = {};
  EXPECT_TRUE(shows_ago(store, v.view()));
  Views login;
  // A login check is enough by itself, even for an id that is not among the configured machines,
  // unlike the session checks above.
  login.host_checks.emplace("zz", app::HostCheck{app::HostCheckResult(app::AuthStatus{}), {}});
  EXPECT_TRUE(shows_ago(store, login.view()));
}

// The section in the test window of headless frames.
class CloudFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::lang::set_spanish(false);
    // Animation state outlives a single test, so it is cleared for each one to start with the
    // section at rest.
    platform::window::motion::reset_all();
    frame();  // the window the widget ids are scoped by
  }
  // One frame; the cursor's height below the section. An action is kept in `chosen_`.
  void frame(float* bottom = nullptr) {
    imgui_.frame(0.016f, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(300, 780));
      // The exchange applies the scroll once; later frames keep the position ImGui holds.
      if (scroll_) ImGui::SetScrollY(*std::exchange(scroll_, std::nullopt));
      window_ = ImGui::GetCurrentWindow();
      // Both ends are screen positions, so scrolling shifts them alike and the difference stays
      // the section's height.
      const float top = ImGui::GetCursorScreenPos().y;
      // Stored only when there is an action, so that a later frame of the same click, which gives
      // none, does not erase it.
      if (auto chosen = cloud_section(store_, views_.view(transfer_))) chosen_ = std::move(chosen);
      if (bottom) *bottom = ImGui::GetCursorScreenPos().y - top;
    });
  }
  // The walk stops at y 700, so a widget that shows only below that is not found. One frame is
  // drawn first so the walk starts from the current layout.
  std::optional<ImVec2> find(ImGuiID id) {
    frame();
    return tw_test::hover_walk(id, ImVec2(4, 2), ImVec2(296, 700), ImVec2(12, 3), [&] { frame(); });
  }
  // The action of a click at `at`.
  std::optional<SidebarAction> click(ImVec2 at) {
    // Clears what an earlier frame may have left, so the result belongs to this click alone.
    chosen_.reset();
    tw_test::click_at(at, [&] { frame(); });
    // Takes the pointer off the window so that following frames hover nothing.
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    return std::exchange(chosen_, std::nullopt);
  }
  // Rebuilds a widget's id as ImGui does, each name hashed with the previous result as its seed.
  // Since hashing restarts at the seed on ###, the visible label before it, which changes with the
  // language, does not matter.
  ImGuiID scoped(std::initializer_list<const char*> path) const {
    ImGuiID seed = window_->ID;
    for (const char* name : path) seed = ImHashStr(name, 0, seed);
    return seed;
  }

  tw_test::HeadlessImGui imgui_;
  tarnwick_core::store::Store store_ = cloud_store();
  Views views_;
  std::optional<CloudTransfer> transfer_;
  std::optional<SidebarAction> chosen_;
  std::optional<float> scroll_;  ///< the scroll the next frame starts with
  // Null until the first frame has run, so scoped must not be called before that.
  ImGuiWindow* window_ = nullptr;
};

TEST_F(CloudFrames, WithoutMachinesOnlyTheAddButton) {
  store_.state.settings.cloud_hosts.clear();
  // The button sits outside any machine, hence a path of one name.
  const auto at = find(scoped({"###add-machine"}));
  ASSERT_TRUE(at) << "\"Add machine…\" is drawn";
  const auto chosen = click(*at);
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(std::holds_alternative<CloudSettings>(*chosen));
}

TEST_F(CloudFrames, CheckNowAndASessionRowGiveTheirActions) {
  // Each machine has a button of the same name; the host id in the path is what separates h2's
  // from h1's.
  const auto check = find(scoped({"h2", "###check"}));
  ASSERT_TRUE(check);
  const auto checked = click(*check);
  ASSERT_TRUE(checked && std::holds_alternative<CheckCloudLogin>(*checked));
  EXPECT_EQ(std::get<CheckCloudLogin>(*checked).host_id, "h2");
  const auto row = find(scoped({"h1", "a", "cloud-row"}));
  ASSERT_TRUE(row) << "the row of a session on h1";
  const auto selected = click(*row);
  ASSERT_TRUE(selected && std::holds_alternative<SelectSession>(*selected));
  EXPECT_EQ(std::get<SelectSession>(*selected).id, "a");
  EXPECT_FALSE(find(scoped({"h1", "e", "cloud-row"}))) << "a session whose project is gone has no row";
}

// Machines out of view only keep their place; one that changed meanwhile
// is drawn as it is now once it is back in view.
TEST_F(CloudFrames, MachinesOutOfViewKeepTheirPlaceAndFollowTheirChangesInView) {
  // Together with h1 and h2 this makes 32 machines.
  for (int i = 0; i < 30; ++i) {
    store_.state.settings.cloud_hosts.push_back({.id = "m" + std::to_string(i), .name = "Machine " + std::to_string(i)});
  }
  float drawn_all = 0, stepped_over = 0;
  // The first frame draws and measures each machine; the second can step over those out of view by
  // the heights kept from it.
  frame(&drawn_all);
  frame(&stepped_over);
  EXPECT_GT(drawn_all, 780) << "the machines do not fit in the window";
  EXPECT_FLOAT_EQ(stepped_over, drawn_all) << "a machine out of view takes its measured height";
  EXPECT_FALSE(find(scoped({"m29", "###check"}))) << "the last machine is out of view";
  // A login check of the last machine arrives while it is out of view.
  views_.host_checks.emplace("m29", app::HostCheck{app::HostCheckResult(app::AuthStatus{}), {}});
  float before = 0;
  frame(&before);
  // The new login line would make the machine taller, but the old height holds until it is drawn
  // again.
  EXPECT_FLOAT_EQ(before, drawn_all) << "its place is the one it was measured in";
  // This is more than can be scrolled, as the content exceeds the range by the window's height;
  // ImGui limits it to the end.
  scroll_ = drawn_all;
  float after = 0;
  // ImGui applies a scroll target when the window next begins, so the machine comes into view a
  // frame later and needs another to be measured.
  for (int i = 0; i < 3; ++i) frame(&after);
  EXPECT_GT(after, drawn_all) << "in view, its login line is drawn and measured";
  // The login line made the content longer, so the old end is no longer the bottom and a second
  // scroll is needed.
  scroll_ = after;
  frame();
  // The walk goes down to y 776 here, further than find does, because the last machine lies at the
  // window's bottom edge.
  const auto check = tw_test::hover_walk(scoped({"m29", "###check"}), ImVec2(4, 2), ImVec2(296, 776), ImVec2(12, 3),
                                         [&] { frame(); });
  ASSERT_TRUE(check) << "the last machine is drawn once scrolled to";
  chosen_.reset();
  tw_test::click_at(*check, [&] { frame(); });
  ASSERT_TRUE(chosen_ && std::holds_alternative<CheckCloudLogin>(*chosen_));
  EXPECT_EQ(std::get<CheckCloudLogin>(*chosen_).host_id, "m29");
}

TEST_F(CloudFrames, ClosingAnimatesDownThenDrawsNothingAndReopensToTheSameHeight) {
  float open_height = 0;
  // Several frames let the layout settle before its height is taken as the reference.
  for (int i = 0; i < 3; ++i) frame(&open_height);
  const auto header = find(scoped({"cloud-section", "row"}));
  ASSERT_TRUE(header);
  frame(&open_height);
  click(*header);
  std::vector<float> heights;
  // 60 frames of 0.016 s are 0.96 s of animation time, and the last height is taken as the closed
  // one.
  for (int i = 0; i < 60; ++i) {
    float h = 0;
    frame(&h);
    heights.push_back(h);
  }
  float header_only = heights.back();
  EXPECT_LT(header_only, open_height - 40) << "the machines are gone once closed";
  bool between = false;
  for (std::size_t i = 1; i < heights.size(); ++i) {
    EXPECT_LE(heights[i], heights[i - 1] + 0.01f) << "the height only shrinks while closing, frame " << i;
    // Without this a section that jumped shut in one frame would pass too, since a single drop
    // also never grows.
    if (heights[i] > header_only + 1 && heights[i] < open_height - 1) between = true;
  }
  EXPECT_TRUE(between) << "some frames show some of the content";
  EXPECT_FALSE(find(scoped({"h1", "###check"}))) << "nothing of a closed section can be clicked";
  // The header's position is still valid, as the fold removes only what is below it.
  click(*header);
  float h = 0;
  for (int i = 0; i < 60; ++i) frame(&h);
  EXPECT_FLOAT_EQ(h, open_height) << "reopened to the content's height";
}

}  // namespace
}  // namespace tarnwick::sidebar

namespace tarnwick::app::frame_test {
namespace {

using CloudActions = WorkspaceFrame;

TEST_F(CloudActions, CheckNowMakesThePollDueAndStartsOneLoginCheck) {
  ws_->store.state.settings.cloud_hosts = {{.id = "h1", .name = "box", .ssh_host = "127.0.0.1", .ssh_port = 1}};
  // Set to now so that the poll is not due; the action has to clear it for the check to happen at
  // once.
  ws_->cloud.poller.last_request = now_;
  ws_->handle_sidebar(sidebar::CheckCloudLogin{"h1"});
  EXPECT_FALSE(ws_->cloud.poller.last_request) << "the cloud status poll is due";
  ASSERT_TRUE(ws_->cloud.host_checks.contains("h1"));
  // An hour-old time marks this entry: a new check put in its place would show a different one.
  ws_->cloud.host_checks.at("h1").at = now_ - std::chrono::hours(1);
  ws_->cloud.poller.last_request = now_;
  // The background task may already have ended by now, so whether it is kept can be tested only if
  // it is still running.
  const bool running = std::holds_alternative<platform::window::task::Task<HostCheckResult>>(ws_->cloud.host_checks.at("h1").state);
  ws_->handle_sidebar(sidebar::CheckCloudLogin{"h1"});
  EXPECT_FALSE(ws_->cloud.poller.last_request);
  if (running) {
    EXPECT_EQ(ws_->cloud.host_checks.at("h1").at, now_ - std::chrono::hours(1)) << "a running check is kept";
  }
  ws_->handle_sidebar(sidebar::CheckCloudLogin{"nowhere"});
  EXPECT_FALSE(ws_->cloud.host_checks.contains("nowhere")) << "an id that names no host ends the action";
}

TEST_F(CloudActions, AddMachineOpensTheCloudSettings) {
  ws_->handle_sidebar(sidebar::CloudSettings{});
  // Only the presence of a dialog is tested, not which one it is.
  ASSERT_TRUE(ws_->dialog);
}

}  // namespace
}  // namespace tarnwick::app::frame_test
