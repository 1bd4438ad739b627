// The frame's worker and job phases in headless ImGui frames: the status,
// titles and cloud status workers (their channel ends fed by the test, the
// clock moved by it), the cloud transfer and host check jobs, the wheel
// repair run, the stuck detector, the notch program and the Dock badge.

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <platform/desktop/dock.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/pemma/notch.hpp>
#include <tarnwick_app/shell/dock_window.hpp>
#include <tarnwick_app/workspace/sidebar/actions.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/store/incidents.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/session/error.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;
using namespace std::chrono_literals;
using tarnwick_core::agent_state::AgentState;
using Clock = std::chrono::steady_clock;
template <typename T>
using Task = platform::window::task::Task<T>;

// Puts the test in the worker's place: the returned link is the worker's end.
template <typename E>
std::shared_ptr<typename E::Link> hold(E& exchange) {
  auto link = std::make_shared<typename E::Link>();
  exchange = E{.link = link};
  return link;
}

template <typename T>
std::size_t drain(platform::channel::Channel<T>& channel) {
  std::size_t n = 0;
  while (channel.try_recv()) ++n;
  return n;
}

class WorkspacePhases : public WorkspaceFrame {
 protected:
  void SetUp() override {
    (void)log_file();
    WorkspaceFrame::SetUp();
  }
  // The process-wide log, in a folder of its own; none when another test of
  // this process installed its own log first (the counts are then not checked).
  static std::optional<fs::path> log_file() {
    static tw_test::TempHome folder;
    static const fs::path path = folder.path() / "tarnwick.log";
    static const bool installed = tarnwick_core::applog::init({path});
    return installed ? std::optional<fs::path>(path) : std::nullopt;
  }
  // How many lines of the log hold `text` (none when the log is not ours).
  static std::size_t logged(const std::string& text) {
    if (!log_file()) return 0;
    std::ifstream log(*log_file());
    std::size_t n = 0;
    for (std::string line; std::getline(log, line);) n += line.find(text) != std::string::npos;
    return n;
  }
  // A job whose thread ends without sending its value.
  template <typename T>
  static Task<T> silent_job() {
    auto job = Task<T>::spawn("test-silent", []() -> T {
      ++jobs_started();
      throw std::runtime_error("cut short");
    });
    EXPECT_TRUE(job);
    return std::move(*job);
  }
  // Test jobs whose body has begun (their thread has its name by then).
  static std::atomic<int>& jobs_started() {
    static std::atomic<int> started{0};
    return started;
  }
  // Waits until `n` test jobs have begun and none of their threads is left:
  // each has sent its value (or ended without one) by then.
  static void wait_for_test_jobs(int n) {
    for (int i = 0; i < 1000 && jobs_started() < n; ++i) std::this_thread::sleep_for(10ms);
    auto running = [] {
      for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("tarnwick-test-")) return true;
      }
      return false;
    };
    for (int i = 0; i < 1000 && running(); ++i) std::this_thread::sleep_for(10ms);
  }
  template <typename T>
  static Task<T> job_of(T value) {
    auto job = Task<T>::spawn("test-job", [value = std::move(value)] {
      ++jobs_started();
      return value;
    });
    EXPECT_TRUE(job);
    return std::move(*job);
  }

  // A worker that ends, with its request answered or not: its text once, however many frames follow.
  template <typename E>
  void check_gone(E& exchange, const std::string& gone, bool answered) {
    ws_->status_problem.reset();
    auto link = hold(exchange);
    frame();
    drain(link->requests);
    if (answered) link->replies.send({});
    link->worker_alive = false;
    const std::size_t before = logged(gone);
    for (int i = 0; i < 40; ++i) frame(1s);
    EXPECT_EQ(ws_->status_problem, gone);
    if (log_file()) {
      EXPECT_EQ(logged(gone), before + 1) << gone;
    }
    EXPECT_EQ(drain(link->requests), 0u) << gone;
  }

  // A worker traded with on a cadence: one request at once, none while it
  // is busy, the next once it answered and the cadence has passed.
  template <typename E>
  void check_cadence(E& exchange, std::chrono::milliseconds every) {
    auto link = hold(exchange);
    frame();
    EXPECT_EQ(drain(link->requests), 1u);
    EXPECT_TRUE(exchange.pending);
    frame(every * 3);
    EXPECT_EQ(drain(link->requests), 0u) << "a busy worker gets no second request";
    link->replies.send({});
    frame();
    EXPECT_EQ(drain(link->requests), 1u) << "answered after the cadence: asked again at once";
    link->replies.send({});
    frame(every / 2);
    EXPECT_FALSE(exchange.pending);
    frame(every / 2 - 1ms);
    EXPECT_EQ(drain(link->requests), 0u);
    frame(1ms);
    EXPECT_EQ(drain(link->requests), 1u);
  }
};

TEST(Exchange, DueAndTheWaitForTheNextRequestFollowTheCadence) {
  using E = Exchange<int, int>;
  const Clock::time_point t{std::chrono::hours(1)};
  struct Case {
    const char* name;
    std::optional<Clock::time_point> last;
    bool pending;
    Clock::time_point now;
    bool due;
    std::chrono::milliseconds wait;
  };
  const std::vector<Case> cases = {
      {"never asked", std::nullopt, false, t, true, 0ms},
      {"pending, never asked", std::nullopt, true, t, false, 0ms},
      {"just asked", t, false, t, false, 2000ms},
      {"1.5 s on", t, false, t + 1500ms, false, 500ms},
      {"2 s on", t, false, t + 2s, true, 0ms},
      {"busy and overdue", t, true, t + 5s, false, 0ms},
      {"clock went back", t, false, t - 10s, false, 2000ms},
  };
  for (const Case& c : cases) {
    E e{.last_request = c.last, .pending = c.pending};
    EXPECT_EQ(e.due(c.now, 2s), c.due) << c.name;
    EXPECT_EQ(e.wait(c.now, 2s), c.wait) << c.name;
  }
}

