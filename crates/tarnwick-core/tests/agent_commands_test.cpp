// The shell commands an agent ran: Claude Code's Bash calls paired with
// their results, background task output files read from their end, Codex's
// completed command items, and the listings built from real files in a
// temporary projects folder.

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

#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/metrics/commands.hpp>

namespace {

namespace fs = std::filesystem;
namespace cmds = tarnwick_core::metrics::commands;
using cmds::StatusKind;
using nlohmann::json;
using tarnwick_core::metrics::MetricsErrorKind;

// Missing parent folders are made first, so a test can name a deep path straight away. The stream
// is a temporary, closed at the end of the statement, so the bytes are on file before the code
// under test opens it.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Sets both the access and the modification time, which lets a test age an output file without
// waiting. The ASSERT inside returns from this helper only; the calling test carries on, marked as
// failed.
void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // A timespec wants whole seconds and the rest in nanoseconds: 1500000000 ns becomes {1,
  // 500000000}.
  const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Builds one transcript line holding a single Bash call. The extra input is merged last, so it can
// add fields such as run_in_background or replace the command. An empty stamp leaves the timestamp
// field out altogether instead of writing an empty one.
std::string call(const std::string& id, const std::string& command, const std::string& stamp, json input_extra = json::object()) {
  json input = {{"command", command}};
  input.update(input_extra);
  json line = {{"type", "assistant"},
               {"message", {{"content", json::array({{{"type", "tool_use"}, {"name", "Bash"}, {"id", id}, {"input", input}}})}}}};
  if (!stamp.empty()) line["timestamp"] = stamp;
  return line.dump() + "\n";
}

// Builds the line that answers a call, matched to it by tool_use_id. A null result_value leaves
// toolUseResult out, so the parser has nothing but the item's own content and is_error to go by.
std::string result(const std::string& id, json result_value, json item_extra = json::object()) {
  json item = {{"type", "tool_result"}, {"tool_use_id", id}};
  item.update(item_extra);
  json line = {{"type", "user"}, {"message", {{"content", json::array({item})}}}};
  if (!result_value.is_null()) line["toolUseResult"] = result_value;
  return line.dump() + "\n";
}

TEST(ClaudeEntries, EmptyAndBrokenTranscripts) {
  auto [none, skipped] = cmds::parse_claude_entries("", false);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(skipped, 0u);
  // A line that does not parse yields no entry but is counted, so the caller can tell how much was
  // passed over.
  auto [bad, count] = cmds::parse_claude_entries("not json\n", false);
  EXPECT_TRUE(bad.empty());
  EXPECT_EQ(count, 1u);
  // Nesting too deep to handle counts as a line that is not JSON.
  auto [deep, deep_count] = cmds::parse_claude_entries(std::string(100000, '[') + "\n", false);
  EXPECT_TRUE(deep.empty());
  EXPECT_EQ(deep_count, 1u);
}

// One transcript covers the pairing rules. The calls a to f each give one entry, in the order of
// the calls, and the results then fill in output, status and task id by id. Results with no
// earlier call are dropped without being counted as skipped, since their lines are valid.
TEST(ClaudeEntries, CallsPairedWithTheirResults) {
  std::string t;
  t += result("early", json{{"stdout", "x"}});  // before its call: nothing
  t += call("a", "make", "2025-01-01T00:00:00Z", {{"description", "Build"}});
  t += call("a", "other", "2025-01-01T00:00:09Z");  // same id: the first stays
  t += call("b", "ls", "2025-01-01T00:00:01Z");
  t += call("c", "sleep 100", "2025-01-01T00:00:02Z", {{"run_in_background", true}});
  t += call("d", "false", "");
  t += call("e", "yes", "");
  t += call("f", "both", "");
  // With both streams present, the output is stdout, a newline, then stderr: "out\nerr".
  t += result("a", json{{"stdout", "out"}, {"stderr", "err"}});
  // An empty stdout adds no separator, so the output is "only err" without a leading newline.
  t += result("b", json{{"stdout", ""}, {"stderr", "only err"}});
  // A backgroundTaskId means the command was only started: the entry stays Running and keeps the
  // id, by which its output file is found later.
  t += result("c", json{{"backgroundTaskId", "t1"}, {"stdout", ""}});
  // Without toolUseResult the text parts of the content are joined by newlines, giving "one\ntwo",
  // and is_error makes the status Failed.
  t += result("d", json(nullptr),
              {{"is_error", true}, {"content", json::array({{{"type", "text"}, {"text", "one"}}, {{"type", "text"}, {"text", "two"}}})}});
  // The interruption outranks the background task: the entry ends as Interrupted and its task id
  // is left empty, so no output file would be looked up for it.
  t += result("e", json{{"interrupted", true}, {"backgroundTaskId", "t2"}});
  // A result that carries nothing still ends the call: Done with empty output, not Running.
  t += result("f", json(nullptr));
  t += result("zzz", json{{"stdout", "unknown id"}});
  auto [entries, skipped] = cmds::parse_claude_entries(t, false);
  EXPECT_EQ(skipped, 0u);
  // Six entries for nine result and call ids in play: the repeated "a" adds none, and neither do
  // "early" and "zzz".
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].command.command, "make");
  EXPECT_EQ(entries[0].command.description, "Build");
  EXPECT_EQ(entries[0].timestamp, "2025-01-01T00:00:00Z");
  EXPECT_EQ(entries[0].command.output, "out\nerr");
  EXPECT_EQ(entries[0].command.status.kind, StatusKind::Done);
  EXPECT_EQ(entries[1].command.output, "only err");
  EXPECT_TRUE(entries[2].command.background);
  EXPECT_EQ(entries[2].task_id, "t1");
  EXPECT_EQ(entries[2].command.status.kind, StatusKind::Running);
  EXPECT_EQ(entries[3].command.status.kind, StatusKind::Failed);
  EXPECT_EQ(entries[3].command.output, "one\ntwo");
  EXPECT_EQ(entries[4].command.status.kind, StatusKind::Interrupted);
  EXPECT_FALSE(entries[4].task_id);
  EXPECT_EQ(entries[5].command.status.kind, StatusKind::Done);
  EXPECT_EQ(entries[5].command.output, "");
}

