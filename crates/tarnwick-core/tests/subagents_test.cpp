// The subagents of a session read from real files: Claude Code's meta files
// and transcripts in a temporary projects folder, Codex's child rollouts and
// the parent's activity records in a temporary sessions folder.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <tarnwick_core/metrics/subagents.hpp>

namespace {

namespace fs = std::filesystem;
namespace sub = tarnwick_core::metrics::subagents;
using nlohmann::json;
using sub::SubagentState;
using tarnwick_core::metrics::MetricsErrorKind;
using namespace std::chrono_literals;

// The stream is a temporary, so it is closed and flushed at the end of this statement. A set_mtime
// call that follows therefore has the last word on the file's time; a later flush would move it
// again.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Splits the nanosecond count since the epoch into whole seconds and a remainder, as timespec
// wants them, and sets access and modification time alike. A failed ASSERT leaves only this
// helper, so the calling test runs on but is marked failed.
void set_mtime(const fs::path& path, sub::Time when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Every test gets its own temporary root, with projects and work folders beside each other. The
// time now_ is taken once in SetUp and handed to the listing calls, so an age such as 119s is
// measured against the same instant that stamped the file, however slowly the test runs.
class Subagents : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters in place, which is why the pattern
    // must be a mutable string and is copied to root_ only afterwards.
    std::string pattern = (fs::temp_directory_path() / "tw-sub-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    projects_ = root_ / "projects";
    cwd_ = root_ / "work";
    fs::create_directories(cwd_);
    // Only the path is worked out here; the folder itself appears when agent() writes its first
    // file. A test that never calls agent() therefore sees a missing folder.
    dir_ = sub::subagents_dir(projects_, cwd_, "sid");
    now_ = std::chrono::system_clock::now();
  }
  void TearDown() override {
    // The error_code overload reports trouble through its argument instead of throwing out of
    // TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A subagent's meta file and, when `age` is given, its transcript written that long ago.
  void agent(const std::string& id, const std::string& meta, std::optional<std::chrono::seconds> age,
             const std::string& transcript = "") {
    write(dir_ / ("agent-" + id + ".meta.json"), meta);
    // Without an age there is no transcript at all, which is a different case from an empty
    // transcript: the listing then has no modification time to go by.
    if (!age) return;
    write(dir_ / ("agent-" + id + ".jsonl"), transcript);
    // The time is set after the write, because writing would stamp the file with the current time.
    set_mtime(dir_ / ("agent-" + id + ".jsonl"), now_ - *age);
  }
  fs::path root_, projects_, cwd_, dir_;
  sub::Time now_;
};

TEST_F(Subagents, AMissingFolderListsNothing) {
  // No agent() call came before, so dir_ does not exist. That counts as a session without
  // subagents, not as an error.
  auto listing = sub::list_dir_at(dir_, now_);
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->subagents.empty());
  EXPECT_EQ(listing->skipped, 0u);
  EXPECT_EQ(dir_.filename(), "subagents");
  EXPECT_EQ(dir_.parent_path().filename(), "sid");
}

// Eight meta files give four listed and three skipped: badfinish, nodesc and notjson count as
// faults, while the one with the empty id is passed over without counting. The newest transcript
// comes first, so the ages 1, 119 and 121 seconds fix the order, and the agent without a
// transcript goes last.
TEST_F(Subagents, MetaFilesAndTheirFaults) {
  agent("", R"({"agentType":"x","description":"y"})", std::nullopt);  // empty id: not a subagent
  // The ages 119s here and 121s below lie on either side of the point where an unfinished agent
  // stops counting as working. A null "finished" reads the same as a missing one.
  agent("work", R"({"agentType":"Explore","description":"Look","model":"opus","finished":null})", 119s);
  agent("quiet", R"({"agentType":"Plan","description":"Plan it"})", 121s);
  // A transcript one second old would look busy, but the finished mark outweighs recent activity.
  agent("done", R"({"agentType":"Plan","description":"Done","finished":true})", 1s);
  agent("bare", R"({"agentType":"Plan","description":"No transcript"})", std::nullopt);
  agent("badfinish", R"({"agentType":"x","description":"y","finished":"yes"})", 1s);
  agent("nodesc", R"({"agentType":"x"})", 1s);
  agent("notjson", "{", std::nullopt);
  auto listing = sub::list_dir_at(dir_, now_);
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_EQ(listing->skipped, 3u);
  std::vector<std::string> ids;
  for (const auto& s : listing->subagents) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"done", "work", "quiet", "bare"}));
  EXPECT_EQ(listing->subagents[0].state, SubagentState::Finished);
  EXPECT_EQ(listing->subagents[1].state, SubagentState::Working);
  EXPECT_EQ(listing->subagents[1].model, "opus");
  EXPECT_EQ(listing->subagents[1].kind, "Explore");
  EXPECT_EQ(listing->subagents[2].state, SubagentState::NoSignal);
  EXPECT_EQ(listing->subagents[3].state, SubagentState::NoSignal);
  EXPECT_FALSE(listing->subagents[3].modified);
}