// A worker's reply wakes the frame only when it differs from its last one;
// an unchanged reply still arrives and is taken by the next frame.
std::atomic<int> wakes{0};
TEST(Exchange, OnlyAChangedReplyWakesTheFrame) {
  platform::window::wake::set([] { ++wakes; });
  WorkerLink<int, TitleMap> link;
  std::optional<TitleMap> last;
  const std::vector<std::pair<TitleMap, int>> replies = {
      {{}, 1},  // the first reply always wakes
      {{}, 1},
      {{{"a", "Fix the build"}}, 2},
      {{{"a", "Fix the build"}}, 2},
      {{}, 3},
  };
  for (const auto& [reply, want] : replies) {
    const TitleMap sent = reply;
    platform::window::wake::send_reply(link.replies, sent, last);
    EXPECT_EQ(wakes.load(), want);
    EXPECT_EQ(link.replies.try_recv(), std::optional<TitleMap>(sent));
  }
  platform::window::wake::set(nullptr);
}

TEST_F(WorkspacePhases, TheStatusAndTitleWorkersAnswerAndAreAskedAgainOnTheirCadence) {
  ASSERT_TRUE(until([&] { return ws_->status_poller.last_request && !ws_->status_poller.pending; }));
  ASSERT_TRUE(until([&] { return ws_->title_poller.last_request && !ws_->title_poller.pending; }));
  frame(2s);
  EXPECT_EQ(ws_->status_poller.last_request, now_);  // answered, so asked again on the cadence
  ASSERT_TRUE(until([&] { return !ws_->status_poller.pending; }));
  EXPECT_FALSE(ws_->status_problem);
}

TEST_F(WorkspacePhases, StatusAndTitlesAreAskedOnTheirCadencesOneRequestAtATime) {
  check_cadence(ws_->status_poller, 2000ms);
  check_cadence(ws_->title_poller, 15000ms);
}

TEST_F(WorkspacePhases, RequestsNameTheLocalSessionsAndTheReadableTitles) {
  auto status = hold(ws_->status_poller);
  auto titles = hold(ws_->title_poller);
  ws_->store.state.sessions[0].remote = tarnwick_core::model::Remote{.host_id = "h1"};
  ws_->store.state.sessions[1].agent_session_id = "conversation-b";
  ws_->store.state.sessions[1].name_auto = true;  // only a session named by its agent asks for a title
  ws_->store.state.projects[0].default_branch = "main";
  frame();
  auto sent = status->requests.try_recv();
  ASSERT_TRUE(sent);
  const tarnwick_core::model::Session& b = ws_->store.state.sessions[1];
  const StatusRequest expected{B, tarnwick_core::model::tmux_name_for(B), Agent::ClaudeCode, b.cwd.native(),
                               "conversation-b", "main"};
  ASSERT_TRUE(sent->requests);
  EXPECT_EQ(*sent->requests, (std::vector<StatusRequest>{expected}));
  EXPECT_FALSE(sent->repeat);
  auto asked = titles->requests.try_recv();
  ASSERT_TRUE(asked);
  ASSERT_TRUE(*asked);
  EXPECT_EQ(**asked, (std::vector<TitleRequest>{{B, Agent::ClaudeCode, "conversation-b", b.cwd}}));
  // The list is kept between cadences and follows the store: a session given
  // a conversation id through it is asked about at the next one.
  tarnwick_core::model::Session a = ws_->store.state.sessions[0];
  a.agent_session_id = "conversation-a";
  a.name_auto = true;
  ASSERT_TRUE(ws_->store.update_session(a));
  titles->replies.send({});
  frame(15s);
  asked = titles->requests.try_recv();
  ASSERT_TRUE(asked && *asked);
  EXPECT_EQ(**asked, (std::vector<TitleRequest>{{A, Agent::ClaudeCode, "conversation-a", a.cwd},
                                                {B, Agent::ClaudeCode, "conversation-b", b.cwd}}));
  // With no local session an empty list still goes out on the cadence.
  ws_->store.state.sessions.clear();
  ws_->store.touch();  // a change made on the state directly says so
  status->replies.send({});
  frame(2s);
  sent = status->requests.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_FALSE(sent->repeat);
  ASSERT_TRUE(sent->requests);
  EXPECT_TRUE(sent->requests->empty());
}

// The metrics panel's list of the other sessions is kept across a click,
// which saves the selection and so moves the store, and follows every change
// of what it shows: a name, a hidden session, an agent's title.
TEST_F(WorkspacePhases, TheMetricsFleetIsKeptAcrossAClickAndFollowsWhatItShows) {
  using Names = std::vector<std::pair<std::string, std::string>>;
  auto titles = hold(ws_->title_poller);
  auto status = hold(ws_->status_poller);  // no report moves the status tables unasked
  ws_->metrics_shown = true;
  std::erase(ws_->blocks.collapsed, panel_blocks::Block::Subagents);  // the card that reads the list
  ws_->select_session(A);
  frame();
  ASSERT_TRUE(ws_->panel_fleet_list.made_at) << "the metrics panel was not drawn";
  EXPECT_EQ(ws_->panel_fleet_list.names, (Names{{A, "session a"}, {B, "session b"}}));
  const auto made = ws_->store.generation();
  const auto tables = ws_->table_changes;
  ws_->panel_fleet_list.liveness["kept"] = 0;  // gone when the list is made again
  ws_->select_session(B);
  frame();
  EXPECT_NE(ws_->store.generation(), made) << "the click saved nothing";
  ASSERT_EQ(ws_->table_changes, tables) << "the status tables moved";
  EXPECT_TRUE(ws_->panel_fleet_list.liveness.contains("kept")) << "the list was made again for a click";
  EXPECT_EQ(ws_->panel_fleet_list.names, (Names{{A, "session a"}, {B, "session b"}}));
  struct Step {
    const char* what;
    std::function<void(Workspace&)> change;
    std::optional<TitleMap> titles;
    Names shown;
  };
  const Step steps[] = {
      {"a session renamed", [](Workspace& ws) { ws.store.state.sessions[1].name = "renamed"; }, std::nullopt,
       {{A, "session a"}, {B, "renamed"}}},
      {"a session hidden", [](Workspace& ws) { ws.store.state.sessions[0].hidden = true; }, std::nullopt,
       {{B, "renamed"}}},
      {"a session shown again", [](Workspace& ws) { ws.store.state.sessions[0].hidden = false; }, std::nullopt,
       {{A, "session a"}, {B, "renamed"}}},
      {"named after its agent's title", [](Workspace& ws) { ws.store.state.sessions[0].name_auto = true; },
       TitleMap{{A, "Fix the login page"}}, {{A, "Fix the login page"}, {B, "renamed"}}},
      {"the title changed", [](Workspace&) {}, TitleMap{{A, "Fix the login form"}},
       {{A, "Fix the login form"}, {B, "renamed"}}},
  };
  for (const Step& step : steps) {
    step.change(*ws_);
    ws_->store.touch();  // a change made on the state directly says so, as the window's do
    if (step.titles) titles->replies.send(*step.titles);
    frame();
    EXPECT_EQ(ws_->panel_fleet_list.names, step.shown) << step.what;
    EXPECT_FALSE(ws_->panel_fleet_list.liveness.contains("kept")) << step.what;
  }
}