TEST(ClaudeEntries, SideChainsOnlyWhenAsked) {
  json line = json::parse(call("s", "pwd", ""));
  // The flag sits on the line itself, beside type and message, so it is added to a finished call
  // line.
  line["isSidechain"] = true;
  const std::string t = line.dump() + "\n";
  EXPECT_TRUE(cmds::parse_claude_entries(t, false).first.empty());
  EXPECT_EQ(cmds::parse_claude_entries(t, true).first.size(), 1u);
}

// cap keeps at most OUTPUT_LIMIT bytes, counted from the end, and tells whether it dropped
// anything.
TEST(CommandOutput, CapKeepsTheEndOnACharacterBoundary) {
  // Exactly at the limit nothing is cut, so truncated must stay false.
  const std::string exact(cmds::OUTPUT_LIMIT, 'a');
  EXPECT_EQ(cmds::cap(exact), (cmds::Tail{exact, false}));
  // One byte over: the leading "b" goes and the rest is exactly the limit.
  const std::string longer = "b" + exact;
  EXPECT_EQ(cmds::cap(longer), (cmds::Tail{exact, true}));
  // The start falls inside "é" (two bytes): it moves past it.
  const std::string accented = "xé" + std::string(cmds::OUTPUT_LIMIT - 1, 'c');
  // The text is 1 + 2 + (OUTPUT_LIMIT - 1) bytes, two over the limit, so the cut lands at offset
  // 2, the second byte of "é". Skipping that byte leaves OUTPUT_LIMIT - 1 bytes, one less than the
  // limit allows.
  const cmds::Tail kept = cmds::cap(accented);
  EXPECT_TRUE(kept.truncated);
  EXPECT_EQ(kept.text, std::string(cmds::OUTPUT_LIMIT - 1, 'c'));
}