TEST_F(Subagents, EqualTimesGoByIdAndAFileInPlaceOfTheFolderFails) {
  // Written as b then a, so that a coming first must be due to the id and not to the order of
  // creation.
  agent("b", R"({"agentType":"x","description":"y"})", 30s);
  agent("a", R"({"agentType":"x","description":"y"})", 30s);
  set_mtime(dir_ / "agent-a.jsonl", now_ - 30s);
  set_mtime(dir_ / "agent-b.jsonl", now_ - 30s);
  auto listing = sub::list_dir_at(dir_, now_);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->subagents.size(), 2u);
  EXPECT_EQ(listing->subagents[0].id, "a");
  const fs::path file = root_ / "plain";
  write(file, "x");
  // A path that exists but is not a folder is an Io error, in contrast to a missing folder, which
  // gives an empty listing.
  auto failed = sub::list_dir_at(file, now_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, MetricsErrorKind::Io);
}

// One transcript line for an assistant's tool call. The id is what a later tool_result names to
// mark this call as answered.
std::string tool_use(const std::string& id, const std::string& name, const std::string& description) {
  json input = json::object();
  input["description"] = description;
  return json{{"type", "assistant"},
              {"message", {{"content", json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}})}}}}
             .dump() +
         "\n";
}
std::string tool_result(const std::string& id) {
  return json{{"type", "user"}, {"message", {{"content", json::array({{{"type", "tool_result"}, {"tool_use_id", id}}})}}}}.dump() +
         "\n";
}

// At 300 seconds all three agents would be past the two-minute mark or so, yet "waiting" still
// counts as working because its call c1 has no result. "answered" has the result for c1 and falls
// back to no signal. "old" also has an open call, but at 660 seconds it gets neither the working
// state nor a last tool.
TEST_F(Subagents, ReportsWhatRecentSubagentsAreDoing) {
  agent("waiting", R"({"agentType":"x","description":"waits"})", 300s, tool_use("c1", "Read", "Read the file") );
  agent("answered", R"({"agentType":"x","description":"answered"})", 300s,
        tool_use("c1", "Grep", "   ") + tool_result("c1"));
  agent("old", R"({"agentType":"x","description":"old"})", 660s, tool_use("c9", "Bash", "Run it"));
  auto listing = sub::list_claude_report(projects_, cwd_, "sid", now_);
  ASSERT_TRUE(listing) << listing.error().text();
  ASSERT_EQ(listing->subagents.size(), 3u);
  // Gives back a copy of the entry with this id. The id must be in the listing, since the result
  // of find_if is dereferenced without comparing it to end().
  const auto& by = [&](const std::string& id) {
    return *std::find_if(listing->subagents.begin(), listing->subagents.end(), [&](const auto& s) { return s.id == id; });
  };
  EXPECT_EQ(by("waiting").state, SubagentState::Working);
  EXPECT_EQ(by("waiting").last_tool, "Read the file");
  EXPECT_EQ(by("answered").state, SubagentState::NoSignal);
  EXPECT_EQ(by("answered").last_tool, "Grep");  // a blank description gives the tool's name
  EXPECT_EQ(by("old").state, SubagentState::NoSignal);
  EXPECT_FALSE(by("old").last_tool);
}

