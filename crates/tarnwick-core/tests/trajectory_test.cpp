// The trajectory readers over transcripts as Claude Code and Codex write
// them: summaries, results and durations, repeated records, sub-agent
// folders, Codex outputs and their failure marks.

#include <gtest/gtest.h>

#include <tarnwick_core/trajectory/claude.hpp>
#include <tarnwick_core/trajectory/codex.hpp>
#include <tarnwick_core/trajectory/trajectory.hpp>
#include "session_fixture.hpp"

namespace {

using namespace tarnwick_core;
using namespace tarnwick_core::trajectory;
using session_test::TempDir;
using session_test::write_file;

// Builds one JSONL record, newline included. The content goes unescaped between the array
// brackets, so several use() objects joined with commas become several tool calls of one message,
// all sharing one timestamp.
std::string assistant(const std::string& time, const std::string& content) {
  return R"({"parentUuid":null,"isSidechain":false,"message":{"role":"assistant","content":[)" + content +
         R"(]},"type":"assistant","uuid":"u","timestamp":")" + time + "\"}\n";
}
// The input is pasted in as raw JSON, not quoted, so the caller must pass a valid JSON value. That
// also lets a test pass something that is not an object, such as a bare string.
std::string use(const std::string& id, const std::string& name, const std::string& input) {
  return R"({"type":"tool_use","id":")" + id + R"(","name":")" + name + R"(","input":)" + input + "}";
}
// An empty time leaves out the timestamp key altogether rather than writing an empty one. The
// error text is pasted raw, so false gives a JSON boolean while a quoted "true" gives a JSON
// string.
std::string user_result(const std::string& time, const std::string& id, const std::string& error = "false") {
  std::string stamp = time.empty() ? "" : R"(,"timestamp":")" + time + "\"";
  return R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":")" + id +
         R"(","type":"tool_result","content":"done","is_error":)" + error + "}]}" + stamp + "}\n";
}

TEST(OneLine, JoinsWordsAndCutsPast120Characters) {
  EXPECT_EQ(one_line("  run \t the\n\n  tests  "), "run the tests");
  // 120 characters is the longest text left whole. One more and the result is 119 characters plus
  // the ellipsis, which is 120 again.
  const std::string exact(120, 'x');
  EXPECT_EQ(one_line(exact), exact);
  const std::string longer = std::string(120, 'y') + "z";
  EXPECT_EQ(one_line(longer), std::string(119, 'y') + "\u2026");
  // Characters, not bytes: 121 two-byte letters keep 119 of them.
  std::string accents;
  // These 121 letters take 242 bytes, so a limit counted in bytes would cut far too early and
  // could split a letter.
  for (int i = 0; i < 121; ++i) accents += "é";
  std::string kept;
  for (int i = 0; i < 119; ++i) kept += "é";
  EXPECT_EQ(one_line(accents), kept + "\u2026");
  EXPECT_EQ(one_line("a\u00a0\u3000b"), "a b");  // Unicode spaces count as spaces
}

TEST(ClaudeTrajectory, SummaryComesFromTheBestNonBlankString) {
  // The cases fix the order of choice. Numbers and blank strings are passed over, and file_path
  // wins over prompt although prompt stands first in the object. With no key of special rank, the
  // first non-blank string is taken. Input that is not an object, or holds no string, gives an
  // empty summary.
  struct Case {
    const char* input;
    const char* summary;
  } cases[] = {
      {R"({"timeout":5,"command":"ls -la"})", "ls -la"},
      {R"({"first":"   ","second":"word"})", "word"},
      {R"("a string")", ""},
      {R"({"prompt":"later","file_path":"/src/a.cpp"})", "/src/a.cpp"},
      {R"({"description":"  ","command":"make  -j4\nall"})", "make -j4 all"},
      {R"({"n":1})", ""},
  };
  for (const Case& c : cases) {
    auto steps = claude::parse_with_ids(assistant("2025-06-01T10:00:00.000Z", use("t1", "Bash", c.input)));
    // An ASSERT, not an EXPECT, because steps[0] below would read past the end of an empty list.
    ASSERT_EQ(steps.size(), 1u) << c.input;
    EXPECT_EQ(steps[0].second.summary, c.summary) << c.input;
    EXPECT_EQ(steps[0].second.tool, "Bash");
    EXPECT_EQ(steps[0].first, std::optional<std::string>("t1"));
  }
}

