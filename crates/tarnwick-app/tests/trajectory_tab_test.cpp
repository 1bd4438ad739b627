// The Trajectory tab: the steps loader over real transcript files (stamps,
// shared results, retries), the view's lines and texts, and the turns of a
// session's real checkpoints with each turn's files.

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "drawn_text.hpp"
#include "imgui_headless.hpp"
#include "temp_home.hpp"
#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <tarnwick_app/trajectory/trajectory_loader.hpp>
#include <tarnwick_app/trajectory/trajectory_tab.hpp>
#include <tarnwick_app/trajectory/trajectory_view.hpp>
#include <tarnwick_app/trajectory/turn_diff_loader.hpp>
#include <tarnwick_app/trajectory/turn_diff_view.hpp>
#include <tarnwick_core/checkpoint/checkpoint.hpp>
#include <tarnwick_core/conversations/chat.hpp>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
namespace tl = trajectory_loader;
namespace tv = trajectory_view;
namespace td = turn_diff_view;
using namespace std::chrono_literals;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;
using tarnwick_core::trajectory::Status;
using tarnwick_core::trajectory::Step;

// Replaces the file by default; pass std::ios::app to add to it. Binary mode keeps NUL and
// carriage return bytes as given. The temporary stream closes when the statement ends, so the text
// is on disk before the caller's next step.
void write(const fs::path& p, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | mode) << text;
}

// Builds one transcript line: an assistant message with a single Bash call. The id and the command
// are pasted in unescaped, so a quote or backslash in them would break the JSON. The closing
// newline lets a second call be appended as a line of its own.
std::string call(const std::string& id, const std::string& command, const std::string& time) {
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":")" + id +
         R"(","name":"Bash","input":{"command":")" + command + R"("}}]},"timestamp":")" + time + "\"}\n";
}

// Drives the loader by hand, frame by frame, on a clock that only the tests move. The work itself
// runs in a task outside the frame, so real time still has to pass before a result is there.
class StepsLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.claude_projects = home_.path() / ".claude" / "projects";
    env_.codex_sessions = home_.path() / ".codex" / "sessions";
    session_.id = "s1";
    session_.agent = Agent::ClaudeCode;
    session_.cwd = home_.path() / "work";
    session_.agent_session_id = "c0ffee";
    // The transcript is found by the session's folder and conversation id, so both parts of this
    // path must match the session. The file is not created here: a test that never writes it sees
    // the loader's failure.
    transcript_ = env_.claude_projects / tarnwick_core::chat::cwd_folder(session_.cwd) / "c0ffee.jsonl";
  }
  // Frames until the loader holds an outcome, the clock moving by `step`.
  std::optional<tv::TrajectoryTab> settle(std::chrono::milliseconds step = 0ms) {
    // With the default step the clock stands still, so no retry or new read falls due while
    // waiting. If the loader already has a result and no read is due, this returns at the first
    // frame; move now_ forward first to get a new read.
    std::optional<tv::TrajectoryTab> tab;
    // At most 3000 rounds of 5 ms sleep, about 15 s of real time, so a stuck task ends in a failed
    // test and not in a hang.
    for (int i = 0; i < 3000; ++i) {
      now_ += step;
      tab = loader_.frame(true, &session_, env_, now_);
      // One more frame at the same time, so that the returned tab is made from the settled result.
      if (!loader_.task && loader_.result) return loader_.frame(true, &session_, env_, now_);
      std::this_thread::sleep_for(5ms);
    }
    return tab;
  }
  // The pointer leads into the tab passed in, so the tab must outlive it. Null stands for no tab
  // as well as for a feed other than Loaded, which lets a test assert on it directly.
  const tv::SharedTrajectory* loaded(const std::optional<tv::TrajectoryTab>& tab) {
    if (!tab) return nullptr;
    const auto* l = std::get_if<tv::Loaded>(&tab->feed);
    return l ? &l->trajectory : nullptr;
  }
  tw_test::TempHome home_;
  tarnwick_core::session::SessionEnv env_;
  Session session_;
  fs::path transcript_;
  tl::TrajectoryLoader loader_;
  // Starts at the clock's epoch; only differences between times matter to these tests.
  tl::Clock::time_point now_{};
};