TEST_F(WorkspacePhases, ATitleMapReplacesTheLastOneWhole) {
  auto titles = hold(ws_->title_poller);
  frame();
  titles->replies.send(TitleMap{{A, "Fix the login"}});
  frame();
  EXPECT_EQ(ws_->titles, (titles::Titles{{A, "Fix the login"}}));
  titles->replies.send(TitleMap{{B, "Write the docs"}});
  frame();
  EXPECT_EQ(ws_->titles, (titles::Titles{{B, "Write the docs"}}));
}

TEST_F(WorkspacePhases, AStatusFailureTextIsKeptAndLoggedOncePerChange) {
  auto link = hold(ws_->status_poller);
  const std::size_t before = logged("tmux is not installed");
  frame();
  for (int pass = 0; pass < 3; ++pass) {
    drain(link->requests);
    link->replies.send(std::unexpected(std::string("tmux is not installed")));
    frame(2s);
    EXPECT_EQ(ws_->status_problem, "tmux is not installed");
  }
  if (log_file()) {
    EXPECT_EQ(logged("tmux is not installed"), before + 1);
  }
  EXPECT_EQ(drain(link->requests), 1u);  // a failure answers the request too
}

// Each ended worker stays ended while the next is checked: two ended workers
// do not log in turn.
TEST_F(WorkspacePhases, AWorkerThatEndedLeavesItsRestartTextOnceAndIsNeverAskedAgain) {
  check_gone(ws_->status_poller, "The status thread ended. Restart tarnwick.", false);
  check_gone(ws_->status_poller, "The status thread ended. Restart tarnwick.", true);
  check_gone(ws_->title_poller, "The titles thread ended. Restart tarnwick.", false);
  ws_->store.state.sessions[0].remote = tarnwick_core::model::Remote{.host_id = "h1"};
  check_gone(ws_->cloud_poller, "The cloud status thread ended. Restart tarnwick.", true);
}

TEST_F(WorkspacePhases, CloudStatusAsksAboutCloudSessionsAndAppliesOnlyTheirAnswers) {
  auto status = hold(ws_->status_poller);  // the local states are the test's own
  auto cloud = hold(ws_->cloud_poller);
  // No cloud session: nothing is sent, the cadence still moves.
  frame();
  EXPECT_EQ(drain(cloud->requests), 0u);
  EXPECT_EQ(ws_->cloud_poller.last_request, now_);
  // Sent to the cloud as a cloud move records it: through the store.
  Session in_cloud = ws_->store.state.sessions[0];
  in_cloud.remote = tarnwick_core::model::Remote{.host_id = "h1"};
  ASSERT_TRUE(ws_->store.update_session(in_cloud));
  frame(14s);
  EXPECT_EQ(drain(cloud->requests), 0u);
  frame(1s);
  auto sent = cloud->requests.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->ids, (std::vector<std::string>{A}));
  // The answer names the cloud session, a local one and a deleted one.
  ws_->changed_sessions = {A};
  ws_->agent_states[B] = AgentState::Idle;
  CloudStatusReply reply;
  reply[A] = CloudSnapshot{.status = Status::Active, .agent_state = AgentState::Permission, .text = "ok"};
  reply[B] = CloudSnapshot{.status = Status::Active, .agent_state = AgentState::Busy};
  reply["gone"] = CloudSnapshot{.status = Status::Active};
  cloud->replies.send(reply);
  frame();
  EXPECT_FALSE(ws_->cloud_poller.pending);
  EXPECT_EQ(ws_->statuses, (std::map<std::string, Status>{{A, Status::Active}}));
  EXPECT_EQ(ws_->agent_states, (std::map<std::string, AgentState>{{A, AgentState::Permission}, {B, AgentState::Idle}}));
  ASSERT_TRUE(ws_->cloud_checks.contains(A));
  EXPECT_EQ(ws_->cloud_checks[A].text, "ok");
  EXPECT_EQ(ws_->cloud_checks[A].checked_at, now_);
  EXPECT_TRUE(ws_->changed_sessions.contains(A));
  // Stopped with a state: the state goes; a failed check forgets the status.
  frame(15s);
  drain(cloud->requests);
  cloud->replies.send(CloudStatusReply{{A, CloudSnapshot{.status = Status::Stopped, .agent_state = AgentState::Busy}}});
  frame();
  EXPECT_FALSE(ws_->agent_states.contains(A));
  EXPECT_EQ(ws_->statuses[A], Status::Stopped);
  EXPECT_FALSE(ws_->changed_sessions.contains(A));
  frame(15s);
  drain(cloud->requests);
  cloud->replies.send(CloudStatusReply{{A, std::unexpected(std::string("host unreachable"))}});
  frame();
  EXPECT_FALSE(ws_->statuses.contains(A));
  EXPECT_EQ(ws_->cloud_errors[A], "host unreachable");
  EXPECT_TRUE(ws_->cloud_checks[A].failed);
}