TEST(ClaudeTrajectory, ResultsSetStatusAndDuration) {
  // Three calls in one record, so every duration below is measured from the same start,
  // 10:00:00.000.
  const std::string call = assistant("2025-06-01T10:00:00.000Z", use("a", "Read", R"({"file_path":"x"})") + "," +
                                                                    use("b", "Bash", R"({"command":"false"})") + "," +
                                                                    use("c", "Edit", R"({"file_path":"y"})"));
  // Results are matched to their calls by id. The third one carries its error mark as a JSON
  // string instead of a boolean.
  const std::string text = call + user_result("2025-06-01T10:00:01.500Z", "a") +
                           user_result("2025-06-01T10:00:02.250Z", "b", "true") +
                           user_result("2025-06-01T10:00:03Z", "c", R"("true")");
  auto steps = claude::parse_with_ids(text);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].second.status, Status::Ok);
  // 10:00:01.500 less 10:00:00.000 is 1500 ms; the next call ends at 10:00:02.250 and so gets
  // 2250.
  EXPECT_EQ(steps[0].second.duration_ms, std::optional<std::uint64_t>(1500));
  EXPECT_EQ(steps[1].second.status, Status::Failed);
  EXPECT_EQ(steps[1].second.duration_ms, std::optional<std::uint64_t>(2250));
  EXPECT_EQ(steps[2].second.status, Status::Ok);  // "is_error" as a string is no error

  // No result yet: running, no duration. A result without time clears an
  // earlier duration; one before the call leaves none.
  auto running = claude::parse_with_ids(call);
  EXPECT_EQ(running[0].second.status, Status::Running);
  EXPECT_FALSE(running[0].second.duration_ms);
  // The first result alone would give 1000 ms. The second, for the same id, replaces it and has no
  // time to measure with.
  auto cleared = claude::parse_with_ids(call + user_result("2025-06-01T10:00:01Z", "a") + user_result("", "a"));
  EXPECT_EQ(cleared[0].second.status, Status::Ok);
  EXPECT_FALSE(cleared[0].second.duration_ms);
  // The result is stamped one second before the call. The duration is unsigned, so a negative span
  // has no value to be stored as and must stay empty.
  auto early = claude::parse_with_ids(call + user_result("2025-06-01T09:59:59Z", "a"));
  EXPECT_FALSE(early[0].second.duration_ms);
}

TEST(ClaudeTrajectory, RepeatedCallsUnreadableLinesAndOtherRecords) {
  // Only two steps come out of these lines: the first Grep call and the broken JSON. The blank
  // line, the array and the summary record add nothing, even though the summary holds a tool_use,
  // and the second Grep repeats id "a".
  const std::string text = assistant("2025-06-01T10:00:00Z", use("a", "Grep", R"({"pattern":"foo"})")) +
                           "{not json\n" + "   \n" + "[1,2]\n" +
                           R"({"type":"summary","message":{"content":[{"type":"tool_use","id":"z","name":"X","input":{}}]}})" "\n" +
                           assistant("2025-06-01T10:00:09Z", use("a", "Grep", R"({"pattern":"foo"})"));
  auto steps = claude::parse_with_ids(text);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].second.started, record_time("2025-06-01T10:00:00Z"));  // the first record's time
  EXPECT_EQ(steps[1].second.status, Status::Unreadable);
  EXPECT_EQ(steps[1].second.tool, "?");
  EXPECT_EQ(steps[1].second.summary, "this transcript line could not be read");
  EXPECT_FALSE(steps[1].first);
  EXPECT_EQ(steps, claude::parse_with_ids(text));  // the same text twice, the same list
}