TEST(CommandOutput, TaskOutputEndMarks) {
  struct Case {
    std::string text;
    // Set when the text was read from the middle of a file, so that its first line may be only the
    // end of a line.
    bool drop_first;
    std::string output;
    cmds::CommandStatus status;
  };
  // A mark counts only as the last line, trailing newlines aside, and is then removed together
  // with the newline before it. The code needs at least one digit, may have a sign and must fit in
  // 32 signed bits: 2147483648 is one too large, -2147483648 just fits. Any other spelling leaves
  // the text untouched and the task Running. Dropping the first line needs a newline to cut at;
  // without one the whole text stays.
  const std::vector<Case> cases = {
      {"built\n[exited with code 2]\n\n", false, "built", {StatusKind::Exited, 2}},
      {"[exited with code 0]", false, "", {StatusKind::Exited, 0}},
      {"x\n[exited with code -1]", false, "x", {StatusKind::Exited, -1}},
      {"x\n[exited with code +3]", false, "x", {StatusKind::Exited, 3}},
      {"[killed]", false, "", {StatusKind::Interrupted}},
      {"x\n[exited with code ]\n", false, "x\n[exited with code ]\n", {StatusKind::Running}},
      {"x\n[exited with code -]", false, "x\n[exited with code -]", {StatusKind::Running}},
      {"x\n[exited with code 2147483648]", false, "x\n[exited with code 2147483648]", {StatusKind::Running}},
      {"x\n[exited with code -2147483648]", false, "x", {StatusKind::Exited, -2147483647 - 1}},
      {"x\n[exited with code 1 ]", false, "x\n[exited with code 1 ]", {StatusKind::Running}},
      {"cut line\nfull line\n", true, "full line\n", {StatusKind::Running}},
      {"no newline at all", true, "no newline at all", {StatusKind::Running}},
  };
  for (const Case& c : cases) {
    const auto [output, status] = cmds::parse_task_output(c.text, c.drop_first);
    // The row's text is printed on failure, because the loop would otherwise not show which case
    // broke.
    EXPECT_EQ(output, c.output) << c.text;
    EXPECT_EQ(status, c.status) << c.text;
  }
}

// Gives each test a new folder of its own and removes it afterwards, also when the test fails.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the XXXXXX in place, so the pattern has to be a mutable
    // string, and root_ is taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "tw-cmds-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The overload with an error code does not throw on a failed removal, so cleanup cannot turn a
    // passing test into a failing one.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

using ReadTail = TempDir;

TEST_F(ReadTail, ReadsTheEndWithinTheLimit) {
  const fs::path file = root_ / "f";
  write(file, "abcdef");
  EXPECT_EQ(cmds::read_tail(file, 6).value(), (cmds::Tail{"abcdef", false}));
  // Six bytes with a limit of 4: reading starts at offset 2 and the result is marked as truncated.
  EXPECT_EQ(cmds::read_tail(file, 4).value(), (cmds::Tail{"cdef", true}));
  // One byte longer than the limit, the cut lands inside "é": its second byte is dropped.
  write(file, "é" + std::string(4, 'z'));
  EXPECT_EQ(cmds::read_tail(file, 5).value(), (cmds::Tail{"zzzz", true}));
  // The byte 0xFF cannot occur in UTF-8. It comes back as U+FFFD, the three bytes EF BF BD, so the
  // text is valid UTF-8 and can go into JSON.
  write(file, std::string("ok\xff") + "\n");
  EXPECT_EQ(cmds::read_tail(file, 100).value().text, "ok\xEF\xBF\xBD\n");
  EXPECT_EQ(cmds::read_tail(root_ / "missing", 10).error(), std::errc::no_such_file_or_directory);
  // A folder can be opened on Linux but not read like a file, and this has to come back as an
  // error and not as empty text.
  EXPECT_FALSE(cmds::read_tail(root_, 10));
}

TEST(CodexCommands, ItemsAndTheirShapes) {
  // Wraps an item's fields in the event line that announces a completed item, so each case below
  // varies the item alone.
  const auto item = [](json fields) {
    json line = {{"type", "event_msg"}, {"payload", {{"type", "item_completed"}, {"item", fields}}}};
    return line.dump() + "\n";
  };
  json base = {{"type", "CommandExecution"}, {"id", "i1"}, {"exit_code", 0}, {"aggregated_output", "hi"}};
  std::string text;
  json lc = base;
  // For a shell wrapper such as bash -lc only the script is shown, "echo hi".
  lc["command"] = {"bash", "-lc", "echo hi"};
  text += item(lc);
  json two = base;
  two["id"] = "i2";
  // Any other argument list here is joined with spaces, giving "git status".
  two["command"] = {"git", "status"};
  // A non-zero code is still Exited with its number; Failed is not used for it.
  two["exit_code"] = 1;
  text += item(two);
  json fraction = base;
  fraction["command"] = {"x"};
  // An exit code must be a whole number. The item is skipped and not rounded to 1 or 2.
  fraction["exit_code"] = 1.5;
  text += item(fraction);
  json no_id = base;
  no_id.erase("id");
  no_id["command"] = {"x"};
  text += item(no_id);
  text += "{broken\n";
  // A well-formed event of another type is simply not a command, so it adds nothing to the skipped
  // count.
  text += json{{"type", "event_msg"}, {"payload", {{"type", "other"}}}}.dump() + "\n";
  auto [commands, skipped] = cmds::parse_codex(text);
  // The three are the fractional exit code, the item without an id and the broken line.
  EXPECT_EQ(skipped, 3u);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].command, "echo hi");
  EXPECT_EQ(commands[0].output, "hi");
  EXPECT_EQ(commands[0].status, (cmds::CommandStatus{StatusKind::Exited, 0}));
  EXPECT_EQ(commands[1].command, "git status");
  EXPECT_EQ(commands[1].status, (cmds::CommandStatus{StatusKind::Exited, 1}));
  // 4294967296 is 2^32. Cut down to 32 bits it would turn into 0 and look like success, so the
  // item is refused.
  EXPECT_FALSE(cmds::codex_command(json{{"id", "x"}, {"command", {"a"}}, {"exit_code", 4294967296}}));
}

