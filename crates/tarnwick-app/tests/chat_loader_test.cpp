// The chat column's reads: the permission read over real hook files (the
// question form answered once, the oldest request, the interrupted waits),
// the conversation read over a real transcript, the reads' intervals, and
// the column in the Workspace's frames (fallbacks, the guided stage).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <platform/process.hpp>
#include <tarnwick_app/workspace/views/chat_loader.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/conversations/chat.hpp>
#include "hook_files.hpp"
#include "workspace_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace as = tarnwick_core::agent_state;
namespace pm = tarnwick_core::permission;
using namespace tarnwick::chat_loader;
using namespace std::chrono_literals;

// The first eight characters of SID come back in the plan's file name, login-5f0c2a7e.md, further
// down, so the two must change together.
const std::string SID = "5f0c2a7e-1b2c-4d5e-8f90-a1b2c3d4e5f6";
const std::string RID = "0123456789abcdef";
const std::string QID = "fedcba9876543210";

using hook_files::read;
using hook_files::set_mtime;
using hook_files::write;

// Writes the files that hooks would leave, with chosen modification times, and reads them back
// through read_pending. Ages come from the files' times against a given now, so no test has to
// sleep to make a request old.
class HookFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-chat-loader-XXXXXX";
    root = ::mkdtemp(tmpl);
    hooks = root / "hooks";
    fs::create_directories(hooks / "agent-state");
    // The tests compare English error texts, so the language is set here and not left as an
    // earlier test had it.
    platform::lang::set_spanish(false);
  }
  void TearDown() override { fs::remove_all(root); }
  // The file's modification time is the moment since which the agent has been in this state;
  // without `at` it stays the time of writing.
  void token(const std::string& t, std::optional<as::Clock::time_point> at = std::nullopt) {
    write(as::token_path(hooks, SID), t);
    if (at) set_mtime(as::token_path(hooks, SID), *at);
  }
  // The request file holds the id on its first line and the JSON after it, and its modification
  // time is the arrival. Without the alive file the request counts as silent.
  void request(const std::string& id, const std::string& tool, as::Clock::time_point arrived, bool alive) {
    write(pm::request_path(hooks, SID, id), id + "\n" + R"({"tool_name":")" + tool + R"(","tool_input":{}})");
    set_mtime(pm::request_path(hooks, SID, id), arrived);
    if (alive) write(pm::alive_path(hooks, SID, id), "");
  }
  // Each call passes the fixture's one Shared, so what a read remembers, such as a form already
  // answered, is there for the next.
  PendingRead pending(as::Clock::time_point now) { return read_pending(hooks, SID, shared, now); }

  fs::path root, hooks;
  Shared shared;
};

using PendingReads = HookFiles;