TEST_F(StepsLoader, UnchangedFilesKeepTheSharedTrajectoryAndChangesAreReadAgain) {
  write(transcript_, call("a", "ls", "2025-06-01T10:00:00Z"));
  auto first = settle();
  ASSERT_TRUE(loaded(first));
  // This copy keeps the first trajectory alive. Without it a later one could be given the same
  // address, and comparing pointers would prove nothing.
  const tv::SharedTrajectory kept = *loaded(first);
  ASSERT_EQ(kept->steps.size(), 1u);
  EXPECT_EQ(std::get<tv::Loaded>(first->feed).agent, Agent::ClaudeCode);

  // Within 2 s nothing is read; after them an unchanged file is not parsed again.
  loader_.frame(true, &session_, env_, now_ + 1s);
  EXPECT_FALSE(loader_.task);
  // The frame above was given now_ + 1s without storing it, so this brings the clock to exactly 2
  // s after the read.
  now_ += 2s;
  auto again = settle();
  ASSERT_TRUE(loaded(again));
  EXPECT_EQ(loaded(again)->get(), kept.get()) << "the same shared trajectory";

  // A new line, then any new file in the sub-agent folder, is read again.
  write(transcript_, call("b", "make", "2025-06-01T10:00:05Z"), std::ios::app);
  now_ += 2s;
  auto grown = settle();
  ASSERT_TRUE(loaded(grown));
  EXPECT_EQ((*loaded(grown))->steps.size(), 2u);
  const tv::SharedTrajectory second = *loaded(grown);
  // The file is no transcript and adds no steps, but it lies in the folder named after the
  // conversation id, beside the transcript. Its mere appearance must cause a new parse.
  write(transcript_.parent_path() / "c0ffee" / "subagents" / "notes.txt", "x");
  now_ += 2s;
  auto reparsed = settle();
  ASSERT_TRUE(loaded(reparsed));
  // Another object with equal contents: this tells a new parse apart from a kept result.
  EXPECT_NE(loaded(reparsed)->get(), second.get());
  EXPECT_EQ(**loaded(reparsed), *second);

  // Hidden: reset, and no tab.
  EXPECT_FALSE(loader_.frame(false, &session_, env_, now_));
  EXPECT_FALSE(loader_.result);
  EXPECT_FALSE(loader_.session);
}

TEST_F(StepsLoader, FailuresCountDownAndOtherAgentsAreNoFailure) {
  session_.agent_session_id.reset();
  auto tab = settle();
  ASSERT_TRUE(tab);
  const auto* failed = std::get_if<tv::Failed>(&tab->feed);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text, "the session has no agent conversation id yet");
  // Exactly the full wait, because settle() did not move the clock.
  EXPECT_EQ(failed->next_try, 2000ms);
  EXPECT_EQ(tv::failed_line(*failed), "the session has no agent conversation id yet. Next try in 2 s.");
  // 2000 ms less 1700 ms leaves 300 ms, and the text rounds up to 1 s; 2300 ms likewise reads as 3
  // s below. The countdown so never shows 0 s while time is left.
  tab = loader_.frame(true, &session_, env_, now_ + 1700ms);
  EXPECT_EQ(tv::failed_line(std::get<tv::Failed>(tab->feed)), "the session has no agent conversation id yet. Next try in 1 s.");
  EXPECT_EQ(tv::failed_line(tv::Failed{"x", 2300ms}), "x. Next try in 3 s.");

  session_.agent_session_id = "c0ffee";  // the file does not exist yet
  // The clock has not moved since the last failure, so the new outcome must come from the change
  // of session and not from a retry falling due.
  session_.id = "s2";
  tab = settle();
  ASSERT_TRUE(std::holds_alternative<tv::Failed>(tab->feed));
  EXPECT_EQ(std::get<tv::Failed>(tab->feed).text, "the agent history does not exist: " + transcript_.string());

  session_.id = "s3";
  session_.agent = Agent::Gemini;
  tab = settle();
  EXPECT_TRUE(std::holds_alternative<tv::Unsupported>(tab->feed));

  // A visible tab without a session still yields a tab, with a feed that says so; only a hidden
  // one yields none.
  EXPECT_TRUE(std::holds_alternative<tv::NoSession>(loader_.frame(true, nullptr, env_, now_)->feed));
}