TEST_F(WorkspacePhases, ASessionSentToTheCloudIsStoredThereAndBothWorkersAskAtOnce) {
  auto status = hold(ws_->status_poller);
  auto cloud = hold(ws_->cloud_poller);
  frame();
  ws_->agent_states[A] = AgentState::Busy;
  ws_->statuses[A] = Status::Active;
  Session moved = ws_->store.state.sessions[0];
  moved.remote = tarnwick_core::model::Remote{.host_id = "h1", .tmux_name = "remote-a"};
  const std::size_t before = logged("is now on the cloud");
  ws_->cloud_job = CloudJob{A, "Sending", job_of(CloudOutcome{CloudSent{moved}})};
  ASSERT_TRUE(until([&] { return !ws_->cloud_job; }));
  EXPECT_FALSE(ws_->notice);
  EXPECT_FALSE(ws_->status_poller.last_request);
  // The cloud status phase comes later in the frame: it asked at once.
  auto asked = cloud->requests.try_recv();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->ids, (std::vector<std::string>{A}));
  EXPECT_FALSE(ws_->agent_states.contains(A));
  EXPECT_FALSE(ws_->statuses.contains(A));
  EXPECT_TRUE(ws_->opening(A));
  EXPECT_EQ(stored().sessions[0].remote, moved.remote);
  if (log_file()) {
    EXPECT_EQ(logged("is now on the cloud"), before + 1);
  }
  // The status pass goes out in the next frame (the worker answered the first).
  status->replies.send({});
  frame();
  EXPECT_EQ(drain(status->requests), 2u);
}

TEST_F(WorkspacePhases, ATransferThatFailedOrCameBackWithAWarningSaysSo) {
  using tarnwick_core::session::SessionError;
  using tarnwick_core::session::SessionErrorKind;
  Session back = ws_->store.state.sessions[1];
  struct Case {
    const char* name;
    std::function<Task<CloudOutcome>()> job;
    bool break_store;
    std::string notice_start;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"failed", [] { return job_of(CloudOutcome{CloudSent{std::unexpected(SessionError::of(SessionErrorKind::SessionInCloud))}}); },
       false, "Error: ", 1},
      {"silent", [] { return silent_job<CloudOutcome>(); }, false, "The background job ended without a result.", 1},
      {"warning", [&] { return job_of(CloudOutcome{CloudBack{std::pair{back, std::optional<std::string>("rm failed")}}}); },
       false, "The session came back to this computer, but the remote copy could not be deleted: rm failed", 1},
      {"warning and failed save", [&] { return job_of(CloudOutcome{CloudBack{std::pair{back, std::optional<std::string>("rm failed")}}}); },
       true, "The session came back to this computer, but the remote copy could not be deleted: rm failed", 2},
  };
  for (const Case& c : cases) {
    ws_->notice.reset();
    ws_->open_errors.erase(B);
    if (c.break_store) break_the_store();
    ws_->cloud_job = CloudJob{B, "Bringing back", c.job()};
    ASSERT_TRUE(until([&] { return !ws_->cloud_job; })) << c.name;
    if (c.break_store) (void)notice_after_writes();  // the failed write comes under the warning
    ASSERT_TRUE(ws_->notice) << c.name;
    EXPECT_TRUE(ws_->notice->starts_with(c.notice_start)) << c.name << ": " << *ws_->notice;
    const auto& text = *ws_->notice;
    EXPECT_EQ(std::size_t(std::count(text.begin(), text.end(), '\n')) + 1, c.lines) << c.name;
    if (c.lines == 2) {
      EXPECT_NE(text.find("rm failed\nCould not save the changes: "), std::string::npos) << text;
    }
    // The session is opened again: the opener is at work on it, or (with no
    // tmux server to ask, answered at once) has said why it cannot be.
    EXPECT_TRUE(ws_->opening(B) || ws_->open_errors.contains(B)) << c.name;
    ASSERT_TRUE(until([&] { return !ws_->opening(B); }));
    EXPECT_EQ(ws_->open_errors[B], "No context. Create a new session.") << c.name;
  }
}

TEST_F(WorkspacePhases, ATransferResultForASessionDeletedMeanwhileChangesNothing) {
  Session moved = ws_->store.state.sessions[0];
  moved.remote = tarnwick_core::model::Remote{.host_id = "h1"};
  ASSERT_TRUE(ws_->store.remove_session(A));
  ws_->cloud_job = CloudJob{A, "Sending", job_of(CloudOutcome{CloudSent{moved}})};
  fs::remove(state_file());
  ASSERT_TRUE(until([&] { return !ws_->cloud_job; }));
  EXPECT_FALSE(ws_->store.session(A));
  EXPECT_FALSE(ws_->opening(A));
  EXPECT_FALSE(ws_->notice);
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(WorkspacePhases, AFailedCloudCloseSaysWhyAndAsksNoWorkerAgain) {
  auto status = hold(ws_->status_poller);
  frame();
  ws_->store.state.sessions[0].remote = tarnwick_core::model::Remote{.host_id = "no-such-host"};
  ws_->close_session(A);
  ASSERT_TRUE(ws_->side_jobs_pending());
  ASSERT_TRUE(until([&] { return !ws_->side_jobs_pending(); }));
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not close the session: ")) << *ws_->notice;
  EXPECT_TRUE(ws_->status_poller.last_request);  // only a successful close asks at once
  EXPECT_EQ(ws_->store.session(A)->remote->host_id, "no-such-host");
}

// A cloud close that succeeded detaches the session's pane and has both the
// status and the cloud status workers ask again at once.
TEST_F(WorkspacePhases, ASuccessfulCloudCloseAsksBothWorkersAtOnce) {
  ASSERT_TRUE(until([&] { return ws_->status_poller.last_request && !ws_->status_poller.pending; }));
  frame();
  const auto asked = ws_->status_poller.last_request;
  ws_->store.state.sessions[0].remote = tarnwick_core::model::Remote{.host_id = "h1"};
  using Closed = std::expected<void, tarnwick_core::session::SessionError>;
  ws_->track_cloud_close(job_of(Closed{}), A);
  now_ += 100ms;  // well inside both cadences
  ASSERT_TRUE(until([&] { return !ws_->side_jobs_pending(); }));
  EXPECT_FALSE(ws_->notice);
  EXPECT_NE(ws_->status_poller.last_request, asked) << "asked again without waiting for the cadence";
  EXPECT_EQ(ws_->store.session(A)->remote->host_id, "h1");
}

TEST_F(WorkspacePhases, HostChecksThatFinishInOneFrameShareItsInstant) {
  jobs_started() = 0;
  ws_->host_checks.emplace("h1", HostCheck{job_of(HostCheckResult(AuthStatus{.logged_in = true}))});
  ws_->host_checks.emplace("h2", HostCheck{silent_job<HostCheckResult>()});
  wait_for_test_jobs(2);
  frame();
  const auto* first = std::get_if<HostCheckResult>(&ws_->host_checks.at("h1").state);
  const auto* second = std::get_if<HostCheckResult>(&ws_->host_checks.at("h2").state);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, HostCheckResult(AuthStatus{.logged_in = true}));
  EXPECT_EQ(*second, HostCheckResult(std::unexpected(std::string("The background job ended without a result."))));
  EXPECT_EQ(ws_->host_checks.at("h1").at, now_);
  EXPECT_EQ(ws_->host_checks.at("h2").at, now_);
  const auto at = now_;
  frame(1s);
  EXPECT_EQ(ws_->host_checks.at("h1").at, at);  // a done check stays as it is
  EXPECT_FALSE(ws_->notice);
}