using CodexListing = TempDir;

TEST_F(CodexListing, TheLastFiftyNewestFirst) {
  std::string text;
  for (int i = 0; i < 120; ++i) {
    json line = {{"type", "event_msg"},
                 {"payload",
                  {{"type", "item_completed"},
                   {"item", {{"type", "CommandExecution"}, {"id", std::to_string(i)}, {"exit_code", 0}, {"command", {"echo", std::to_string(i)}}}}}}};
    text += line.dump() + "\n";
  }
  // The transcript is found by the session id at the end of its name, in dated folders below the
  // root, so the test gives list_codex only the root and "abc".
  write(root_ / "2025" / "01" / "rollout-2025-01-01-abc.jsonl", text);
  auto listing = cmds::list_codex(root_, "abc");
  ASSERT_TRUE(listing) << listing.error().text();
  ASSERT_EQ(listing->commands.size(), 50u);
  EXPECT_EQ(listing->commands.front().command, "echo 119");
  // Of the items 0 to 119 the last fifty are 70 to 119, listed in reverse.
  EXPECT_EQ(listing->commands.back().command, "echo 70");
  EXPECT_EQ(cmds::list_codex(root_, "other").error().kind, MetricsErrorKind::NotFound);
}

// A Claude Code projects folder, a tasks folder and a session transcript.
class ClaudeListing : public TempDir {
 protected:
  void SetUp() override {
    // The base must run first, since the paths below are built on root_. Only the working folder
    // is created here; the projects and tasks folders appear when a test writes into them, which
    // lets a test start with no transcript at all.
    TempDir::SetUp();
    cwd_ = root_ / "work";
    fs::create_directories(cwd_);
    projects_ = root_ / "projects";
    tasks_ = root_ / "tasks";
  }
  // The path comes from the program's own function, so the tests write exactly where the listing
  // looks. The same holds for the folder name in task_file.
  fs::path transcript() const { return tarnwick_core::metrics::claude::transcript_path_in(projects_, cwd_, "sid"); }
  fs::path task_file(const std::string& id) const {
    return tasks_ / tarnwick_core::metrics::claude::cwd_folder(cwd_) / "sid" / "tasks" / (id + ".output");
  }
  fs::path subagent_dir() const { return transcript().parent_path() / "sid" / "subagents"; }
  fs::path cwd_, projects_, tasks_;
};