TEST(TrajectoryLines, FoldsNotesAndDurations) {
  Step child{"Read", "a.txt", Status::Ok, std::nullopt, 5, {}};
  // One step with two children, two plain steps, and a skill holding one step: enough to tell
  // nested, top-level and skill rows apart by their keys.
  Step task{"Task", "explore", Status::Running, std::nullopt, std::nullopt, {child, child}};
  Step exec{"exec", "ls", Status::Ok, std::nullopt, 1000, {}};
  Step exec_like{"exec_command", "ls", Status::Ok, std::nullopt, 1000, {}};
  tarnwick_core::trajectory::Trajectory t{{task, exec, exec_like}, {{"review", {child}}}};
  tv::ViewState state;
  auto lines = tv::lines(t, Agent::Codex, state);
  ASSERT_EQ(lines.size(), 5u);  // three steps, the header, one skill row
  EXPECT_TRUE(std::get<tv::StepLine>(lines[1]).script_note);
  EXPECT_FALSE(std::get<tv::StepLine>(lines[2]).script_note) << "only exactly exec or wait";
  // The same tree and folds with another agent: the note on exec belongs to Codex alone here.
  EXPECT_FALSE(std::get<tv::StepLine>(tv::lines(t, Agent::ClaudeCode, state)[1]).script_note);
  EXPECT_TRUE(std::holds_alternative<tv::HeaderLine>(lines[3]));

  // A key is an optional skill index and a path of child indices. {nullopt, {0}} is the first
  // top-level step; {0, {}} with its empty path is the row of the first skill itself.
  state.expanded.insert(tv::RowKey{std::nullopt, {0}});
  state.expanded.insert(tv::RowKey{0, {}});
  lines = tv::lines(t, Agent::ClaudeCode, state);
  // Rows 0 to 2 are the task and its two children, 3 and 4 the other steps, 5 the header, 6 the
  // skill and 7 the skill's step.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(std::get<tv::StepLine>(lines[1]).depth, 1u);
  EXPECT_EQ(std::get<tv::StepLine>(lines[2]).key.path, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(std::get<tv::StepLine>(lines[7]).depth, 1u) << "a skill's steps start one level in";
  EXPECT_EQ(std::get<tv::StepLine>(lines[7]).key.skill, std::optional<std::size_t>(0));

  tv::follow(state, "other");  // another session: everything folded
  EXPECT_TRUE(state.expanded.empty());

  struct Case {
    std::optional<std::uint64_t> ms;
    const char* text;
  } cases[] = {{std::nullopt, "—"}, {0, "0 ms"},        {999, "999 ms"},         {1000, "1.0 s"},
               {1500, "1.5 s"},     {59999, "60.0 s"}, {60000, "1 min 0 s"}, {125000, "2 min 5 s"}};
  // The unit is chosen before rounding: 59999 ms is still under a minute, so it reads "60.0 s",
  // while 60000 ms switches to minutes. A missing duration is a dash, unlike a measured 0.
  for (const Case& c : cases) EXPECT_EQ(tv::duration_text(c.ms), c.text);
  EXPECT_EQ(tv::start_text(std::nullopt), "—");
}

TEST(TrajectoryView, EveryFeedDrawsInAFrame) {
  tw_test::HeadlessImGui imgui;
  auto shared = std::make_shared<const tarnwick_core::trajectory::Trajectory>(tarnwick_core::trajectory::Trajectory{
      {Step{"Task", "go", Status::Ok, std::nullopt, 10, {Step{"Read", "x", Status::Failed, std::nullopt, 2, {}}}}}, {}});
  tv::ViewState state;
  // Each feed is paired with a text that must appear when it is drawn. The empty Loaded trajectory
  // has a message of its own and is not left blank.
  const std::pair<tv::Feed, const char*> feeds[] = {
      {tv::NoSession{}, "Select a session to see its trajectory."},
      {tv::Reading{}, "Reading the trajectory"},
      {tv::Unsupported{}, "The trajectory exists for Claude Code and Codex."},
      {tv::Failed{"boom", 1s}, "boom. Next try in 1 s."},
      {tv::Loaded{shared, Agent::ClaudeCode}, "Task"},
      {tv::Loaded{std::make_shared<const tarnwick_core::trajectory::Trajectory>(), Agent::Codex}, "No tool steps yet."},
  };
  for (const auto& row : feeds) {
    const auto& shown = row.second;
    // Twice: a window is not drawn in its first frame.
    for (int i = 0; i < 2; ++i)
      imgui.frame(0.016f, [&] {
        ImGui::SetWindowSize(ImVec2(900, 600));
        tv::show(tv::TrajectoryTab{"s1", row.first}, state);
      });
    EXPECT_TRUE(tw_test::drew(shown)) << shown << " in:\n" << tw_test::drawn_text();
  }
  // Showing a tab records its session in the state, which is how a later tab of another session
  // can be noticed.
  EXPECT_EQ(state.session, std::optional<std::string>("s1"));
}

TEST(TrajectoryView, TheListIsBuiltAgainWhenTheTrajectoryTheFoldsOrTheSelectionChange) {
  tw_test::HeadlessImGui imgui;
  using tarnwick_core::trajectory::Trajectory;
  auto first = std::make_shared<const Trajectory>(Trajectory{
      {Step{"Task", "go", Status::Ok, std::nullopt, 10, {Step{"Read", "x", Status::Failed, std::nullopt, 2, {}}}}}, {}});
  tv::ViewState state;
  // In a side panel's width, as the window draws it.
  const auto show = [&](const tv::SharedTrajectory& t) {
    imgui.frame(0.016f, [&] {
      ImGui::BeginChild("panel", ImVec2(400, 600));
      tv::show(tv::TrajectoryTab{"s1", tv::Loaded{t, Agent::ClaudeCode}}, state);
      ImGui::EndChild();
    });
    return state.built.rows.size();
  };
  EXPECT_EQ(show(first), 1u);
  state.expanded.insert(tv::RowKey{std::nullopt, {0}});
  EXPECT_EQ(show(first), 2u) << "the child under its unfolded step";
  state.selected = tv::RowKey{std::nullopt, {0, 0}};
  EXPECT_EQ(show(first), 7u) << "the selected step's five detail rows";
  // In a step's laid-out texts piece 0 is the status and piece 1 the duration; entry 1 is the
  // child with its 2 ms.
  EXPECT_EQ(state.built.texts[1].pieces[1].text, "2 ms");
  // A new reading of the transcript replaces the trajectory the lines pointed into.
  auto second = std::make_shared<const Trajectory>(
      Trajectory{{Step{"Bash", "ls", Status::Ok, std::nullopt, 1500, {}}, Step{"Edit", "a", Status::Ok, std::nullopt, 3, {}}}, {}});
  // The lines hold pointers to steps inside the trajectory. With the test's reference gone, lines
  // left over from the first one must not be used, which is why built.of is checked against the
  // new one.
  first.reset();
  // The old fold and selection are still in the state: path {0} now names Bash, which has no
  // children, and {0, 0} names nothing, so just the two steps have rows.
  EXPECT_EQ(show(second), 2u);
  EXPECT_EQ(state.built.of, second);
  ASSERT_EQ(state.built.lines.size(), 2u);
  EXPECT_EQ(std::get<tv::StepLine>(state.built.lines[0]).step->tool, "Bash");
  EXPECT_EQ(state.built.texts[0].pieces[1].text, "1.5 s");
  // The laid-out texts follow the interface language and the list's width.
  auto failed = std::make_shared<const Trajectory>(Trajectory{{Step{"Bash", "ls", Status::Failed, std::nullopt, 1500, {}}}, {}});
  // The language is set for the whole process, so it has to be switched back before the test ends,
  // or later tests would read Spanish texts.
  platform::lang::set_spanish(true);
  show(failed);
  EXPECT_EQ(state.built.texts[0].pieces[0].text, "falló");
  platform::lang::set_spanish(false);
  // Trajectory, folds and selection are the same as in the frame before, so only the change of
  // language can cause this rebuild.
  show(failed);
  EXPECT_EQ(state.built.texts[0].pieces[0].text, "failed");
}

// A session folder with real checkpoints in its shadow repository.
class TurnDiffs : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = home_.path() / "work";
    state_ = home_.path() / "state";
    fs::create_directories(work_);
    fs::create_directories(state_);
    // Made from the same state folder, session id and work folder that load() passes on, so the
    // checkpoints land where the loader looks.
    shadow_ = tarnwick_core::checkpoint::Shadow{*tarnwick_core::checkpoint::shadow_dir(state_, "s1"), work_};
  }
  // A snapshot can fail, or succeed without making a checkpoint; both fail the test here. As
  // EXPECT does not stop it, 0 is returned and the test runs on.
  std::uint64_t checkpoint() {
    auto made = shadow_.snapshot();
    EXPECT_TRUE(made) << made.error().text();
    EXPECT_TRUE(made && *made);
    return made && *made ? (*made)->number : 0;
  }
  // Without a turn number the newest turn is loaded.
  std::expected<td::Loaded, std::string> load(std::optional<std::uint64_t> turn) {
    return turn_diff_loader::load(turn, state_, "s1", work_);
  }
  // Needs a result whose diff is set, as it is dereferenced unchecked. The order is the diff's
  // own, and the tests compare it.
  static std::vector<std::string> paths(const td::Loaded& l) {
    std::vector<std::string> out;
    for (const auto& f : *l.diff) out.push_back(f.file.path);
    return out;
  }
  tw_test::TempHome home_;
  fs::path work_, state_;
  tarnwick_core::checkpoint::Shadow shadow_;
};