TEST_F(PendingReads, RequestsAndWaitsFromTheFilesAndTheAgentsState) {
  const auto now = as::Clock::now();
  const auto t = now - 30s;  // a request that went silent
  struct Case {
    std::string name;
    std::function<void()> setup;
    Pending::Kind want;
  };
  // A permission state 1 s old is too fresh to count, and one 3 s old is an interrupted wait; a
  // time to come is not old at all. A silent request is an interrupted wait too, unless the agent
  // went idle strictly after it arrived: idle at t + 1 s clears it, idle at exactly t does not,
  // and neither does busy at t + 1 s.
  const std::vector<Case> cases = {
      {"nothing at all", [] {}, Pending::Kind::Nothing},
      {"an alive request", [&] { request(RID, "Bash", now, true); }, Pending::Kind::Request},
      {"permission for a second", [&] { token("permission", now - 1s); }, Pending::Kind::Nothing},
      {"permission for three seconds", [&] { token("permission", now - 3s); }, Pending::Kind::Interrupted},
      {"permission since a time to come", [&] { token("permission", now + 60s); }, Pending::Kind::Nothing},
      {"busy for a minute", [&] { token("busy", now - 60s); }, Pending::Kind::Nothing},
      {"a silent request, no state", [&] { request(RID, "Bash", t, false); }, Pending::Kind::Interrupted},
      {"a silent request, idle since later", [&] { request(RID, "Bash", t, false); token("idle", t + 1s); },
       Pending::Kind::Nothing},
      {"a silent request, idle since before", [&] { request(RID, "Bash", t, false); token("idle", t - 1s); },
       Pending::Kind::Interrupted},
      {"a silent request, idle since the same instant", [&] { request(RID, "Bash", t, false); token("idle", t); },
       Pending::Kind::Interrupted},
      {"a silent request, busy since later", [&] { request(RID, "Bash", t, false); token("busy", t + 1s); },
       Pending::Kind::Interrupted},
      {"a malformed request",
       [&] {
         request(RID, "Bash", now, true);
         write(pm::request_path(hooks, SID, RID), "garbage");
       },
       Pending::Kind::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A token or request left from the last case would change the kind of the next, so each starts
    // from an empty folder.
    fs::remove_all(hooks);
    fs::create_directories(hooks / "agent-state");
    c.setup();
    auto got = pending(now);
    // A malformed request is still a read that worked, with the kind Failed, so this holds for
    // that case as well.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->kind, c.want);
    if (c.want == Pending::Kind::Request) {
      EXPECT_EQ(got->request.id, RID);
    }
  }
}

TEST_F(PendingReads, AnUnreadableStateIsAnErrorOnlyWithoutARequest) {
  const auto now = as::Clock::now();
  // Reading a folder as a file fails for any user, root included, which taking away the file's
  // permissions would not ensure.
  fs::create_directories(as::token_path(hooks, SID));  // a folder where the token file goes
  auto alone = pending(now);
  ASSERT_FALSE(alone);
  EXPECT_TRUE(alone.error().starts_with("Could not read the state of the agent: ")) << alone.error();
  // The folder still stands in the token's place, but an alive request decides the result by
  // itself, so the unreadable state is no longer an error.
  request(RID, "Bash", now, true);
  auto with_request = pending(now);
  ASSERT_TRUE(with_request) << with_request.error();
  EXPECT_EQ(with_request->kind, Pending::Kind::Request);
}

TEST_F(PendingReads, AQuestionFormIsAnsweredAskInChatOnceAndHidesTheRequestsBehindIt) {
  const auto now = as::Clock::now();
  // The form arrived one second before the Bash request, and the oldest request comes first, so
  // the form stands in front.
  request(QID, "AskUserQuestion", now - 2s, true);
  request(RID, "Bash", now - 1s, true);
  auto first = pending(now);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->kind, Pending::Kind::Nothing) << "the request behind the form waits";
  EXPECT_EQ(read(pm::answer_path(hooks, SID, QID)), "ask-in-chat");
  // The same form again: no second answer.
  fs::remove(pm::answer_path(hooks, SID, QID));
  auto again = pending(now);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, Pending::Kind::Nothing);
  EXPECT_FALSE(fs::exists(pm::answer_path(hooks, SID, QID)));
  // The form gone, the request behind it shows.
  ASSERT_TRUE(pm::remove_request_files(hooks, SID, QID));
  auto next = pending(now);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->kind, Pending::Kind::Request);
  EXPECT_EQ(next->request.id, RID);
  // A new form with another id is answered again.
  ASSERT_TRUE(pm::remove_request_files(hooks, SID, RID));
  const std::string other = "00000000000000aa";
  request(other, "AskUserQuestion", now, true);
  ASSERT_TRUE(pending(now));
  EXPECT_EQ(read(pm::answer_path(hooks, SID, other)), "ask-in-chat");
}

TEST_F(PendingReads, AFormThatCannotBeAnsweredSaysSo) {
  const auto now = as::Clock::now();
  request(QID, "AskUserQuestion", now, true);
  // A folder with something in it can be neither opened for writing nor replaced by renaming a
  // file over it, so the answer fails either way.
  fs::create_directories(pm::answer_path(hooks, SID, QID) / "in-the-way");
  auto got = pending(now);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Could not answer the question form of the agent: ")) << got.error();
}

// A Claude Code session whose transcript lives under the test's projects folder.
class ConversationReads : public HookFiles {
 protected:
  void SetUp() override {
    HookFiles::SetUp();
    env.claude_projects = root / "claude";
    session.id = SID;
    session.cwd = "/home/ana/app";
    session.agent = tarnwick_core::model::Agent::ClaudeCode;
    session.agent_session_id = "11111111-2222-4333-8444-555555555555";
    // The project's folder is named after cwd with its slashes turned into dashes: /home/ana/app
    // becomes -home-ana-app. The reader works the path out from env and session, so this line must
    // agree with the cwd and agent_session_id set above.
    file = env.claude_projects / "-home-ana-app" / (*session.agent_session_id + ".jsonl");
  }
  // Appends one line per call. The stream is a temporary that closes at the end of the statement,
  // so the line is written out before the next read. The text is not escaped, so it must hold no
  // quotes or backslashes.
  void say(const std::string& role, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::app) << R"({"type":")" << role << R"(","message":{"role":")" << role
                                       << R"(","content":")" << text << R"("}})" << "\n";
  }
  tarnwick_core::session::SessionEnv env;
  tarnwick_core::model::Session session;
  fs::path file;
};