TEST_F(ClaudeListing, BackgroundTasksAndTheirLiveness) {
  // A single moment serves both for the file times and for the listing, so the ages are exactly 60
  // and 700 seconds however slowly the test runs.
  const auto now = std::chrono::system_clock::now();
  std::string t;
  t += call("old", "echo old", "2025-01-01T00:00:00Z");
  t += result("old", json{{"stdout", "old"}});
  t += call("fresh", "npm run dev", "2025-01-01T00:00:01Z");
  t += result("fresh", json{{"backgroundTaskId", "fresh"}});
  t += call("stale", "watch", "2025-01-01T00:00:02Z");
  t += result("stale", json{{"backgroundTaskId", "stale"}});
  t += call("ended", "build", "2025-01-01T00:00:03Z");
  t += result("ended", json{{"backgroundTaskId", "ended"}});
  t += call("gone", "serve", "2025-01-01T00:00:04Z");
  // No output file is written for this task, so it ends as NoOutput.
  t += result("gone", json{{"backgroundTaskId", "gone"}});
  t += call("sneaky", "x", "2025-01-01T00:00:05Z");
  // A task id that is a relative path and not a plain name is treated like one without output; the
  // command itself is still listed.
  t += result("sneaky", json{{"backgroundTaskId", "../../escape"}});
  // With neither a result nor a timestamp there is no age to judge by, so the call counts as live.
  // A call without a result but with an old stamp does not, as the subagent test shows.
  t += call("nostamp", "pwd", "");
  write(transcript(), t);
  write(task_file("fresh"), "listening\n");
  // The time is set after writing, because writing would bring it back to the present.
  set_mtime(task_file("fresh"), now - std::chrono::seconds(60));
  write(task_file("stale"), "waiting\n");
  set_mtime(task_file("stale"), now - std::chrono::seconds(700));
  // This file is as recent as can be, but its end mark settles the matter: the task is Exited and
  // sorts with the finished ones.
  write(task_file("ended"), "done\n[exited with code 0]\n");
  auto listing = cmds::list_claude(projects_, tasks_, cwd_, "sid", now);
  ASSERT_TRUE(listing) << listing.error().text();
  std::vector<std::string> order;
  for (const auto& c : listing->commands) order.push_back(c.id);
  // The live background task and the call without a result lead; the rest newest first, no timestamp last.
  EXPECT_EQ(order, (std::vector<std::string>{"fresh", "nostamp", "sneaky", "gone", "ended", "stale", "old"}));
  // The id must be in the listing, as the search result is dereferenced without a check.
  const auto& by = [&](const std::string& id) {
    return *std::find_if(listing->commands.begin(), listing->commands.end(), [&](const auto& c) { return c.id == id; });
  };
  EXPECT_EQ(by("fresh").status.kind, StatusKind::Running);
  EXPECT_EQ(by("fresh").output, "listening\n");
  // Age changes only the place in the list. After 700 seconds of silence the task no longer leads,
  // yet without an end mark its status remains Running.
  EXPECT_EQ(by("stale").status.kind, StatusKind::Running);
  EXPECT_EQ(by("ended").status, (cmds::CommandStatus{StatusKind::Exited, 0}));
  EXPECT_EQ(by("ended").output, "done");
  EXPECT_EQ(by("gone").status.kind, StatusKind::NoOutput);
  EXPECT_EQ(by("sneaky").status.kind, StatusKind::NoOutput);
}

TEST_F(ClaudeListing, LongOutputFilesAreReadFromTheirEnd) {
  std::string t = call("big", "cat log", "2025-01-01T00:00:00Z") + result("big", json{{"backgroundTaskId", "big"}});
  write(transcript(), t);
  // The file is read from within the run of x, so that piece is dropped as a cut line. Removing
  // the mark as well leaves just "last line".
  write(task_file("big"), std::string(100000, 'x') + "\nlast line\n[exited with code 1]\n");
  auto listing = cmds::list_claude(projects_, tasks_, cwd_, "sid", std::chrono::system_clock::now());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->commands.size(), 1u);
  EXPECT_TRUE(listing->commands[0].truncated);
  EXPECT_EQ(listing->commands[0].output, "last line");
  EXPECT_EQ(listing->commands[0].status, (cmds::CommandStatus{StatusKind::Exited, 1}));
}

// A task file that is absent gives NoOutput, but a folder in its place is a read error, which
// fails the whole listing and names the path.
TEST_F(ClaudeListing, AnUnreadableOutputFileFailsTheList) {
  write(transcript(), call("t", "x", "") + result("t", json{{"backgroundTaskId", "t"}}));
  fs::create_directories(task_file("t"));  // a folder where the file should be
  auto listing = cmds::list_claude(projects_, tasks_, cwd_, "sid", std::chrono::system_clock::now());
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().kind, MetricsErrorKind::Io);
  EXPECT_EQ(listing.error().path, task_file("t"));
}