TEST_F(WorkspacePhases, TheWheelRunTakesItsLinesEveryFrameAndTheLastOnesBeforeItsEnd) {
  ws_->wheel_run.alert.report_lost(A);
  ASSERT_TRUE(ws_->wheel_run.alert.start_run());
  using tarnwick_core::codex_update::Line;
  ws_->wheel_run.events->send(Line{"reading the version"});
  frame();
  EXPECT_EQ(ws_->wheel_run.log.lines, (std::vector<std::string>{"reading the version"}));
  auto events = ws_->wheel_run.events;
  auto job = Task<wheel_fix::RunOutcome>::spawn("codex-update", [events] {
    events->send(Line{"updated"});
    return wheel_fix::failed_run("npm failed");
  });
  ASSERT_TRUE(job);
  ws_->wheel_run.update = std::move(*job);
  ASSERT_TRUE(until([&] { return !ws_->wheel_run.update; }));
  EXPECT_EQ(ws_->wheel_run.log.lines, (std::vector<std::string>{"reading the version", "updated"}));
  EXPECT_EQ(ws_->wheel_run.alert.phase, wheel_fix::Phase::Failed);
  // A silent update counts as failed too.
  ws_->wheel_run.alert = {};
  ws_->wheel_run.alert.report_lost(B);
  ASSERT_TRUE(ws_->wheel_run.alert.start_run());
  ws_->wheel_run.update = silent_job<wheel_fix::RunOutcome>();
  ASSERT_TRUE(until([&] { return !ws_->wheel_run.update; }));
  EXPECT_EQ(ws_->wheel_run.alert.phase, wheel_fix::Phase::Failed);
}

// The repair's update starts only on an idle frame: not over a dialog nor
// while the application's own update window is open. Its start empties the
// last run's progress and copy mark.
TEST_F(WorkspacePhases, TheWheelUpdateStartsOnTheFirstIdleFrame) {
  // The update runs a stand-in "codex" that fails at once.
  const fs::path bin = tmp_.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "codex") << "#!/bin/sh\necho offline >&2\nexit 3\n";
  fs::permissions(bin / "codex", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  wheel_fix::WheelAlert& alert = ws_->wheel_run.alert;
  ws_->wheel_run.log.lines = {"from the last run"};
  ws_->wheel_run.report_copied = true;
  ws_->dialog = ForceReloadDialog{};
  alert.report_lost(A);
  frame();
  EXPECT_EQ(alert.phase, wheel_fix::Phase::Hidden);
  ws_->dialog.reset();
  ws_->app_busy = true;
  frame();
  EXPECT_EQ(alert.phase, wheel_fix::Phase::Hidden);
  EXPECT_EQ(alert.pending, std::vector<std::string>{A});
  ws_->app_busy = false;
  raw_frame();
  EXPECT_NE(alert.phase, wheel_fix::Phase::Hidden);
  EXPECT_FALSE(ws_->wheel_run.report_copied);
  EXPECT_TRUE(ws_->wheel_run.started);
  EXPECT_NE(ws_->wheel_run.log.lines, std::vector<std::string>{"from the last run"});
  EXPECT_TRUE(until([&] { return !ws_->wheel_run.update; }));
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(alert.phase, wheel_fix::Phase::Failed);
  EXPECT_EQ(ws_->wheel_run.log.stage, 1);
}

// The alert cannot stay relaunching for ever, nor wait on a session that
// is gone; sessions still lost after their relaunch are shown and recorded.
TEST_F(WorkspacePhases, TheWheelAlertSettlesLateRelaunchesDeletedSessionsAndStillLostOnes) {
  wheel_fix::WheelAlert& alert = ws_->wheel_run.alert;
  alert.sessions = {A, B};
  alert.reloading = {{A, wheel_fix::ReloadOrigin::Auto}};
  alert.to_confirm = {B};
  alert.phase = wheel_fix::Phase::Reloading;
  frame();
  frame(std::chrono::seconds(59));
  EXPECT_EQ(alert.phase, wheel_fix::Phase::Reloading);
  frame(std::chrono::seconds(2));
  EXPECT_EQ(alert.phase, wheel_fix::Phase::NeedsConfirm);
  EXPECT_EQ(alert.reload_failed, 1u);
  EXPECT_TRUE(logged("Codex wheel: 1 relaunches did not finish in 60s"));
  ASSERT_TRUE(ws_->store.remove_session(B));
  frame();
  EXPECT_EQ(alert.phase, wheel_fix::Phase::Done);
  EXPECT_EQ(alert.postponed, 1u);

  alert.close();
  alert.lost_again = {A};
  frame();
  EXPECT_EQ(alert.phase, wheel_fix::Phase::StillLost);
  EXPECT_TRUE(alert.lost_again.empty());
  EXPECT_TRUE(logged("Codex wheel: still lost after the relaunch"));
  const std::optional<fs::path> incidents = tarnwick_core::incidents::default_path();
  ASSERT_TRUE(incidents);
  EXPECT_TRUE(until([&] {
    std::ifstream in(*incidents);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    return all.find("\"kind\":\"wheel_still_lost\"") != std::string::npos;
  }));
}