TEST_F(TurnDiffs, NoShadowOneCheckpointAndThree) {
  // No checkpoint has been taken yet: that is an empty result, not an error.
  auto none = load(std::nullopt);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->turns.empty());
  EXPECT_FALSE(none->turn);

  write(work_ / "a.txt", "one\n");
  const auto first = checkpoint();
  write(work_ / "a.txt", "one\ntwo\n");
  auto live = load(std::nullopt);
  ASSERT_TRUE(live) << live.error();
  ASSERT_EQ(live->turns.size(), 1u);
  // The newest turn has no later checkpoint to end at, so it is compared with the work folder as
  // it is now: "two" is the one added line.
  EXPECT_EQ(live->turn, first);
  ASSERT_TRUE(live->diff);
  ASSERT_EQ(paths(*live), std::vector<std::string>{"a.txt"});
  EXPECT_EQ((*live->diff)[0].file.added, std::optional<std::uint32_t>(1));
  EXPECT_EQ(td::turn_label(live->turns[0], true).find("(until now)") != std::string::npos, true);

  const auto second = checkpoint();
  write(work_ / "b.txt", "bee\n");
  fs::rename(work_ / "a.txt", work_ / "c.txt");  // no rename detection: a deletion and an addition
  const auto third = checkpoint();
  // The length of 4 is needed: without it the string would end at the leading NUL and the file
  // would be empty. It is written after the third checkpoint, so it belongs to the newest turn
  // alone.
  write(work_ / "pic.bin", std::string("\0\1\2\3", 4));
  // A turn that is not the newest runs from its own checkpoint to the next, so pic.bin must not
  // show up in it.
  auto middle = load(second);
  ASSERT_TRUE(middle) << middle.error();
  EXPECT_EQ(middle->turn, second);
  EXPECT_EQ(paths(*middle), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  auto newest = load(third);
  ASSERT_TRUE(newest);
  ASSERT_EQ(paths(*newest), std::vector<std::string>{"pic.bin"});
  EXPECT_TRUE(std::holds_alternative<tarnwick_core::metrics::diff::Binary>((*newest->diff)[0].patch));
  EXPECT_FALSE((*newest->diff)[0].file.added) << "a binary file has no counts";
  auto pruned = load(first + 1000);  // gone since: the newest turn
  ASSERT_TRUE(pruned);
  EXPECT_EQ(pruned->turn, third);

  // An id that would lead out of the state folder is refused with an error, unlike the missing
  // checkpoints at the top.
  auto bad = turn_diff_loader::load(std::nullopt, state_, "../x", work_);
  EXPECT_FALSE(bad);
}