TEST_F(ConversationReads, MissingUnreadableAndReadTurnsWithTheCacheKeptOnlyAfterSuccess) {
  // Two ways to have no transcript: no agent session id to look for, and an id whose file does not
  // exist. Both are Missing, unlike Unreadable below, where something is there but cannot be read.
  session.agent_session_id.reset();
  auto no_id = read_conversation(env, session, shared);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().kind, ReadFailure::Kind::Missing);
  session.agent_session_id = "11111111-2222-4333-8444-555555555555";
  auto absent = read_conversation(env, session, shared);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, ReadFailure::Kind::Missing);

  say("user", "Add a login page");
  auto turns = read_conversation(env, session, shared);
  ASSERT_TRUE(turns) << turns.error().text;
  EXPECT_EQ(turns->size(), 1u);
  EXPECT_TRUE(shared.turn_cache.contains(SID));

  fs::remove(file);
  // The good read before left an entry in turn_cache. The failed one has to drop it, or a later
  // read would go on from turns that need not match the file any more.
  fs::create_directories(file);  // a folder in the transcript's place
  auto unreadable = read_conversation(env, session, shared);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, ReadFailure::Kind::Unreadable);
  EXPECT_FALSE(shared.turn_cache.contains(SID)) << "the next read parses the whole file again";
}

TEST(ChatLoaderReads, AReadIsDueWhenNoneRunsAndItsIntervalPassedSinceTheLastResult) {
  Reads<int> reads;
  reads.every = 1500ms;
  // Time points are counted from t0 and passed in, so the edge is exact: 1499 ms after the result
  // no read is due, at 1500 ms one is.
  const Clock::time_point t0{};
  EXPECT_TRUE(reads.due("s", t0)) << "never read";
  reads.store("s", 1, t0);
  EXPECT_FALSE(reads.due("s", t0 + 1499ms));
  EXPECT_TRUE(reads.due("s", t0 + 1500ms));
  EXPECT_TRUE(reads.due("other", t0)) << "each session on its own";
  auto running = platform::window::task::Task<int>::spawn("test-read", [] { return 2; });
  ASSERT_TRUE(running);
  // At t0 + 10 s the interval has long passed, so only the task in flight can hold the next read
  // back. Its result of 2 is not stored here, so the value stays 1.
  reads.lane.in_flight.emplace("s", std::move(*running));
  EXPECT_FALSE(reads.due("s", t0 + 10s)) << "one read of a kind per session";
  ASSERT_NE(reads.value("s"), nullptr);
  EXPECT_EQ(*reads.value("s"), 1) << "the last value stays while the next read runs";
}

TEST(ChatLoaderReads, ACloudSessionsPortsAreNotRead) {
  // Equal counts of started child processes before and after show that the refusal comes before a
  // command is run, which the error text alone would not.
  const auto started = platform::process::children_started();
  auto read = read_listeners("tarnwick-anything", true);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "The preview of a cloud session is not read.");
  EXPECT_EQ(platform::process::children_started(), started);
}

TEST(ChatLoaderReads, PlanReadsGiveThePlanNoneOrTheErrorText) {
  char tmpl[] = "/tmp/tw-plan-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path plans = plans_dir(root);
  EXPECT_EQ(plans, root / "docs" / "plans");
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // there is a plan. A missing folder is a success with nothing inside.
  auto none = read_plan(plans, SID);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none) << "no plans folder is no plan";
  write(plans / "login-5f0c2a7e.md", "# Login\n\n- [x] form\n- [ ] check\n");
  auto picked = read_plan(plans, SID);
  ASSERT_TRUE(picked && *picked);
  EXPECT_EQ((*picked)->checklist.items.size(), 2u);
  fs::remove_all(plans);
  // A file where the folder belongs is not the same as no folder: it must come back as an error,
  // or a broken place would look like a session without a plan.
  write(plans, "a file where the folder goes");
  auto failed = read_plan(plans, SID);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  fs::remove_all(root);
}

}  // namespace