// The window is open at its far end: with 3600s, a transcript aged 3599 seconds is in and one aged
// exactly 3600 is out. Each result pairs the transcript's path with the description from its meta
// file.
TEST_F(Subagents, RecentTranscriptsWithinTheWindow) {
  agent("in", R"({"agentType":"x","description":"inside"})", 3599s);
  agent("out", R"({"agentType":"x","description":"outside"})", 3600s);
  auto recent = sub::recent_transcripts(projects_, cwd_, "sid", now_, 3600s);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 1u);
  EXPECT_EQ((*recent)[0].first, dir_ / "agent-in.jsonl");
  EXPECT_EQ((*recent)[0].second, "inside");
}

// The first line carries the child's own id and, deep inside "source", the id of the thread that
// spawned it. The second line is an unrelated record, so a reader must cope with more than the one
// line.
std::string child_meta(const std::string& id, const std::string& parent) {
  return json{{"type", "session_meta"},
              {"payload",
               {{"id", id},
                {"source", {{"subagent", {{"thread_spawn", {{"parent_thread_id", parent}, {"agent_role", "worker"}, {"agent_nickname", "Ada"}}}}}}}}}}
             .dump() +
         "\n{\"more\":1}\n";
}
// A record of this sort belongs in the parent's rollout, not the child's; agent_thread_id ties it
// to the child.
std::string activity(const std::string& child, const std::string& kind, const std::string& model) {
  return json{{"type", "event_msg"},
              {"payload", {{"item", {{"type", "SubAgentActivity"}, {"agent_thread_id", child}, {"kind", kind}, {"model", model}}}}}}
             .dump() +
         "\n";
}

TEST_F(Subagents, CodexChildrenOfAParentThread) {
  const fs::path sessions = root_ / "sessions";
  write(sessions / "2025" / "rollout-a-child1.jsonl", child_meta("child1", "parent"));
  write(sessions / "2025" / "01" / "rollout-b-child2.jsonl", child_meta("child2", "parent"));
  // child1 keeps the time of its writing, so child2, set back ten minutes, sorts after it.
  set_mtime(sessions / "2025" / "01" / "rollout-b-child2.jsonl", now_ - 600s);
  write(sessions / "rollout-c-other.jsonl", child_meta("child3", "someone-else"));
  // Mentions the parent only in another field: passed over without counting.
  write(sessions / "rollout-d.jsonl", json{{"type", "session_meta"}, {"payload", {{"id", "x"}, {"note", "parent"}}}}.dump() + "\n");
  write(sessions / "rollout-e.jsonl", "not json but parent\n");  // counts
  // Names the right parent, but the file name lacks the "rollout-" start, so child4 is not listed.
  write(sessions / "notarollout.jsonl", child_meta("child4", "parent"));
  const fs::path parent = sessions / "rollout-p-parent.jsonl";
  // The last record of a child decides: child1 goes from completed with gpt-5 to running with
  // gpt-5.1. The closing garbage line holds the marker word but is no JSON; it neither fails the
  // listing nor adds to the skipped count, which stays at 1 for rollout-e.
  write(parent, activity("child1", "completed", "gpt-5") + activity("child1", "running", "gpt-5.1") + activity("child2", "completed", "o3") +
                    "garbage SubAgentActivity\n");
  auto listing = sub::list_codex_report(sessions, "parent", parent, now_);
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_EQ(listing->skipped, 1u);
  ASSERT_EQ(listing->subagents.size(), 2u);
  EXPECT_EQ(listing->subagents[0].id, "child1");
  EXPECT_EQ(listing->subagents[0].state, SubagentState::Working);  // its last record is not "completed"
  EXPECT_EQ(listing->subagents[0].model, "gpt-5.1");
  EXPECT_EQ(listing->subagents[0].kind, "worker");
  EXPECT_EQ(listing->subagents[0].description, "Ada");
  EXPECT_EQ(listing->subagents[1].state, SubagentState::Finished);
  // A parent rollout that is named but absent is an error, whereas an absent sessions folder with
  // no parent file, as below, is an empty listing.
  auto missing = sub::list_codex_report(sessions, "parent", sessions / "nope.jsonl", now_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, MetricsErrorKind::NotFound);
  auto none = sub::list_codex_report(root_ / "absent", "parent", std::nullopt, now_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->subagents.empty());
}

}  // namespace
