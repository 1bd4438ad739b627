// The recap's record of turns: drafts opened once, counted and closed, stale
// ones closed at their last event, the shell tools of each agent, and the
// file that keeps twelve weeks of turns and decisions.

#include <OlvaneKit/Recap/RecapStore.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "temp_home.hpp"

namespace pemma {
namespace {

// A fixed instant, 2027-01-15 08:00 UTC. The store takes the current time as an argument, so
// outcomes here don't depend on the clock of the machine.
const Instant t0 = instantFromUnix(1'800'000'000);

// No timer closes a stale draft: the prompt of another session does. Session a's last event is at
// 9 seconds, so a prompt from b at 9 + staleAfter finds a silence of exactly the limit and leaves
// a open, while one second later a is closed. b survives its own second prompt because its last
// event is only a second old.
TEST(RecapStore, AnOpenDraftIsKeptAndAStaleOneClosedAtItsLastEvent) {
  RecapStore recap;
  recap.userPromptSubmit("a", "integration_claude", "app", t0);
  // The same session asks again while its turn is open: the project given first stays, and only
  // the time of the last event moves on.
  recap.userPromptSubmit("a", "integration_claude", "other", t0 + secondsOf(5));
  EXPECT_EQ(recap.drafts.at("a").project, "app") << "a second prompt keeps the open turn";
  EXPECT_EQ(recap.drafts.at("a").lastEvent, t0 + secondsOf(5));
  recap.preToolUse("a", "Bash", t0 + secondsOf(9));
  recap.userPromptSubmit("b", "agent_codex", "web", t0 + secondsOf(9 + RecapStore::staleAfter));
  EXPECT_EQ(recap.drafts.count("a"), 1u) << "silent exactly the limit: still open";
  recap.userPromptSubmit("b", "agent_codex", "web", t0 + secondsOf(10 + RecapStore::staleAfter));
  EXPECT_EQ(recap.drafts.count("a"), 0u);
  EXPECT_EQ(recap.drafts.count("b"), 1u);
  ASSERT_EQ(recap.turns.size(), 1u);
  EXPECT_EQ(recap.turns[0].end, t0 + secondsOf(9)) << "a stale turn ends at its last event";
  EXPECT_EQ(recap.turns[0].commandsRun, 1);
  // Stopping a session that has no draft must not invent a turn.
  recap.stop("missing", t0);
  EXPECT_EQ(recap.turns.size(), 1u);
}

// Names are matched whole and by case: "Bash" counts, while "bash" and "mcp__ide__Bash" do not. A
// tool that isn't counted still moves lastEvent, so a long turn of reads alone does not go stale.
TEST(RecapStore, OnlyTheCommandRunningToolsCountAsCommands) {
  struct Case {
    const char* tool;
    bool counted;
  } cases[] = {{"Bash", true},          {"Execute", true},      {"mcp__ide__executeCode", true},
               {"bash", false},         {"exec_command", false}, {"default_api:run_command", false},
               {"mcp__ide__Bash", false}, {"Read", false},       {"Tool", false},
               {"", false}};
  for (const Case& c : cases) {
    // A new store for each tool keeps the expected count at 0 or 1.
    RecapStore recap;
    recap.userPromptSubmit("s", "integration_claude", "app", t0);
    recap.preToolUse("s", c.tool, t0 + secondsOf(1));
    EXPECT_EQ(recap.drafts.at("s").commandsRun, c.counted ? 1 : 0) << c.tool;
    EXPECT_EQ(recap.drafts.at("s").lastEvent, t0 + secondsOf(1)) << "every tool call refreshes the turn: " << c.tool;
  }
  RecapStore outside;
  outside.preToolUse("none", "Bash", t0);
  EXPECT_TRUE(outside.drafts.empty()) << "a tool call before any prompt records nothing";
}

// A file that cannot be opened reads as empty text, so tests that care whether it exists ask the
// file system as well.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller loads it.
void writeText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// Follows one turn through the file: stop and recordDecision each save at once, while prompts,
// edits and tool calls change only the draft in memory.
TEST(RecapStore, TurnsAndDecisionsAreSavedAndReadBack) {
  tw_test::TempHome home;
  const auto file = home.path() / "Pemma" / "recap.json";
  RecapStore recap;
  recap.load(file, t0);
  EXPECT_FALSE(std::filesystem::exists(file)) << "reading writes nothing";
  recap.userPromptSubmit("s1", "integration_claude", "app", t0);
  recap.fileChanged("s1", "a.cpp", 3, 1, t0 + secondsOf(1));
  // The same path a second time: it stays one changed file, but its lines add up to 3 + 2 = 5
  // added and 1 + 0 = 1 removed.
  recap.fileChanged("s1", "a.cpp", 2, 0, t0 + secondsOf(2));
  recap.preToolUse("s1", "Bash", t0 + secondsOf(2));
  recap.recordQuestionAnswered("s1", t0 + secondsOf(3));
  EXPECT_FALSE(std::filesystem::exists(file)) << "an open turn is not saved";
  // A quarter of a second has an exact binary form, so the end time can be compared for equality
  // below.
  recap.stop("s1", t0 + secondsOf(4.25));
  recap.recordDecision("agent_codex", "deny", t0 + secondsOf(5));

  const nlohmann::json saved = nlohmann::json::parse(fileText(file));
  EXPECT_EQ(saved, nlohmann::json::parse(recap.encoded()));
  EXPECT_EQ(fileText(file).find('\n'), std::string::npos) << "compact";
  // Dates are written as Unix seconds less 978'307'200, so the start is 821'692'800 and the end
  // 821'692'804.25. Comparing the whole object also catches a key added or renamed.
  const nlohmann::json turn = {{"pillId", "integration_claude"}, {"project", "app"}, {"start", 1'800'000'000 - 978'307'200},
                               {"end", 1'800'000'004.25 - 978'307'200}, {"filesChanged", 1}, {"linesAdded", 5},
                               {"linesRemoved", 1}, {"commandsRun", 1}, {"questions", 1}};
  EXPECT_EQ(saved["turns"], nlohmann::json::array({turn}));
  EXPECT_EQ(saved["decisions"][0]["decision"], "deny");
  EXPECT_EQ(saved["schemaVersion"], 1);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  RecapStore again;
  // A draft put in by hand before loading. It must not show up among the turns read, and
  // clearHistory has to leave no draft behind.
  again.drafts["other"] = {};
  again.load(file, t0 + secondsOf(60));
  EXPECT_EQ(again.turns.size(), 1u);
  EXPECT_EQ(again.turns[0].filesChanged, 1);
  EXPECT_EQ(again.turns[0].end, t0 + secondsOf(4.25));
  ASSERT_EQ(again.decisions.size(), 1u);
  EXPECT_EQ(again.decisions[0].pillId, "agent_codex");

  again.clearHistory();
  EXPECT_TRUE(again.turns.empty());
  EXPECT_TRUE(again.drafts.empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  again.clearHistory();  // no file: nothing to report
}

// A file's date may hold any fraction (written by hand, by another version,
// or past what a double holds): read, written and read again it writes out
// the same, and stays within a microsecond of what the file said.
TEST(RecapStore, ADateOfAnyFractionReadsBackAsWritten) {
  tw_test::TempHome home;
  const auto file = home.path() / "Pemma" / "recap.json";
  std::filesystem::create_directories(file.parent_path());
  // This is 821'691'800 in the file's own count, 1000 seconds before t0, so the turn is recent
  // enough to be kept. The first end date below lies long before it and the turn is kept all the
  // same, since its age goes by its start.
  const double start = 1'800'000'000.0 - 978'307'200.0 - 1000.0;
  for (const char* end : {"8184336.5024", "821691800.1", "821691800.123456789", "821691800.999999999", "821691801"}) {
    SCOPED_TRACE(end);
    // Without std::fixed the stream would round the start to six significant digits.
    std::ofstream(file) << R"({"turns":[{"pillId":"agent_codex","project":"café","start":)" << std::fixed << start
                        << R"(,"end":)" << end
                        << R"(,"filesChanged":0,"linesAdded":0,"linesRemoved":0,"commandsRun":0,"questions":0}],"decisions":[],"schemaVersion":1})";
    RecapStore read;
    read.load(file, t0);
    ASSERT_EQ(read.turns.size(), 1u);
    const double written = std::strtod(end, nullptr) + 978'307'200.0;
    // Doubles of this size lie about 0.00000024 apart, so the tolerance leaves room for a few such
    // steps and no more.
    EXPECT_NEAR(unixSeconds(read.turns[0].end), written, 1e-6);
    const std::string once = read.encoded();
    // The store's own output goes back in as input. If a date changed at each pass, it would drift
    // a little with every save.
    std::ofstream(file, std::ios::trunc) << once;
    RecapStore again;
    again.load(file, t0);
    EXPECT_EQ(again.encoded(), once);
  }
}

TEST(RecapStore, SavedInBackgroundTheFileIsWhatASaveInPlaceWrites) {
  // Declared before the stores, so the folder outlives them; a store may still write while it is
  // being destroyed.
  tw_test::TempHome home;
  const auto file = home.path() / "Pemma" / "recap.json";
  // Ninety days is more than the twelve weeks kept, so this turn has to go once the store saves at
  // a time near t0.
  const Instant old = t0 - secondsOf(90 * 86400);
  {
    RecapStore earlier;
    earlier.load(file, old);
    earlier.userPromptSubmit("old", "agent_codex", "web", old);
    earlier.stop("old", old + secondsOf(5));
  }
  RecapStore recap;
  // Loaded with a time only ten seconds after the old turn began, so that the turn survives
  // loading and is left for a later save to prune.
  recap.load(file, old + secondsOf(10));
  recap.saveInBackground();
  ASSERT_EQ(recap.turns.size(), 1u);
  // Invalid UTF-8 is replaced as in a save in place.
  recap.userPromptSubmit("s1", "integration_claude", "caf\xC3\xA9 \xFF", t0);
  recap.fileChanged("s1", "a.cpp", 3, 1, t0 + secondsOf(1));
  recap.stop("s1", t0 + secondsOf(4.25));  // the old turn is pruned
  recap.recordDecision("agent_codex", "deny", t0 + secondsOf(5));
  recap.userPromptSubmit("s2", "agent_codex", "web", t0 + secondsOf(6));
  recap.userPromptSubmit("s3", "agent_codex", "web", t0 + secondsOf(7 + RecapStore::staleAfter));  // s2 closed as stale
  // Saves are queued from here on; the file can be compared only after flush has waited for them.
  recap.flush();
  // The turns are s1's and the stale s2's. The old one is pruned, and s3 is still an open draft.
  ASSERT_EQ(recap.turns.size(), 2u);
  EXPECT_EQ(recap.turns[0].pillId, "integration_claude");
  EXPECT_EQ(fileText(file), recap.encoded());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  recap.clearHistory();
  EXPECT_FALSE(std::filesystem::exists(file)) << "gone before clearHistory returns";
  recap.userPromptSubmit("s4", "agent_codex", "web", t0 + secondsOf(8 + RecapStore::staleAfter));
  recap.stop("s4", t0 + secondsOf(9 + RecapStore::staleAfter));
  recap.flush();
  EXPECT_EQ(fileText(file), recap.encoded());
  // Only s4's turn is in the file: a save after clearHistory brings nothing back from before it.
  EXPECT_EQ(nlohmann::json::parse(fileText(file))["turns"].size(), 1u);

  // A store that goes writes what was queued first.
  std::string expected;
  {
    RecapStore last;
    last.load(file, t0 + secondsOf(10 + RecapStore::staleAfter));
    last.saveInBackground();
    last.recordDecision("agent_codex", "allow", t0 + secondsOf(11 + RecapStore::staleAfter));
    // Taken while the store still exists. There is no flush, so the comparison after the block
    // holds only if destruction finishes the queued write.
    expected = last.encoded();
  }
  EXPECT_EQ(fileText(file), expected);
}

TEST(RecapStore, NothingIsWrittenWithoutAFinishedTurnOrWithRecordingOff) {
  tw_test::TempHome home;
  const auto file = home.path() / "recap.json";
  RecapStore recap;
  recap.load(file, t0);
  recap.stop("none", t0);
  recap.userPromptSubmit("s1", "integration_claude", "app", t0);
  // sessionEnd discards the draft instead of closing it, so the stop that follows finds nothing to
  // save.
  recap.sessionEnd("s1");
  recap.stop("s1", t0 + secondsOf(1));
  EXPECT_FALSE(std::filesystem::exists(file)) << "an ended session's turn is dropped";
  // With recording off nothing is kept in memory either, so there is nothing for a later save to
  // write.
  recap.isEnabled = false;
  recap.userPromptSubmit("s2", "integration_claude", "app", t0);
  recap.recordDecision("integration_claude", "allow", t0);
  recap.stop("s2", t0);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(recap.turns.empty());
  EXPECT_TRUE(recap.decisions.empty());
}

TEST(RecapStore, AFileThatDoesNotDecodeIsMovedAsideAndTheRecordStartsEmpty) {
  // A higher schema number and an unknown key do not make a file corrupt. The date is half a
  // second after t0, so loading at t0 does not prune the decision.
  const nlohmann::json good = {{"turns", nlohmann::json::array()},
                               {"decisions", nlohmann::json::array({{{"pillId", "p"}, {"date", 821'692'800.5}, {"decision", "allow"}}})},
                               {"schemaVersion", 2},
                               {"extra", "ignored"}};
  struct Case {
    const char* name;
    std::string text;
    bool corrupt;
  } cases[] = {
      {"a good file of a later schema", good.dump(), false},
      {"empty", "", true},
      {"not JSON", "{\"turns\":", true},
      {"no schema version", nlohmann::json{{"turns", nlohmann::json::array()}, {"decisions", nlohmann::json::array()}}.dump(), true},
      {"a date as text", nlohmann::json{{"turns", nlohmann::json::array()}, {"schemaVersion", 1},
                                       {"decisions", nlohmann::json::array({{{"pillId", "p"}, {"date", "2027"}, {"decision", "allow"}}})}}
                             .dump(),
       true},
      {"a turn missing a count",
       nlohmann::json{{"turns", nlohmann::json::array({{{"pillId", "p"}, {"project", "x"}, {"start", 1}, {"end", 2}}})},
                      {"decisions", nlohmann::json::array()}, {"schemaVersion", 1}}
           .dump(),
       true},
      // Past what the clock holds (about the years 1678 to 2262) a date is none.
      {"a date of the year 3000", R"({"turns":[],"schemaVersion":1,"decisions":[{"pillId":"p","date":31000000000,"decision":"allow"}]})", true},
      {"a date of 1e300 seconds", R"({"turns":[],"schemaVersion":1,"decisions":[{"pillId":"p","date":1e300,"decision":"allow"}]})", true},
      {"a turn that ends before 1600",
       R"({"decisions":[],"schemaVersion":1,"turns":[{"pillId":"p","project":"x","start":1,"end":-13000000000,"filesChanged":0,)"
       R"("linesAdded":0,"linesRemoved":0,"commandsRun":0,"questions":0}]})",
       true},
  };
  for (const Case& c : cases) {
    tw_test::TempHome home;
    const auto file = home.path() / "recap.json";
    writeText(file, c.text);
    RecapStore recap;
    recap.load(file, t0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) names.push_back(entry.path().filename());
    // One entry in either case: a bad file is renamed, not copied, and loading puts no new
    // recap.json in its place.
    ASSERT_EQ(names.size(), 1u) << c.name;
    if (!c.corrupt) {
      EXPECT_EQ(names[0], "recap.json") << c.name;
      ASSERT_EQ(recap.decisions.size(), 1u) << c.name;
      // Sixty seconds after the decision already held, and it makes the store write the file
      // again. The schema number survives that, the unknown key does not.
      recap.recordDecision("q", "deny", instantFromUnix(821'692'800.5 + 978'307'200 + 60));
      const auto saved = nlohmann::json::parse(fileText(file));
      EXPECT_EQ(saved["schemaVersion"], 2) << "the schema read is written back";
      EXPECT_EQ(saved["decisions"].size(), 2u) << c.name;
      EXPECT_FALSE(saved.contains("extra"));
      continue;
    }
    EXPECT_TRUE(recap.turns.empty() && recap.decisions.empty()) << c.name;
    // rfind with position 0 asks whether the name starts with this prefix. Exactly 15 characters
    // must follow it.
    EXPECT_EQ(names[0].rfind("recap.corrupt-", 0), 0u) << c.name << ": " << names[0];
    EXPECT_EQ(names[0].size(), std::string("recap.corrupt-").size() + 15) << names[0];
    EXPECT_EQ(fileText(home.path() / names[0]), c.text) << c.name;
  }
}

TEST(RecapStore, TwelveWeeksAreKeptCountedInLocalDays) {
  // Berlin moves its clocks in March: twelve weeks before a May noon is a
  // February noon, one hour less than 84 whole days earlier.
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_FAIL() << "no time zone data: scripts/deps installs tzdata";
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  const Instant now = instantFromUnix(1'810'807'200);  // 2027-05-20 12:00 in Berlin
  // Noon in Berlin on 25 February is 11:00 UTC and noon on 20 May is 10:00 UTC, so the span is 84
  // days less one hour, or 7'254'000 seconds.
  const Instant edge = now - secondsOf(84 * 86400 - 3600);
  tw_test::TempHome home;
  RecapStore recap;
  recap.load(home.path() / "recap.json", now);
  // A turn is judged by its start: the second one ends now, yet starts a second too early. The
  // third starts half an hour before the edge, so counting 84 days as plain seconds would wrongly
  // keep it.
  recap.turns = {{.pillId = "kept-edge", .start = edge, .end = edge},
                 {.pillId = "dropped", .start = edge - secondsOf(1), .end = now},
                 {.pillId = "dropped-84-days-of-seconds-later", .start = now - secondsOf(84 * 86400 - 1800), .end = now},
                 {.pillId = "kept", .start = now - secondsOf(3600), .end = now}};
  recap.decisions = {{"kept", edge, "allow"}, {"dropped", edge - secondsOf(0.5), "deny"}};
  // The lists above were set by hand; recording a decision is what prunes both of them.
  recap.recordDecision("new", "allow", now);
  // The zone belongs to the whole process, so it is put back for the tests that follow. The
  // pointer tells a variable that was not set from one set to nothing.
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  std::vector<std::string> turns, decisions;
  for (const RecapTurn& t : recap.turns) turns.push_back(t.pillId);
  for (const RecapDecision& d : recap.decisions) decisions.push_back(d.pillId);
  EXPECT_EQ(turns, (std::vector<std::string>{"kept-edge", "kept"}));
  EXPECT_EQ(decisions, (std::vector<std::string>{"kept", "new"}));
}

}  // namespace
}  // namespace pemma