namespace tarnwick::app {
namespace {

using namespace frame_test;
using namespace tarnwick::chat_loader;
using tarnwick_core::guide::GuideState;
using tarnwick_core::guide::Stage;
using tarnwick_core::ui_state::MainMode;

// Draws the workspace with its real ChatLoader. Reads run in the background, so a test either
// waits for their values or stores a result by hand and draws a frame.
class ChatColumn : public WorkspaceFrame {
 protected:
  // The frame's window as large as the display, as the application makes it.
  void SetUp() override {
    WorkspaceFrame::SetUp();
    // An ASSERT that fails in the base SetUp only leaves that function, so this one has to stop by
    // itself before it draws.
    if (HasFatalFailure()) return;
    // ImGui finds a window by name only once it has been created, so without this frame the two
    // calls below would do nothing.
    frame();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImGui::GetIO().DisplaySize);
  }
  ChatLoader& loader() { return *static_cast<ChatLoader*>(ws_->chat.get()); }
  // Changes the state in memory without asking for a save, so the new stage a test finds in
  // stored() was put there by the code it ran.
  void guided(const char* id, Stage stage) {
    for (auto& s : ws_->store.state.sessions)
      if (s.id == id) s.guide = GuideState{stage};
  }
};

TEST_F(ChatColumn, OnlyTheSelectedGuidedSessionGetsTheChatAndItsReads) {
  ASSERT_NE(dynamic_cast<ChatLoader*>(ws_->chat.get()), nullptr) << "the Workspace reads for its chat";
  ws_->main_mode = MainMode::Chat;
  guided(A, Stage::Deploy);
  struct Case {
    const char* name;
    std::optional<std::string> selected;
    bool chat;
  };
  // The guided session has to come last: its reads stay in the loader once begun, and the cases
  // before it check that A has none.
  for (const Case& c : {Case{"nothing selected", std::nullopt, false}, Case{"unguided", B, false},
                        Case{"a session that is gone", std::string("gone"), false}, Case{"guided", A, true}}) {
    ws_->selected_id = c.selected;
    ws_->chat_session = ws_->selected_id;  // the follow-up keeps the mode
    frame();
    ImGuiWindow* conversation = child_window("##conversation");
    // ImGui keeps a window's record after it stops being drawn, so the pointer alone would not
    // tell whether it is shown now.
    EXPECT_EQ(conversation && conversation->Active, c.chat) << c.name;
    // The read may still be running or have ended by now; either one shows that it was started.
    EXPECT_EQ(loader().turns.lane.in_flight.contains(A) || loader().turns.value(A) != nullptr, c.chat) << c.name;
    EXPECT_EQ(loader().permissions.lane.in_flight.contains(A) || loader().permissions.value(A) != nullptr, c.chat)
        << c.name;
  }
  EXPECT_FALSE(loader().plans.lane.in_flight.contains(A) || loader().plans.value(A)) << "no plan read at Deploy";
  EXPECT_FALSE(loader().listeners.lane.in_flight.contains(A) || loader().listeners.value(A)) << "no port read";
}

TEST_F(ChatColumn, TheBuildStageAlsoReadsThePlanAndThePorts) {
  ws_->main_mode = MainMode::Chat;
  guided(A, Stage::Build);
  ws_->selected_id = A;
  ws_->chat_session = ws_->selected_id;
  // The four reads may end in any order, so wait until each has a value; an error counts as one.
  ASSERT_TRUE(until([&] {
    return loader().turns.value(A) && loader().plans.value(A) && loader().listeners.value(A) &&
           loader().permissions.value(A);
  }));
  EXPECT_FALSE(*loader().listeners.value(A)) << "the session has no pane";
  EXPECT_EQ(ws_->store.session(A)->guide, GuideState{Stage::Build}) << "no port, no move to preview";
  const ConversationRead turns = *loader().turns.value(A);
  ASSERT_FALSE(turns);
  EXPECT_EQ(turns.error().kind, ReadFailure::Kind::Missing) << turns.error().text;
  ASSERT_TRUE(*loader().plans.value(A));
  EXPECT_FALSE(**loader().plans.value(A)) << "no plan yet";
  const PendingRead pending = *loader().permissions.value(A);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->kind, Pending::Kind::Nothing);
}