// Lays out a transcript s1.jsonl and names its sub-agent folder, s1/subagents beside it. Only the
// transcript is written at set-up; each test adds the sub-agent files it needs.
class ClaudeFolder : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below are initialised from it, and members are
  // initialised in the order they are declared.
  TempDir tmp;
  std::filesystem::path transcript = tmp.path / "proj" / "s1.jsonl";
  std::filesystem::path sub = tmp.path / "proj" / "s1" / "subagents";
  void SetUp() override {
    // The id task1 is what a sub-agent's meta file names in toolUseId to be placed under this
    // step.
    write_file(transcript, assistant("2025-06-01T10:00:00Z", use("task1", "Task", R"({"description":"explore"})")) +
                               user_result("2025-06-01T10:01:00Z", "task1"));
  }
};

TEST_F(ClaudeFolder, SubagentsNestUnderTheirStepOrStandApartAsSkills) {
  // No sub-agent folder: no skills.
  auto alone = claude::load_claude(transcript);
  ASSERT_TRUE(alone) << alone.error().text();
  EXPECT_TRUE(alone->skills.empty());
  EXPECT_TRUE(alone->steps[0].children.empty());

  // An agent is a pair of files sharing the id in their names: the meta file says where it
  // belongs, the .jsonl holds its steps.
  write_file(sub / "agent-a1.meta.json", R"({"agentType":"Explore","description":"d","toolUseId":"task1"})");
  write_file(sub / "agent-a1.jsonl", assistant("2025-06-01T10:00:10Z", use("n1", "Read", R"({"file_path":"a"})")) +
                                         assistant("2025-06-01T10:00:20Z", use("n2", "Task", R"({"prompt":"deeper"})")));
  // n2 is a step of agent a1, not of the main transcript, so the parent has to be looked for among
  // sub-agent steps too.
  write_file(sub / "agent-a2.meta.json", R"({"toolUseId":"n2"})");
  write_file(sub / "agent-a2.jsonl", assistant("2025-06-01T10:00:30Z", use("m1", "Glob", R"({"pattern":"*.h"})")));
  // Without a toolUseId there is no parent step, so this agent becomes a skill.
  write_file(sub / "agent-s2.meta.json", R"({"name":"review"})");
  write_file(sub / "agent-s2.jsonl", assistant("2025-06-01T09:00:00Z", use("k1", "Bash", R"({"command":"ls"})")));
  write_file(sub / "agent-s1.meta.json", R"({"name":""})");  // no steps: after the timed one
  // The text is not JSON either, yet the load succeeds, unlike with agent-bad in the next test.
  // The name has to rule the file out before its content can fail the load.
  write_file(sub / "agent-.meta.json", "not even json");      // empty id: ignored
  write_file(sub / "notes.txt", "whatever");

  auto loaded = claude::load_claude(transcript);
  ASSERT_TRUE(loaded) << loaded.error().text();
  // Sub-agent steps hang below their parent and do not lengthen the main list.
  ASSERT_EQ(loaded->steps.size(), 1u);
  const Step& task = loaded->steps[0];
  ASSERT_EQ(task.children.size(), 2u);
  EXPECT_EQ(task.children[0].tool, "Read");
  ASSERT_EQ(task.children[1].children.size(), 1u);  // nested two levels down
  EXPECT_EQ(task.children[1].children[0].summary, "*.h");
  ASSERT_EQ(loaded->skills.size(), 2u);
  // s2 comes before s1 because it has a timed step; order by id would put them the other way
  // round.
  EXPECT_EQ(loaded->skills[0].name, "review");
  EXPECT_EQ(loaded->skills[1].name, "s1");  // an empty name: the id
  EXPECT_TRUE(loaded->skills[1].steps.empty());
}