// A run's incident is written once it is over: not while a session waits
// for the user, once when the run is finished, and never again for that run.
TEST_F(WorkspacePhases, AFinishedWheelRunIsRecordedOnceAsAnIncident) {
  const std::optional<fs::path> found = tarnwick_core::incidents::default_path();
  ASSERT_TRUE(found);
  const fs::path incidents = *found;
  auto records = [&] {
    std::ifstream in(incidents);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const std::size_t before = records().size();
  wheel_fix::WheelAlert& alert = ws_->wheel_run.alert;
  alert.report_lost(A);
  ASSERT_TRUE(alert.start_run());
  ws_->agent_states[A] = AgentState::Busy;  // left to the user, nothing relaunches
  ws_->wheel_run.update = job_of(wheel_fix::RunOutcome{.kind = wheel_fix::RunOutcome::Kind::Updated, .before = "0.50", .after = "0.51"});
  ASSERT_TRUE(until([&] { return !ws_->wheel_run.update; }));
  ASSERT_EQ(alert.phase, wheel_fix::Phase::NeedsConfirm);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_TRUE(ws_->wheel_run.outcome.has_value()) << "kept while the run waits for the user";
  EXPECT_EQ(records().size(), before);

  ws_->apply_alert_event({wheel_fix::AlertEvent::Kind::Postpone, A});
  ASSERT_EQ(alert.phase, wheel_fix::Phase::Done);
  frame();
  EXPECT_FALSE(ws_->wheel_run.outcome.has_value());
  ASSERT_TRUE(until([&] { return records().size() == before + 1; }));
  const std::string line = records().back();
  EXPECT_NE(line.find("\"kind\":\"wheel_update\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"result\":\"updated\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"codex_after\":\"0.51\""), std::string::npos) << line;
  frame();
  ws_->record_finished_run();

  // The next run fails: its record comes after the first one, and a second
  // record of the first run would have been written before it.
  alert.close();
  alert.report_lost(B);
  ASSERT_TRUE(alert.start_run());
  ws_->finish_wheel_update(wheel_fix::failed_run("npm failed"));
  ASSERT_EQ(alert.phase, wheel_fix::Phase::Failed);
  frame();
  ASSERT_TRUE(until([&] { return records().size() >= before + 2 && records().back().find("failed") != std::string::npos; }));
  EXPECT_EQ(records().size(), before + 2);
}

// The alert's events: a relaunch only of a session that waits for one, a
// put-off only while asking, a report read, and a close, only once the run
// is over, that forgets the copy.
TEST_F(WorkspacePhases, TheWheelAlertsEventsMoveTheRunAlong) {
  using Kind = wheel_fix::AlertEvent::Kind;
  wheel_fix::WheelAlert& alert = ws_->wheel_run.alert;
  alert.phase = wheel_fix::Phase::NeedsConfirm;
  alert.sessions = {A, B};
  alert.to_confirm = {A, B};

  ws_->apply_alert_event({Kind::Relaunch, "not-waiting"});
  EXPECT_TRUE(alert.reloading.empty());
  EXPECT_FALSE(ws_->opening("not-waiting"));

  ws_->apply_alert_event({Kind::Postpone, B});
  EXPECT_EQ(alert.postponed, 1u);
  EXPECT_EQ(alert.to_confirm, std::vector<std::string>{A});

  ws_->apply_alert_event({Kind::Relaunch, A});
  EXPECT_EQ(alert.reloading.count(A), 1u);
  EXPECT_TRUE(ws_->opening(A)) << "the relaunch is under way";
  ws_->apply_alert_event({Kind::Postpone, A});  // no longer asking
  EXPECT_EQ(alert.postponed, 1u);

  ws_->apply_alert_event({Kind::CopyReport, {}});
  ASSERT_TRUE(ws_->wheel_run.report.has_value());
  ASSERT_TRUE(until([&] { return !ws_->wheel_run.report; }));

  ws_->wheel_run.report_copied = true;
  const wheel_fix::Phase running = alert.phase = wheel_fix::Phase::Updating;
  ws_->apply_alert_event({Kind::Close, {}});  // a run under way cannot be closed
  EXPECT_EQ(alert.phase, running);
  EXPECT_TRUE(ws_->wheel_run.report_copied);
  alert.phase = wheel_fix::Phase::Done;
  ws_->apply_alert_event({Kind::Close, {}});
  EXPECT_EQ(alert.phase, wheel_fix::Phase::Hidden);
  EXPECT_FALSE(ws_->wheel_run.report_copied);
  while (ws_->opening(A)) {
    frame();
    std::this_thread::sleep_for(10ms);
  }
}

TEST_F(WorkspacePhases, TheIncidentReportIsCopiedOnlyWhenItHoldsSomething) {
  using R = std::expected<std::string, std::string>;
  struct Case {
    const char* name;
    std::function<Task<R>()> job;
    wheel_fix::Phase phase;
    std::optional<std::string> notice;
    std::optional<std::string> clipboard;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"blank", [] { return job_of(R(" \n\t ")); }, wheel_fix::Phase::Failed, "There are no incidents to copy.", {}, false},
      {"late stage", [] { return job_of(R("line one\n")); }, wheel_fix::Phase::Failed, {}, "line one\n", true},
      {"early stage", [] { return job_of(R("line two")); }, wheel_fix::Phase::Updating, {}, "line two", false},
      {"unreadable", [] { return job_of(R(std::unexpected(std::string("no log")))); }, wheel_fix::Phase::Done,
       "Could not read the incident report: no log", {}, false},
      {"silent", [] { return silent_job<R>(); }, wheel_fix::Phase::Done,
       "Could not read the incident report: The background job ended without a result.", {}, false},
  };
  for (const Case& c : cases) {
    ws_->notice.reset();
    ws_->wheel_run.report_copied = !c.copied;
    ImGui::SetClipboardText("before");
    ws_->wheel_run.alert.phase = c.phase;
    ws_->wheel_run.report = c.job();
    ASSERT_TRUE(until([&] { return !ws_->wheel_run.report; })) << c.name;
    EXPECT_EQ(ws_->notice, c.notice) << c.name;
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), c.clipboard.value_or("before")) << c.name;
    if (c.clipboard) {
      EXPECT_EQ(ws_->wheel_run.report_copied, c.copied) << c.name;
    }
  }
}