TEST_F(ChatColumn, APortFoundAtBuildMovesTheStageToPreviewAndNeverBack) {
  ws_->main_mode = MainMode::Chat;
  guided(A, Stage::Build);
  ws_->selected_id = A;
  ws_->chat_session = ws_->selected_id;
  const auto later = now_ + std::chrono::milliseconds(16);
  // A listener stored by hand stands for a port the session opened, so the test needs no running
  // server.
  loader().listeners.store(A, ListenersRead(std::vector<tarnwick_core::preview::Listener>{{"127.0.0.1", 7, 8000}}),
                           later);
  frame();
  EXPECT_EQ(stored().sessions[0].guide, GuideState{Stage::Preview});
  // An empty list is a read that worked and found no port, as when a server has stopped. The stage
  // must not fall back to Build for it.
  loader().listeners.store(A, ListenersRead(std::vector<tarnwick_core::preview::Listener>{}), now_);
  frame();
  EXPECT_EQ(ws_->store.session(A)->guide, GuideState{Stage::Preview});
}

TEST_F(ChatColumn, AMessageThatReachesTheAgentMovesIdeaToBuild) {
  // A real tmux session under the name expected for A gives the message somewhere to arrive, since
  // it is the arrival that moves the stage.
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", tarnwick_core::model::tmux_name_for(A), "sh"}));
  ws_->main_mode = MainMode::Chat;
  guided(A, Stage::Idea);
  ws_->selected_id = A;
  ws_->chat_session = ws_->selected_id;
  frame();
  tarnwick::chat_view::Draft& draft = loader().view.drafts[A];
  draft.text = "a page for my bakery";
  tarnwick::chat_view::handle_send(draft, *ws_->store.session(A), std::nullopt,
                                   tarnwick_core::agent_state::hook_dir(state_dir()));
  ASSERT_TRUE(until([&] { return ws_->store.session(A)->guide == GuideState{Stage::Build}; }));
  EXPECT_EQ(stored().sessions[0].guide, GuideState{Stage::Build});
}

TEST_F(ChatColumn, TheGuideStageIsSavedOnceAndAFailedSaveIsReported) {
  guided(A, Stage::Idea);
  ws_->save_guide(A, Stage::Build);
  EXPECT_EQ(stored().sessions[0].guide, GuideState{Stage::Build});
  const auto before = written();
  ws_->save_guide(A, Stage::Build);
  EXPECT_EQ(written(), before) << "the same stage writes nothing";
  // A failed write is reported once the writer tried it; the new stage stays.
  break_the_store();
  ws_->save_guide(A, Stage::Preview);
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
  EXPECT_EQ(ws_->store.session(A)->guide, GuideState{Stage::Preview});
}

TEST_F(ChatColumn, TheStageRailSitsAboveTheConversationAsTallAsItsContent) {
  ws_->main_mode = MainMode::Chat;
  guided(A, Stage::Deploy);
  ws_->selected_id = A;
  ws_->chat_session = ws_->selected_id;
  struct Case {
    const char* name;
    std::optional<float> drawn;  // the content's height; none: no content
    float want;                  // the panel's height; 0: the whole area
  };
  // The panel is 20 taller than its content: 50 gives 70, and a height of 0 or no content gives
  // 20. Content of 5000 cannot fit, so its want is 0 and only a range is checked.
  for (const Case& c : {Case{"no content", std::nullopt, 20}, Case{"a short rail", 50.0f, 70},
                        Case{"a line of nothing", 0.0f, 20}, Case{"taller than the area", 5000.0f, 0}}) {
    std::optional<Stage> seen;
    // The callback of the round before refers to a `seen` that no longer exists, so it must be
    // dropped before the next frame draws. The line after the loop does the same for the last
    // round.
    loader().rail = nullptr;
    if (c.drawn) {
      loader().rail = [&, h = *c.drawn](Stage stage, const stage_rail::Ports*, const stage_rail::Plan*) {
        seen = stage;
        ImGui::Dummy(ImVec2(100, h));
      };
    }
    frame();
    frame();  // the panel takes the height its content drew
    ImGuiWindow* rail = child_window("chat_stages");
    ImGuiWindow* conversation = child_window("##conversation");
    ASSERT_TRUE(rail && rail->Active) << c.name;
    EXPECT_EQ(seen, c.drawn ? std::optional(Stage::Deploy) : std::nullopt) << c.name;
    if (c.want > 0) {
      EXPECT_EQ(rail->Size.y, c.want) << c.name;
      ASSERT_TRUE(conversation && conversation->Active) << c.name;
      EXPECT_GE(conversation->Pos.y, rail->Pos.y + rail->Size.y) << c.name;
    } else {
      EXPECT_GT(rail->Size.y, 100.0f) << c.name;
      EXPECT_LT(rail->Size.y, 5000.0f) << c.name;
    }
  }
  loader().rail = nullptr;
}

}  // namespace
}  // namespace tarnwick::app