TEST(TurnDiffSplit, PathsAndLimits) {
  // A change of mode alone has no ---/+++ lines, so the path can come only from the first line,
  // where the space in the name makes splitting at spaces wrong.
  auto one = td::split("diff --git a/my file b/my file\nold mode 100644\nnew mode 100755\n");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].file.path, "my file");
  ASSERT_TRUE(std::holds_alternative<tarnwick_core::metrics::diff::Text>(one[0].patch));
  EXPECT_TRUE(std::get<tarnwick_core::metrics::diff::Text>(one[0].patch).lines.empty());

  // The new side is /dev/null, so the name must be taken from the old side or the header line.
  auto deleted = td::split("diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].file.path, "gone.txt");
  EXPECT_EQ(deleted[0].file.removed, std::optional<std::uint32_t>(1));

  // A patch of 6000 lines: its hunk header and 5999 added lines.
  std::string big = "diff --git a/big.txt b/big.txt\n--- a/big.txt\n+++ b/big.txt\n@@ -0,0 +1,5999 @@\n";
  for (int i = 0; i < 5999; ++i) big += "+line\n";
  auto capped = td::split(big);
  ASSERT_EQ(capped.size(), 1u);
  const auto& text = std::get<tarnwick_core::metrics::diff::Text>(capped[0].patch);
  // 6000 lines less 1000 leaves 5000 kept: the hunk header and 4999 of the added lines.
  EXPECT_EQ(text.omitted, 1000u);
  EXPECT_EQ(capped[0].file.added, std::optional<std::uint32_t>(4999)) << "the counts cover the kept lines only";

  auto two = td::split("preamble\ndiff --git a/x b/x\n+++ b/x\ndiff --git a/y b/y\r\n+++ b/y\r\n");
  ASSERT_EQ(two.size(), 3u);  // the lines before the first header make a group of their own
  EXPECT_EQ(two[1].file.path, "x");
  // The header ends in a carriage return here, which must not become part of the name.
  EXPECT_EQ(two[2].file.path, "y");
}