// Two lanes of the chat view's reads, of one result type each.
struct TwoLanes : ChatReads {
  using Result = std::expected<std::string, std::string>;
  TwoLanes() {
    for (ReadLane<Result>* lane : {&turns, &plan}) {
      lane->failure = [](std::string text) { return Result(std::unexpected(std::move(text))); };
    }
  }
  void collect(Clock::time_point now) override {
    turns.collect(now);
    plan.collect(now);
  }
  ReadLane<Result> turns;
  ReadLane<Result> plan;
};

TEST_F(WorkspacePhases, ChatReadsThatFinishedAreAllStoredInOneFrameASilentOneAsItsLanesFailure) {
  auto owned = std::make_unique<TwoLanes>();
  TwoLanes& chat = *owned;
  ws_->chat = std::move(owned);
  using R = TwoLanes::Result;
  jobs_started() = 0;
  chat.turns.in_flight.emplace(A, job_of(R("three turns")));
  chat.plan.in_flight.emplace(A, silent_job<R>());
  chat.plan.in_flight.emplace(B, job_of(R(std::unexpected(std::string("no plan file")))));
  wait_for_test_jobs(3);
  frame();
  EXPECT_TRUE(chat.turns.in_flight.empty());
  EXPECT_TRUE(chat.plan.in_flight.empty());
  EXPECT_EQ(chat.turns.results.at(A), (std::pair{R("three turns"), now_}));
  EXPECT_EQ(chat.plan.results.at(A).first, R(std::unexpected(std::string("The background job ended without a result."))));
  EXPECT_EQ(chat.plan.results.at(B).first, R(std::unexpected(std::string("no plan file"))));
  EXPECT_FALSE(ws_->notice);
  // A read still running stays in flight.
  auto slow = Task<R>::spawn("slow-read", [] {
    std::this_thread::sleep_for(300ms);
    return R("later");
  });
  ASSERT_TRUE(slow);
  chat.turns.in_flight.emplace(B, std::move(*slow));
  frame();
  EXPECT_TRUE(chat.turns.in_flight.contains(B));
  ASSERT_TRUE(until([&] { return chat.turns.results.contains(B); }));
}