TEST_F(ClaudeFolder, AMetaFileThatIsNotJsonFailsTheLoad) {
  write_file(sub / "agent-bad.meta.json", "{oops");
  auto loaded = claude::load_claude(transcript);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, metrics::MetricsErrorKind::Parse);
  // The id in the message, "bad", is the part of the file name between "agent-" and ".meta.json".
  EXPECT_TRUE(loaded.error().text().find("subagent meta bad: ") != std::string::npos) << loaded.error().text();

  // Through the entry point a missing transcript is the missing history.
  auto missing = load_from(model::Agent::ClaudeCode, tmp.path / "none.jsonl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, chat::ChatError::Kind::NotFound);
  EXPECT_EQ(missing.error().text(), "the agent history does not exist: " + (tmp.path / "none.jsonl").string());
  // The transcript does exist here, so the error comes from the agent kind and not from a missing
  // file.
  auto other = load_from(model::Agent::Gemini, transcript);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, chat::ChatError::Kind::Unsupported);
}

// The fields are pasted straight after the call_id, so they must start with a comma. Records that
// pass no time share the default one.
std::string codex_call(const std::string& type, const std::string& id, const std::string& fields,
                       const std::string& time = "2025-06-01T10:00:00.000Z") {
  return R"({"timestamp":")" + time + R"(","type":"response_item","payload":{"type":")" + type + R"(","call_id":")" + id +
         "\"" + fields + "}}\n";
}