TEST(TurnDiffTab, TheFileRowsAreBuiltAgainWhenTheResultOrTheFoldsChange) {
  tw_test::HeadlessImGui imgui;
  const auto result = [](const char* diff) {
    // Each call makes a new object for the same turn 7, so only the result's identity and its diff
    // tell two reads apart.
    return std::make_shared<const td::Loaded>(td::Loaded{7, td::split(diff), {{"c2", 7, 0}}});
  };
  auto first = result("diff --git a/x b/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n");
  td::ViewState state{"s1", {}};
  const auto rows = [&](const td::SharedLoaded& loaded) {
    imgui.frame(0.016f, [&] { td::diff_rows(state, loaded); });
    return state.built.rows.size();
  };
  EXPECT_EQ(rows(first), 4u);  // the header, the hunk's header and two patch lines
  state.collapsed.insert("x");
  EXPECT_EQ(rows(first), 1u) << "a folded file keeps only its header";
  // A new read of the same turn replaces the result the rows were made of.
  auto second = result("diff --git a/x b/x\n+++ b/x\n@@ -1 +1,2 @@\n-a\n+b\n+c\ndiff --git a/y b/y\n+++ b/y\n@@ -0,0 +1 @@\n+y\n");
  first.reset();
  state.collapsed.clear();
  // File x now has five rows (file header, hunk header, -a, +b, +c) and file y three, which puts
  // y's header at index 5.
  EXPECT_EQ(rows(second), 8u);
  EXPECT_EQ(state.built.of, second);
  ASSERT_TRUE(std::holds_alternative<diff_view::FileHeader>(state.built.rows[5]));
  EXPECT_EQ(std::get<diff_view::FileHeader>(state.built.rows[5]).path, "y");
}

TEST(TurnDiffTab, FoldsFollowTheSessionAndEveryFeedDraws) {
  tw_test::HeadlessImGui imgui;
  auto loaded = std::make_shared<const td::Loaded>(td::Loaded{
      7, std::vector<td::FileDiff>{td::split("diff --git a/x b/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n")},
      {{"c1", 6, 0}, {"c2", 7, 0}}});
  td::ViewState state{"s1", {"x"}};
  std::optional<std::uint64_t> picked;
  // One state goes through all the feeds, so a feed without files must not drop the folds that the
  // loaded one needs again.
  for (const td::Feed& feed : {td::Feed(td::NoSession{}), td::Feed(td::Remote{}), td::Feed(td::Reading{}),
                               td::Feed(td::Failed{"no git"}), td::Feed(loaded)}) {
    imgui.frame(0.016f, [&] { picked = td::show(td::TurnDiffTab{6, "s1", feed}, state); });
  }
  EXPECT_FALSE(picked);
  EXPECT_EQ(state.collapsed, std::set<std::string>{"x"}) << "the same session keeps its folds";
  // The result is the same as before and only the session id differs, so it is the id that clears
  // the folds.
  imgui.frame(0.016f, [&] { td::show(td::TurnDiffTab{std::nullopt, "s2", td::Feed(loaded)}, state); });
  EXPECT_TRUE(state.collapsed.empty());
  EXPECT_EQ(td::failed_text("boom"), "Could not read the changes: boom");
  EXPECT_EQ(td::note_text(td::Note::NoCheckpoint),
            "This session has no checkpoint yet. Tarnwick takes one when the agent starts a turn.");
}

}  // namespace
}  // namespace tarnwick