// Records what the frame gives the stuck detector and the notch program.
struct Recorder : StuckCheck, NotchLink {
  struct Calls {
    int stuck = 0;
    std::size_t sessions = 0;
    std::map<std::string, AgentState> states;
    std::vector<bool> syncs;  ///< the closing flag of each sync
    int stops = 0;
    bool running = false;
  };
  explicit Recorder(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
  std::set<std::string> flagged_;
  void update(const std::vector<Session>& sessions, const std::map<std::string, AgentState>& states) override {
    ++calls->stuck;
    calls->sessions = sessions.size();
    calls->states = states;
  }
  const std::set<std::string>& flagged() const override { return flagged_; }
  void sync(Workspace&, bool closing) override {
    calls->syncs.push_back(closing);
    if (!closing) calls->running = true;
  }
  void stop() override {
    ++calls->stops;
    calls->running = false;
  }
  std::shared_ptr<Calls> calls;
};

TEST_F(WorkspacePhases, TheStuckDetectorAndTheNotchProgramAreFedEachFrameAndTheCloseStopsTheNotch) {
  auto calls = std::make_shared<Recorder::Calls>();
  ws_->stuck = std::make_unique<Recorder>(calls);
  ws_->notch = std::make_unique<Recorder>(calls);
  // The test's own status worker: a real poll's report would take B's state away.
  auto status = hold(ws_->status_poller);
  ws_->agent_states[B] = AgentState::Question;
  frame();
  frame();
  EXPECT_EQ(calls->stuck, 2);
  EXPECT_EQ(calls->sessions, 2u);
  EXPECT_EQ(calls->states, (std::map<std::string, AgentState>{{B, AgentState::Question}}));
  EXPECT_EQ(calls->syncs, (std::vector<bool>{false, false}));
  EXPECT_TRUE(calls->running);
  ws_->window_close_requested = true;
  frame();
  EXPECT_EQ(calls->stops, 1);
  EXPECT_EQ(calls->syncs.back(), true);
  EXPECT_FALSE(calls->running);  // the same frame's feed does not start it again
}

TEST_F(WorkspacePhases, TheDockBadgeShowsTheMostUrgentActiveSession) {
  using platform::desktop::dock::Image;
  std::vector<Image> icons;
  Image plain{.width = 16, .height = 16, .rgba = std::vector<std::uint8_t>(16 * 16 * 4, 200)};
  dock_window::DockWindow dock(plain, {.set_icon = [&](const Image& i) { icons.push_back(i); }, .attention = [] {}});
  ws_->dock = &dock;
  auto status = hold(ws_->status_poller);  // no report replaces the records set below
  struct Case {
    const char* name;
    std::map<std::string, Status> statuses;
    std::map<std::string, AgentState> states;
    std::optional<std::uint8_t> row;
  };
  const std::vector<Case> cases = {
      {"permission over error", {{A, Status::Active}, {B, Status::Active}},
       {{A, AgentState::Permission}, {B, AgentState::Error}}, dock_window::NEEDS_YOU_ROW},
      {"error over finished", {{A, Status::Active}, {B, Status::Active}}, {{A, AgentState::Idle}, {B, AgentState::Error}}, 3},
      {"resumable and stopped", {{A, Status::Resumable}, {B, Status::Stopped}},
       {{A, AgentState::Permission}, {B, AgentState::Busy}}, std::nullopt},
      {"no state known", {{A, Status::Active}}, {}, std::nullopt},
      // A state kept for a session no longer in the store marks nothing.
      {"a removed session's need gives way", {{A, Status::Active}, {"gone", Status::Active}},
       {{A, AgentState::Idle}, {"gone", AgentState::Permission}}, 2},
      {"only a removed session", {{"gone", Status::Active}}, {{"gone", AgentState::Busy}}, std::nullopt},
  };
  for (const Case& c : cases) {
    ws_->statuses = c.statuses;
    ws_->agent_states = c.states;
    EXPECT_EQ(ws_->dock_row(), c.row) << c.name;
    icons.clear();
    frame();
    if (c.row) {
      ASSERT_EQ(icons.size(), 1u) << c.name;
      EXPECT_NE(icons.back(), plain) << c.name;
    } else {
      EXPECT_TRUE(icons.empty() || icons.back() == plain) << c.name;
    }
  }
  ws_->dock = nullptr;
}


// Every kind of change the notch shows, made as the window makes it, reaches
// the feed the frame keeps, which skips its work while neither the store's
// generation nor the tables' moved: after each change the kept feed is the
// one built afresh (and differs from the last), and a second look finds
// nothing to do.
TEST_F(WorkspacePhases, EveryChangeTheNotchShowsReachesTheFeedItKeeps) {
  namespace sb = sidebar;
  using tarnwick_core::store::State;
  using tarnwick_core::store::StoreError;
  auto status = hold(ws_->status_poller);
  auto titles = hold(ws_->title_poller);
  ws_->alerts.window_focused = [] { return false; };
  ws_->alerts.request_attention = [] {};
  ws_->alerts.post = [](const std::string&, const std::string&, const std::string&, bool) {};
  ws_->alerts.withdraw = [](const std::vector<std::string>&) {};
  fs::create_directories(tmp_.path() / "other");
  Session& b = ws_->store.state.sessions[1];
  b.name_auto = true;  // shown under its agent's title once one is known
  b.agent = Agent::Custom;
  b.custom_agent = "c1";
  ws_->store.state.settings.custom_agents.push_back({.id = "c1", .name = "Helper", .command = "helper"});
  ASSERT_TRUE(ws_->store.write_state(false));
  frame();  // the status batch goes out
  const auto lang = tarnwick_core::lang::Lang::En;
  pemma::FeedBuilder kept;
  ASSERT_TRUE(kept.update(ws_->store, pemma::feed_tables(*ws_), lang));
  EXPECT_FALSE(kept.update(ws_->store, pemma::feed_tables(*ws_), lang));

  auto report = [](std::map<std::string, AgentState> states, std::set<std::string> alive,
                   std::map<std::string, bool> changes) {
    status::StatusReport r;
    for (const char* id : {A, B}) r.polled.push_back(tarnwick_core::model::tmux_name_for(id));
    for (const auto& id : alive) r.alive.insert(tarnwick_core::model::tmux_name_for(id));
    r.states = std::move(states);
    r.changes = std::move(changes);
    return r;
  };
  auto settings = [&](std::function<void(tarnwick_core::settings::Settings&)> edit) {
    ASSERT_TRUE(ws_->store.apply(
        [&](State& state) -> std::expected<void, StoreError> {
          edit(state.settings);
          return {};
        },
        true));
  };
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"sessions come alive", [&] { ws_->apply_report(report({}, {A, B}, {})); }},
      {"an agent works", [&] { ws_->apply_report(report({{A, AgentState::Busy}}, {A, B}, {})); }},
      {"an agent asks, with its alert time",
       [&] { ws_->apply_report(report({{A, AgentState::Permission}}, {A, B}, {})); }},
      {"a report's changes: the agent is done",
       [&] {
         status::StatusDelta delta;
         delta.changed.states = {{A, AgentState::Idle}};
         ws_->apply_changes(delta);
       }},
      {"a report's changes: its branch waits for review",
       [&] {
         status::StatusDelta delta;
         delta.changed.changes = {{A, true}};
         ws_->apply_changes(delta);
       }},
      {"a session stops", [&] { ws_->apply_report(report({}, {B}, {})); }},
      {"an agent's title arrives",
       [&] {
         titles->replies.send(TitleMap{{B, "Write the docs"}});
         frame();
       }},
      {"a session renamed", [&] { ASSERT_TRUE(tarnwick_core::session::rename(ws_->store, A, "renamed")); }},
      {"the sessions reordered", [&] { ws_->handle_sidebar(sb::SaveSessionOrder{"p1", {B, A}}); }},
      {"a session pinned", [&] { ws_->handle_sidebar(sb::SetPinned{A, true}); }},
      {"a session hidden", [&] { ws_->handle_sidebar(sb::SetSessionHidden{A, true}); }},
      {"a project's colour", [&] { ws_->handle_sidebar(sb::SetProjectColor{"p1", tarnwick_core::project_color::ProjectColor::Red}); }},
      {"a custom agent renamed", [&] { settings([](auto& s) { s.custom_agents[0].name = "Aide"; }); }},
      {"the notch's settings", [&] { settings([](auto& s) { s.notch_settings.close_after_s = 30; }); }},
      {"a project with a session added",
       [&] {
         tarnwick_core::model::Project p;
         p.id = "p2";
         p.name = "other";
         p.path = tmp_.path() / "other";
         ASSERT_TRUE(ws_->store.add_project(p));
         Session s = ws_->store.state.sessions[0];
         s.id = "cccccccc-3333-4333-8333-333333333333";
         s.project_id = "p2";
         s.name = "third";
         ASSERT_TRUE(ws_->store.add_session(s));
         ASSERT_TRUE(ws_->store.write_state(true));
       }},
      {"a project moved", [&] { ws_->handle_sidebar(sb::MoveProject{"p2", 0}); }},
      {"a project hidden", [&] { ws_->handle_sidebar(sb::SetProjectHidden{"p1", true}); }},
  };
  for (const Change& change : changes) {
    const pemma::FeedUpdate before = kept.feed();
    change.make();
    EXPECT_TRUE(kept.update(ws_->store, pemma::feed_tables(*ws_), lang)) << change.name;
    EXPECT_NE(kept.feed(), before) << change.name;
    EXPECT_EQ(kept.feed(), pemma::build_feed(ws_->store, pemma::feed_tables(*ws_), lang)) << change.name;
    EXPECT_FALSE(kept.update(ws_->store, pemma::feed_tables(*ws_), lang)) << change.name;
  }
  // Another language: every label again.
  const auto spanish = tarnwick_core::lang::Lang::Es;
  EXPECT_TRUE(kept.update(ws_->store, pemma::feed_tables(*ws_), spanish));
  EXPECT_EQ(kept.feed(), pemma::build_feed(ws_->store, pemma::feed_tables(*ws_), spanish));
  EXPECT_FALSE(ws_->notice);
}

}  // namespace
}  // namespace tarnwick::app