TEST(CodexTrajectory, CallsTheirTextsAndOutputs) {
  // Eleven lines give six pairs: four calls, the web search and the cut last line. The
  // session_meta record adds none, the three outputs update the call with their call_id, and the
  // second call "a" is a repeat.
  const std::string text =
      R"({"timestamp":"2025-06-01T10:00:00Z","type":"session_meta","payload":{"id":"c1"}})" "\n" +
      codex_call("function_call", "a", R"(,"name":"shell","arguments":"{\"cmd\":[\"git\",\"status\",\"-s\"]}")") +
      codex_call("function_call", "b", R"(,"name":"exec","arguments":"not json")") +
      codex_call("custom_tool_call", "c", R"(,"name":"apply_patch","input":"*** Begin Patch\n*** Update File: a.txt\n@@")") +
      codex_call("function_call", "d", R"(,"name":"search","namespace":"mcp","arguments":"{\"n\":1,\"q\":\"  \",\"x\":\"hit\"}")") +
      R"({"timestamp":"2025-06-01T10:00:01Z","type":"response_item","payload":{"type":"web_search_call","status":"in_progress","action":{"query":"fmt docs"}}})" "\n" +
      codex_call("function_call_output", "a", R"(,"output":"Exit code: 1\nWall time: 0.1 seconds")", "2025-06-01T10:00:02.5Z") +
      codex_call("function_call_output", "b", R"(,"output":"{\"output\":\"it failed\",\"metadata\":{\"exit_code\":0}}")") +
      codex_call("custom_tool_call_output", "c", R"(,"output":[{"type":"text","text":"Script failed oh no"}])") +
      codex_call("function_call", "a", R"(,"name":"shell","arguments":"{}")") + "{cut";
  auto pairs = codex::parse(text);
  ASSERT_EQ(pairs.size(), 6u);
  EXPECT_EQ(pairs[0].first.tool, "shell");
  EXPECT_EQ(pairs[0].first.summary, "git status -s");
  // The second half of a pair is the full command text, while the step's summary is a short form
  // of it. They are equal here only because the command is short.
  EXPECT_EQ(pairs[0].second, "git status -s");
  EXPECT_EQ(pairs[0].first.status, Status::Failed);
  // The output came at 10:00:02.5 and the call at 10:00:00.000, hence 2500 ms.
  EXPECT_EQ(pairs[0].first.duration_ms, std::optional<std::uint64_t>(2500));
  EXPECT_EQ(pairs[1].second, "not json");
  // The output text says "it failed", but its metadata gives exit code 0, so the step is fine.
  EXPECT_EQ(pairs[1].first.status, Status::Ok);
  // The summary passes over the "*** Begin Patch" line for the one that names the file; the full
  // text keeps the whole patch.
  EXPECT_EQ(pairs[2].first.summary, "*** Update File: a.txt");
  EXPECT_EQ(pairs[2].second, "*** Begin Patch\n*** Update File: a.txt\n@@");
  // This output is a list of text parts instead of a string, and the failure mark has to be found
  // inside the part.
  EXPECT_EQ(pairs[2].first.status, Status::Failed);
  EXPECT_EQ(pairs[3].first.tool, "mcp__search");
  // n is a number and q is blank, so x supplies the summary.
  EXPECT_EQ(pairs[3].first.summary, "hit");
  EXPECT_EQ(pairs[3].first.status, Status::Running);
  EXPECT_EQ(pairs[4].first.tool, "web_search");
  // The search has no call_id for an output to refer to; its state comes with the record itself,
  // as in_progress.
  EXPECT_EQ(pairs[4].first.status, Status::Running);
  EXPECT_EQ(pairs[4].second, "fmt docs");
  EXPECT_EQ(pairs[5].first.status, Status::Unreadable);
  // Equal lengths let a step and its full command be paired by position, the unreadable line
  // included.
  EXPECT_EQ(codex::parse_codex(text).size(), codex::full_commands(text).size());
}

TEST(CodexTrajectory, OutputFailureMarks) {
  // A mark counts only in the tool's own heading: after an "Output:" line, "Exit code: 1" is just
  // printed text. "Script failed" outweighs a later exit code 0. A code that is no whole number
  // (1.5, a lone plus sign) or too large for 64 bits is no failure, nor is the word "failed"
  // inside ordinary output.
  struct Case {
    const char* output;
    bool failed;
  } cases[] = {
      {"Exit code: 1\nWall time: 1s", true},
      {"Process exited with code 0", false},
      {"Script failed\nExit code: 0", true},
      {"Script terminated by timeout", true},
      {"apply_patch verification failed: no file", true},
      {R"({"output":"x","metadata":{"exit_code":2}})", true},
      {R"({"output":"x","metadata":{"exit_code":0}})", false},
      {R"({"output":"command failed badly"})", false},
      {R"({"metadata":{"exit_code":1.5}})", false},
      {"Chunk ID: 1\nProcess exited with code 3\nOutput:\nhello", true},
      {"Chunk ID: 1\nOutput:\nExit code: 1", false},
      {"Exit code: +", false},
      {"Exit code: 99999999999999999999", false},
      {"all good", false},
  };
  for (const Case& c : cases) EXPECT_EQ(codex::failed(c.output), c.failed) << c.output;
}

TEST(CodexTrajectory, ArgumentsTextOfWordListsAndOtherValues) {
  // The script alone is returned only for a shell, a script flag (-c or -lc) and exactly one word
  // after it. Other word lists are joined with spaces, so four words after "bash -lc a b" stay
  // whole. Arguments without a command come back as their JSON text.
  struct Case {
    const char* arguments;
    const char* text;
  } cases[] = {
      {R"({"cmd":["a","b","c"]})", "a b c"},
      {R"({"command":["bash","-lc","rm -rf build && make"]})", "rm -rf build && make"},
      {R"({"command":["/bin/sh","-c","ls"]})", "ls"},
      {R"({"command":["bash","-x","ls"]})", "bash -x ls"},           // not a script flag
      {R"j({"command":["python3","-c","print(1)"]})j", "python3 -c print(1)"},  // not a shell
      {R"({"command":["bash","-lc","a","b"]})", "bash -lc a b"},
      {"[1]", "[1]"},
      {R"({"n":1})", R"({"n":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(codex::arguments_text(c.arguments), c.text) << c.arguments;
}

TEST(CodexTrajectory, AClaudeTranscriptGivesNoCodexSteps) {
  // The line is valid JSON with a record type Codex does not use, so it must be skipped and not
  // reported as an unreadable step.
  const std::string text = assistant("2025-06-01T10:00:00Z", use("a", "Bash", R"({"command":"ls"})"));
  EXPECT_TRUE(codex::parse_codex(text).empty());
  EXPECT_TRUE(codex::full_commands(text).empty());
}

}  // namespace