TEST_F(ClaudeListing, SubagentCommandsAndUnreadableSubagents) {
  const auto now = std::chrono::system_clock::now();
  write(transcript(), call("own", "ls", "2025-01-01T00:00:00Z") + "broken\n");
  // The description in this file, not the agentType, becomes the label on the subagent's commands.
  write(subagent_dir() / "agent-a1.meta.json", R"({"agentType":"Explore","description":"Scout the tree"})");
  write(subagent_dir() / "agent-a1.jsonl", call("sub", "grep -r x", "2025-01-01T00:00:05Z"));
  write(subagent_dir() / "agent-a2.meta.json", R"({"agentType":"Plan","description":"Unreadable"})");
  fs::create_directories(subagent_dir() / "agent-a2.jsonl");  // listed as recent, cannot be read
  auto listing = cmds::list_claude(projects_, tasks_, cwd_, "sid", now);
  // An unreadable subagent transcript only adds to the skipped count; the other commands are still
  // listed.
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_EQ(listing->skipped, 2u);  // the broken line and the unreadable transcript
  ASSERT_EQ(listing->commands.size(), 2u);
  EXPECT_EQ(listing->commands[0].id, "sub");  // newest first; neither is live, their stamps being old
  EXPECT_EQ(listing->commands[0].subagent, "Scout the tree");
  EXPECT_EQ(listing->commands[1].id, "own");
  EXPECT_FALSE(listing->commands[1].subagent);
}

TEST_F(ClaudeListing, AMissingTranscriptIsNotFound) {
  auto listing = cmds::list_claude(projects_, tasks_, cwd_, "sid", std::chrono::system_clock::now());
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().kind, MetricsErrorKind::NotFound);
}

}  // namespace

// "/tmp" is shared: the tasks' output is read only below a folder of this
// user that nobody else may write to, and only from the user's own regular
// files; anything else is as good as no output.
TEST_F(ClaudeListing, TaskOutputIsReadOnlyBelowAPrivateRootFromOwnFiles) {
  std::string t = call("a", "serve", "2025-01-01T00:00:00Z") + result("a", json{{"backgroundTaskId", "a"}});
  write(transcript(), t);
  write(task_file("a"), "hello\n[exited with code 0]\n");
  // Lists with the given tasks root and returns the status of the only command. Running is the
  // fallback for a failed listing because no check below expects it, so such a failure cannot pass
  // for a right answer.
  const auto status_of_a = [&](const fs::path& root) {
    auto listing = cmds::list_claude(projects_, root, cwd_, "sid", std::chrono::system_clock::now());
    EXPECT_TRUE(listing) << listing.error().text();
    return listing && listing->commands.size() == 1 ? listing->commands[0].status.kind : StatusKind::Running;
  };
  // Set outright, since the mode the folder was created with depends on the umask.
  fs::permissions(tasks_, fs::perms::owner_all);
  // The test stops here if the plain case fails; otherwise each NoOutput below could have some
  // unrelated cause.
  ASSERT_EQ(status_of_a(tasks_), StatusKind::Exited);
  EXPECT_TRUE(cmds::private_folder(tasks_));

  fs::permissions(tasks_, fs::perms::owner_all | fs::perms::others_write);  // another user could plant files
  EXPECT_FALSE(cmds::private_folder(tasks_));
  EXPECT_EQ(status_of_a(tasks_), StatusKind::NoOutput);
  fs::permissions(tasks_, fs::perms::owner_all | fs::perms::group_write);
  EXPECT_EQ(status_of_a(tasks_), StatusKind::NoOutput);
  // Back to private, so that the next refusals can come only from the links and the file type.
  fs::permissions(tasks_, fs::perms::owner_all);

  const fs::path linked_root = root_ / "linked-tasks";  // the root itself a link
  fs::create_directory_symlink(tasks_, linked_root);
  // The link's target passed this same check above, so the refusal is due to the link itself.
  EXPECT_FALSE(cmds::private_folder(linked_root));
  EXPECT_EQ(status_of_a(linked_root), StatusKind::NoOutput);

  // The target belongs to the same user and ends in a valid mark, so following the link would give
  // Exited.
  write(root_ / "elsewhere", "secret\n[exited with code 0]\n");  // the output a link to another file
  fs::remove(task_file("a"));
  fs::create_symlink(root_ / "elsewhere", task_file("a"));
  EXPECT_EQ(status_of_a(tasks_), StatusKind::NoOutput);
  fs::remove(task_file("a"));
  ::mkfifo(task_file("a").c_str(), 0600);  // not a regular file: never waited on
  // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
  // here, so a plain open would hang the test.
  EXPECT_EQ(status_of_a(tasks_), StatusKind::NoOutput);
}
