// The guided chat: the send gate over real permission files, the three jobs
// against a real tmux server on a private socket, and the view in headless
// ImGui frames (texts, the Enter key, the cards and their buttons).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "hook_files.hpp"
#include "imgui_headless.hpp"
#include <tarnwick_app/workspace/views/chat_view.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace {

namespace fs = std::filesystem;
namespace as = tarnwick_core::agent_state;
namespace pm = tarnwick_core::permission;
namespace tmux = tarnwick_core::tmux;
using namespace tarnwick::chat_view;
using tarnwick::chat_loader::Pending;
using tarnwick::chat_loader::ReadFailure;
using tarnwick_core::handoff::Role;
using namespace std::chrono_literals;
using platform::lang::Lang;

const std::string SID = "5f0c2a7e-1b2c-4d5e-8f90-a1b2c3d4e5f6";
// Sixteen hex digits. Ids of another form, such as «../x» or «nothex» below, are refused as bad
// before an answer file is written.
const std::string RID = "0123456789abcdef";
// Compared as the start of the message in the gate's table and as the whole error in the job test,
// so a change of wording must be made here too.
const std::string REFUSAL = "the agent waits for a permission. Answer it first.";

using hook_files::read;
using hook_files::set_mtime;
using hook_files::write;

// A private tmux server and hook folder for each test.
class Chat : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tw-chat-XXXXXX";
    // The root then serves as tmux's socket folder and as the home, which keeps the servers and
    // shell files of the tests apart. TMUX is removed because it names the server of a surrounding
    // tmux.
    root = ::mkdtemp(tmpl);
    ::setenv("TMUX_TMPDIR", root.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("TMUX");
    hooks = root / "hooks";
    fs::create_directories(hooks / "agent-state");
    // The language is shared by the whole process, and the expected texts are English.
    platform::lang::set_spanish(false);
  }
  void TearDown() override {
    (void)tmux::run(tmux::TmuxServer::Own, {"kill-server"});
    // The pane's shell may still write its history as it goes.
    std::error_code ec;
    // The comma yields the error code after each attempt, so the loop ends at the first clean
    // removal or after 20 tries, about a second. A leftover folder does not fail the test.
    for (int i = 0; i < 20 && (fs::remove_all(root, ec), ec); ++i) std::this_thread::sleep_for(50ms);
  }
  // Without a time the file keeps the moment of writing. Tests of stale requests set it, because
  // the gate compares the token's time with the request's.
  void token(const std::string& t, std::optional<as::Clock::time_point> at = std::nullopt) {
    write(as::token_path(hooks, SID), t);
    if (at) set_mtime(as::token_path(hooks, SID), *at);
  }
  // An empty body stands for a valid request: the id on the first line, then the tool call as
  // JSON. Another body is written as it is, which is how the unreadable cases are made.
  void request(as::Clock::time_point arrived, bool alive, const std::string& body = "") {
    write(pm::request_path(hooks, SID, RID),
          body.empty() ? RID + "\n" + R"({"tool_name":"Bash","tool_input":{"command":"rm -rf build"}})" : body);
    // The file's modification time is the request's arrival. An old time without the alive file
    // makes a request that went silent.
    set_mtime(pm::request_path(hooks, SID, RID), arrived);
    if (alive) write(pm::alive_path(hooks, SID, RID), "");
  }
  template <typename Pred>
  bool eventually(Pred pred) {
    // Up to 250 tries with 20 ms between them, so about five seconds, plus the time the predicate
    // itself takes.
    for (int i = 0; i < 250; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Waits for a job and returns its value.
  JobResult wait(Job& job) {
    for (int i = 0; i < 500; ++i) {
      // Two layers are opened here: the outer one tells whether the job itself ran, the inner one
      // is the JobResult its function returned. A failure of the job becomes a failed JobResult,
      // so callers check one type only.
      if (auto polled = job.poll()) return polled->has_value() ? **polled : JobResult(std::unexpected(polled->error().text()));
      std::this_thread::sleep_for(10ms);
    }
    return std::unexpected(std::string("timed out"));
  }

  fs::path root, hooks;
};

TEST_F(Chat, TheGateDecidesByQueueAndToken) {
  auto now = as::Clock::now();
  auto t = now - 30s;  // a request that went silent
  struct Case {
    std::string name;
    std::function<void()> setup;
    // Nothing means the send may go. Otherwise this is the start of the expected message, since
    // the end of a read error depends on the system.
    std::optional<std::string> want;
  };
  // A live request refuses even with an idle token. A silent one is passed over only if the token
  // turned idle strictly later: idle at t + 1s lets the send go, idle at t or t - 1s does not. An
  // unreadable queue reports its own error unless the token says permission, and then the usual
  // refusal wins. In the last two cases a directory stands where the token file belongs, so the
  // path exists but cannot be read; a stale request then still refuses.
  const std::vector<Case> cases = {
      {"nothing at all", [] {}, std::nullopt},
      {"token permission, empty queue", [&] { token("permission"); }, REFUSAL},
      {"token busy, no request", [&] { token("busy"); }, std::nullopt},
      {"a pending request, token idle", [&] { token("idle"); request(now, true); }, REFUSAL},
      {"stale request, idle a second later", [&] { request(t, false); token("idle", t + 1s); }, std::nullopt},
      {"stale request, idle before it", [&] { request(t, false); token("idle", t - 1s); }, REFUSAL},
      {"stale request, idle at the same instant", [&] { request(t, false); token("idle", t); }, REFUSAL},
      {"stale request, busy", [&] { request(t, false); token("busy", t + 1s); }, REFUSAL},
      {"unreadable queue while the token says permission",
       [&] { token("permission"); request(now, true, "garbage"); }, REFUSAL},
      {"unreadable queue, token idle", [&] { token("idle"); request(now, true, "garbage"); },
       "could not read the permission request: permission request: "},
      {"unreadable state, empty queue", [&] { fs::create_directories(as::token_path(hooks, SID)); },
       "could not read the agent state: "},
      {"unreadable state, stale request", [&] { fs::create_directories(as::token_path(hooks, SID)); request(t, false); },
       REFUSAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so files left by the case before would change the answer of the
    // next.
    fs::remove_all(hooks);
    fs::create_directories(hooks / "agent-state");
    c.setup();
    auto got = check_send(hooks, SID, Lang::En);
    // Presence is compared first and ends the test on a mismatch, so got can be dereferenced below
    // whenever a message is wanted.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << got.value_or("(nothing)");
    if (c.want) {
      EXPECT_TRUE(got->starts_with(*c.want)) << *got;
    }
  }
}

TEST_F(Chat, TheGateSpeaksTheAskedLanguageAndRestoresTheThreads) {
  token("permission");
  // The override is set to English while Spanish is asked for, so the check must switch it for its
  // own message and then put English back.
  platform::lang::OVERRIDE = Lang::En;
  EXPECT_EQ(check_send(hooks, SID, Lang::Es), "el agente espera un permiso. Respóndelo primero.");
  EXPECT_EQ(platform::lang::OVERRIDE, Lang::En);
  // The override outlives the test and would otherwise decide the language of later ones.
  platform::lang::OVERRIDE.reset();
}

TEST_F(Chat, TheJobsReachThePaneAndTheHookFiles) {
  ASSERT_TRUE(tmux::new_session("tarnwick-chat1", root));
  // Without a check the text is typed even while a request waits.
  request(as::Clock::now(), true);
  // The empty third field leaves the gate out; a pair of hook folder and session id there turns it
  // on.
  auto sent = run_send({"tarnwick-chat1", "echo hello-from-chat", std::nullopt, Lang::En});
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(sent) << sent.error();
  // The shell handles the keys some time after run_send returns, so the pane is polled instead of
  // read once.
  EXPECT_TRUE(eventually([] {
    auto pane = tmux::capture_pane("tarnwick-chat1");
    return pane && pane->find("hello-from-chat\n") != std::string::npos && pane->find("echo hello") != std::string::npos;
  }));
  // With the check the gate refuses and nothing is typed.
  auto refused = run_send({"tarnwick-chat1", "echo never-typed", std::pair{hooks, SID}, Lang::En});
  // The request written at the start still waits with its alive file, and that is what the gate
  // finds here.
  EXPECT_EQ(refused, JobResult(std::unexpected(REFUSAL)));
  // Absence cannot be polled for: text typed by mistake gets this long to show up before the pane
  // is read.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(tmux::capture_pane("tarnwick-chat1")->find("never-typed"), std::string::npos);

  // The answer file holds the bare token; a bad id writes nothing.
  auto job = start_answer(hooks, SID, RID, pm::PermissionAnswer::Allow);
  ASSERT_TRUE(job);
  EXPECT_TRUE(wait(*job));
  EXPECT_EQ(read(pm::answer_path(hooks, SID, RID)), "allow");
  // The id becomes part of a file name, so one that would climb out of the folder must end in an
  // error.
  EXPECT_EQ(run_answer(hooks, SID, "../x", pm::PermissionAnswer::Deny), JobResult(std::unexpected(std::string("permission answer: bad id"))));

  // Cancel: Escape, the idle token, silent requests removed.
  fs::remove(pm::alive_path(hooks, SID, RID));
  // With the alive file gone and an arrival 30 seconds back the request counts as silent, the kind
  // a cancel removes.
  set_mtime(pm::request_path(hooks, SID, RID), as::Clock::now() - 30s);
  auto cancel = start_cancel("tarnwick-chat1", hooks, SID);
  ASSERT_TRUE(cancel);
  auto cancelled = wait(*cancel);
  EXPECT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(read(as::token_path(hooks, SID)), "idle");
  EXPECT_FALSE(fs::exists(pm::request_path(hooks, SID, RID)));
}

TEST_F(Chat, ACancelOfAGoneSessionChangesNoFile) {
  request(as::Clock::now() - 30s, false);
  token("permission");
  // No such tmux session exists, so Escape cannot be delivered. The cancel must fail before it
  // touches the token or the request, or the files would say idle while the agent was not reached.
  auto r = run_cancel("tarnwick-gone", hooks, SID);
  ASSERT_FALSE(r);
  EXPECT_EQ(read(as::token_path(hooks, SID)), "permission");
  EXPECT_TRUE(fs::exists(pm::request_path(hooks, SID, RID)));
}

TEST(ChatRules, RefusalsAndHints) {
  platform::lang::set_spanish(false);
  tarnwick_core::model::Session s;
  s.id = SID;
  s.tmux_name = "tarnwick-5f0c2a7e";
  s.agent = tarnwick_core::model::Agent::ClaudeCode;
  EXPECT_EQ(refuse_send(s, "hello"), std::nullopt);
  EXPECT_EQ(refuse_send(s, "/clear"), "a message cannot start with «/».");
  EXPECT_EQ(refuse_send(s, "!rm"), "a message cannot start with «!».");
  // Only the name changes, so the refusal comes from the missing tarnwick- prefix and not from the
  // text.
  s.tmux_name = "work";
  EXPECT_EQ(refuse_send(s, "hello"), "Error: «work» is not a tarnwick-* session; nothing is sent.");
  // The name is still «work», so this also fixes the order of the checks: a terminal is reported
  // before a foreign session name.
  s.agent = tarnwick_core::model::Agent::Shell;
  EXPECT_EQ(refuse_send(s, "hello"), "this session is a terminal: the text would run as a command.");

  using tarnwick::chat_loader::PendingRead;
  // No read yet and a read that found no request both leave the box open. A request that failed to
  // parse and a queue that could not be read both give Hidden, because something may be waiting
  // that cannot be shown.
  EXPECT_EQ(block_reason(std::nullopt), BlockReason::None);
  EXPECT_EQ(block_reason(PendingRead(Pending{})), BlockReason::None);
  EXPECT_EQ(block_reason(PendingRead(Pending{Pending::Kind::Request, {}, ""})), BlockReason::Request);
  EXPECT_EQ(block_reason(PendingRead(Pending{Pending::Kind::Failed, {}, "x"})), BlockReason::Hidden);
  EXPECT_EQ(block_reason(PendingRead(std::unexpected(std::string("x")))), BlockReason::Hidden);
  EXPECT_EQ(block_reason(PendingRead(Pending{Pending::Kind::Interrupted, {}, ""})), BlockReason::Interrupted);
  EXPECT_EQ(hint(BlockReason::None), "Write to the agent… (Shift+Enter: new line)");
  // Unlike check_send, hint takes no language and follows the process-wide setting, so the test
  // switches it and puts it back.
  platform::lang::set_spanish(true);
  EXPECT_EQ(hint(BlockReason::Interrupted), "El permiso se interrumpió. Cancélalo arriba.");
  platform::lang::set_spanish(false);
}

// The view in headless frames, with real jobs behind it.
class ChatFrames : public Chat {
 protected:
  void SetUp() override {
    // The base makes the hook folder and sets English; without it the view would have no files to
    // work on.
    Chat::SetUp();
    session.id = SID;
    session.tmux_name = "tarnwick-chat2";
    session.agent = tarnwick_core::model::Agent::ClaudeCode;
    ImGuiIO& io = ImGui::GetIO();
    // ImGui finds Enter through this map: the value is the index into KeysDown, and press_enter
    // sets the same index 257.
    io.KeyMap[ImGuiKey_Enter] = 257;
    io.KeyMap[ImGuiKey_KeyPadEnter] = 335;
  }
  // Runs the view once and passes on its result, which is true in the frame where a finished send
  // was taken.
  bool frame() {
    bool delivered = false;
    ui.frame(1.0f / 60, [&] {
      // The Workspace's central area: a window of its own, the test window being small.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1000, 760));
      ImGui::Begin("area", nullptr, ImGuiWindowFlags_NoDecoration);
      delivered = view.show(session, conversation, idea, pending, hooks);
      ImGui::End();
    });
    return delivered;
  }
  // at() throws if the session has no draft. A frame must have run first, since show() is what
  // makes the draft in these tests.
  Draft& draft() { return view.drafts.at(SID); }
  // Clicks the middle of a part, once the layout has settled.
  void click(ImVec2 Drawn::*lo, ImVec2 Drawn::*hi) {
    // Draws once more so the rectangle belongs to the current state, as an earlier step may have
    // moved or removed the part.
    frame();
    ImVec2 min = draft().drawn.*lo, max = draft().drawn.*hi;
    ImGuiIO& io = ImGui::GetIO();
    // The mouse rests on the part for a frame before the press, then press and release get a frame
    // each, because an ImGui button fires on release over the item it was pressed on. With x from
    // 40 to 120 the click lands at 80.
    io.MousePos = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }
  void press_enter(bool shift) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = shift;
    // Down for one frame and up for the next, so ImGui sees a fresh press each time. Shift has to
    // be set in the frame of the press.
    io.KeysDown[257] = true;
    frame();
    io.KeysDown[257] = false;
    io.KeyShift = false;
    frame();
  }
  // Frames until the draft's jobs have all been taken.
  void settle() {
    // Each frame lets the view take finished jobs. After 300 rounds, at least three seconds, it
    // gives up without a failure of its own; the checks after it notice.
    for (int i = 0; i < 300 && (draft().send || draft().answer || draft().cancel); ++i) {
      frame();
      std::this_thread::sleep_for(10ms);
    }
  }

  // Built with the fixture, before SetUp runs, so GetIO() there already has a context.
  tw_test::HeadlessImGui ui;
  ChatView view;
  tarnwick_core::model::Session session;
  std::optional<tarnwick::chat_loader::ConversationRead> conversation;
  std::optional<tarnwick::chat_loader::PendingRead> pending;
  bool idea = false;
};

TEST_F(ChatFrames, EnterSendsAndShiftEnterAddsALine) {
  ASSERT_TRUE(tmux::new_session("tarnwick-chat2", root));
  // One user turn and one agent turn. The count of user turns matters below: it is the 1 stored in
  // the Sent state.
  conversation = std::vector<tarnwick_core::handoff::Turn>{{Role::User, "hi"}, {Role::Agent, "hello"}};
  EXPECT_FALSE(frame());
  EXPECT_EQ(draft().send_state.kind, SendState::Kind::Idle);
  click(&Drawn::input_min, &Drawn::input_max);
  // Queued characters reach the text box in the next frame, and only because the click gave it the
  // focus.
  ImGui::GetIO().AddInputCharactersUTF8("echo one");
  frame();
  press_enter(true);
  EXPECT_EQ(draft().text, "echo one\n");
  ImGui::GetIO().AddInputCharactersUTF8("two");
  frame();
  // Only spaces would send nothing; this text goes.
  press_enter(false);
  // The text stays in the draft while the job runs and is cleared on delivery, so a failed send
  // loses nothing.
  EXPECT_EQ(draft().text, "echo one\ntwo");
  EXPECT_EQ(draft().send_state.kind, SendState::Kind::Sending);
  int delivered = 0;
  for (int i = 0; i < 300 && draft().send_state.kind == SendState::Kind::Sending; ++i) {
    // Adds 1 for each frame that reports a delivery. The extra frame after the loop would raise
    // the sum to 2 if the same send were reported again.
    delivered += frame();
    std::this_thread::sleep_for(10ms);
  }
  delivered += frame();
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(draft().text, "");
  EXPECT_EQ(draft().send_state, (SendState{SendState::Kind::Sent, 1}));
  EXPECT_TRUE(eventually([] {
    auto pane = tmux::capture_pane("tarnwick-chat2");
    return pane && pane->find("two") != std::string::npos;
  }));
  // One more user turn settles the sent state.
  (*conversation)->push_back({Role::User, "echo one\ntwo"});
  // The conversation now has two user turns, more than the 1 noted at sending, so the message has
  // arrived in it and the state falls back to Idle.
  frame();
  EXPECT_EQ(draft().send_state.kind, SendState::Kind::Idle);
}

TEST_F(ChatFrames, RefusedSendsKeepTheText) {
  frame();
  click(&Drawn::input_min, &Drawn::input_max);
  ImGui::GetIO().AddInputCharactersUTF8("   ");
  frame();
  press_enter(false);
  // A blank text is dropped quietly: no job and no error either.
  EXPECT_FALSE(draft().send);
  EXPECT_EQ(draft().error, std::nullopt);
  ImGui::GetIO().AddInputCharactersUTF8("/compact");
  frame();
  press_enter(false);
  // The box now holds three spaces and the command. The refusal still comes, so leading spaces do
  // not hide the slash.
  EXPECT_EQ(draft().error, "a message cannot start with «/».");
  EXPECT_EQ(draft().text, "   /compact");
  EXPECT_FALSE(draft().send);
  // A gone tmux session: the job fails and the text stays.
  ImGui::ClearActiveID();
  // An active text box edits its own copy and would write it back over this value, which is why
  // the focus is cleared first and regained by the click.
  draft().text = "hello";
  session.tmux_name = "tarnwick-nothere";
  click(&Drawn::input_min, &Drawn::input_max);
  press_enter(false);
  settle();
  frame();
  ASSERT_TRUE(draft().error);
  EXPECT_EQ(draft().send_state.kind, SendState::Kind::Idle);
  EXPECT_EQ(draft().text, "hello");
}

TEST_F(ChatFrames, ThePermissionCardAnswersOnce) {
  request(as::Clock::now(), true);
  pm::PermissionRequest q{RID, "Bash", {{"command", "rm -rf build"}}};
  pending = tarnwick::chat_loader::PendingRead(Pending{Pending::Kind::Request, q, ""});
  frame();
  ASSERT_GT(draft().drawn.allow_max.x, draft().drawn.allow_min.x);
  click(&Drawn::allow_min, &Drawn::allow_max);
  // Set by the click itself, before the job has ended, so the same request cannot be answered
  // twice while the first answer is being written.
  EXPECT_EQ(draft().answered, RID);
  settle();
  EXPECT_EQ(read(pm::answer_path(hooks, SID, RID)), "allow");
  frame();
  EXPECT_EQ(draft().drawn.allow_max.x, draft().drawn.allow_min.x);  // the waiting line replaces the buttons

  // An answer that fails brings the buttons back with the reason.
  Click bad{Click::Kind::Answer, "nothex", pm::PermissionAnswer::Deny};
  // Called directly because the card only offers the id of its own request, and this one has to
  // fail.
  handle_click(draft(), bad, session, hooks);
  settle();
  // Clearing the answered id is what lets the card offer its buttons again.
  EXPECT_EQ(draft().answered, std::nullopt);
  EXPECT_EQ(draft().answer_error, "The answer did not reach the agent: permission answer: bad id");
}

TEST_F(ChatFrames, TheInterruptedCardCancels) {
  ASSERT_TRUE(tmux::new_session("tarnwick-chat2", root));
  request(as::Clock::now() - 30s, false);
  // The view does not read the queue itself: the file serves the cancel job, and this value makes
  // the card appear. Both must describe the same interrupted request.
  pending = tarnwick::chat_loader::PendingRead(Pending{Pending::Kind::Interrupted, {}, ""});
  frame();
  click(&Drawn::cancel_min, &Drawn::cancel_max);
  settle();
  EXPECT_EQ(draft().cancel_error, std::nullopt);
  EXPECT_EQ(read(as::token_path(hooks, SID)), "idle");
  EXPECT_FALSE(fs::exists(pm::request_path(hooks, SID, RID)));
  // Against a gone session the failure shows on the card.
  session.tmux_name = "tarnwick-gone";
  // Pending is not reloaded here, so the card is still drawn after the first cancel and can be
  // clicked again.
  frame();
  click(&Drawn::cancel_min, &Drawn::cancel_max);
  settle();
  ASSERT_TRUE(draft().cancel_error);
  // Only the start is compared, since the rest is the reason the cancel job gave.
  EXPECT_TRUE(draft().cancel_error->starts_with("The request was not cancelled: "));
}

TEST_F(ChatFrames, EveryConversationStateDraws) {
  const std::vector<std::optional<tarnwick::chat_loader::ConversationRead>> reads = {
      std::nullopt,
      tarnwick::chat_loader::ConversationRead(std::vector<tarnwick_core::handoff::Turn>{}),
      tarnwick::chat_loader::ConversationRead(std::unexpected(ReadFailure{ReadFailure::Kind::Missing, "no file"})),
      tarnwick::chat_loader::ConversationRead(std::unexpected(ReadFailure{ReadFailure::Kind::Unreadable, "bad"})),
  };
  const std::vector<std::optional<tarnwick::chat_loader::PendingRead>> pendings = {
      std::nullopt, tarnwick::chat_loader::PendingRead(std::unexpected(std::string("denied"))),
      tarnwick::chat_loader::PendingRead(Pending{Pending::Kind::Failed, {}, "bad file"})};
  // Four reads, three pending states and both values of idea make 24 frames. None may report a
  // delivery, as nothing was sent.
  for (const auto& r : reads)
    for (const auto& p : pendings) {
      conversation = r;
      pending = p;
      for (bool i : {false, true}) {
        idea = i;
        EXPECT_FALSE(frame());
      }
      // The text box is closed while a permission cannot be shown.
      EXPECT_EQ(block_reason(p) == BlockReason::Hidden, p.has_value());
    }
}

}  // namespace
