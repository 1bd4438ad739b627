// `tarnwick kb` through `run_with`, against a state folder built as the
// window's workers build it: a real map of a git repository, a session-search
// index of Claude Code transcripts, memory appended by earlier runs.

#include <tarnwick_modes/kb_cli.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <platform/process.hpp>
#include <tarnwick_app/kb_worker/build.hpp>
#include <tarnwick_core/conversations/session_search.hpp>
#include <tarnwick_kb/memory.hpp>
#include <tarnwick_kb/usage.hpp>

#include "git_repo.hpp"

namespace {

namespace fs = std::filesystem;
namespace cli = tarnwick::kb_cli;
namespace kb = tarnwick_kb;

// The project id has the shape of a UUID, which the session and id checks need, and it is also the
// folder name under `kb` in the state folder.
constexpr const char* ID = "0b7c1a52-1d1e-4c5e-9a51-2f4f3c0d0e11";
// Seconds since 1970: 20810 whole days and 16000 seconds, so 2026-12-23 04:26:40 UTC. The dates
// expected in the docs answers come from this value; change both together.
constexpr std::int64_t NOW = 1798000000;

auto fixed_clock() -> cli::Clock {
  return [] { return std::expected<std::int64_t, std::string>(NOW); };
}

// Each test gets a fresh temporary state folder, so use counts, memory and the waiting queue start
// empty and the exact totals checked below hold.
class KbCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the six X's in place, so the template has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/kb-cli-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    state_ = base_ / "state";
    // The project folder is named here but not created. Tests rely on that: its absence proves
    // that nothing was recorded, and a project without a map starts this way.
    dir_ = state_ / "kb" / ID;
    fs::create_directories(state_);
  }
  // One test takes the write permission off the project folder, and entries of a read-only folder
  // cannot be removed. The mode is therefore put back first; where the folder never came to exist
  // the call fails and its result is ignored.
  void TearDown() override {
    ::chmod(dir_.c_str(), 0755);
    fs::remove_all(base_);
  }
  auto run(std::vector<std::string> args) -> cli::Answer { return cli::run_with(args, state_, fixed_clock()); }
  // The map covers two files on purpose: config.rs defines `parse_config` and main.rs calls it, so
  // a query can be checked for both the definition and the use.
  void build() {
    fs::path project = base_ / "project";
    tw_test::repo(project);
    std::ofstream(project / "config.rs") << "pub fn parse_config() -> u32 { 1 }\n";
    std::ofstream(project / "main.rs") << "fn main() { parse_config(); }\n";
    tw_test::git(project, {"add", "-A"});
    auto built = tarnwick::kb_worker::build_map(project, true, dir_, "Demo", 1);
    ASSERT_TRUE(built) << built.error();
  }
  // A log that cannot be read gives 0, so a check for a total above 0 also fails on a read error.
  auto uses() -> std::uint64_t {
    auto c = kb::usage::counts(dir_);
    return c ? c->total : 0;
  }
  fs::path base_, state_, dir_;
};

// The grammar's messages; usage errors carry the usage text, the session
// check does not, and nothing is recorded for either.
TEST_F(KbCli, GrammarMessagesAndExitCodes) {
  // `message` is the text after the "tarnwick kb: " prefix; `usage` tells whether the full usage
  // text has to follow it.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool usage;
  };
  const std::string id = ID;
  // Edge values: 18446744073709551616 is 2^64, one more than 64 unsigned bits hold. "abcdef1" is
  // one character short, while "abcdefg1" has the right length but a g. The number in "wrong
  // number of arguments" leaves out the subcommand, so `query` with just the id reports 1.
  const Case cases[] = {
      {{}, "a subcommand is required", true},
      {{"Summary", id}, "unknown subcommand \"Summary\"", true},
      {{"map", id}, "map needs --budget <tokens>", true},
      {{"map", id, "--budget", "0"}, "--budget must be an integer above 0, got \"0\"", true},
      {{"map", id, "--budget", "-5"}, "--budget must be an integer above 0, got \"-5\"", true},
      {{"map", id, "--budget", "18446744073709551616"},
       "--budget must be an integer above 0, got \"18446744073709551616\"", true},
      {{"map", id, "--budget", "1", "--budget", "2"}, "--budget is given twice", true},
      {{"map", id, "--budget"}, "--budget needs a value", true},
      {{"summary", id, "--budget", "10"}, "--budget applies only to map", true},
      {{"remember", id, "--global", "x"}, "--global goes right after remember", true},
      {{"docs", id, "--global", "x"}, "--global applies only to remember", true},
      {{"query", id}, "wrong number of arguments: 1", true},
      {{"summary", id, "extra"}, "wrong number of arguments: 2", true},
      {{"remember", id}, "wrong number of arguments: 1", true},
      {{"query", id, "x", "--verbose"}, "unknown option \"--verbose\"", true},
      {{"query", id, "x", "--session"}, "--session needs a value", true},
      {{"query", id, "x", "--session", "abcdef12", "--session", "abcdef12"}, "--session is given twice", true},
      {{"summary", id, "--session", "abcdef1"}, "--session must be 8 hexadecimal characters, got \"abcdef1\"", false},
      {{"summary", id, "--session", "abcdefg1"}, "--session must be 8 hexadecimal characters, got \"abcdefg1\"", false},
      {{"summary", "not-a-uuid"}, "the project id is not a UUID", false},
  };
  for (const auto& c : cases) {
    auto a = run(c.args);
    // The whole error text is compared, so a stray usage text after a session or id error fails
    // the case just as a missing one does.
    std::string want = "tarnwick kb: " + c.message + "\n" + (c.usage ? std::string(cli::USAGE) : "");
    EXPECT_EQ(a.err, want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(a.code, 1u);
    EXPECT_EQ(a.out, "");
  }
  EXPECT_FALSE(fs::exists(dir_)) << "nothing recorded for a refused request";
}

TEST_F(KbCli, ParsesOptionsAnywhereAndJoinsTheFact) {
  // The budget stands before the id and has a leading plus, which is accepted: "+40" gives 40. The
  // session keeps its upper case as typed.
  auto r = cli::parse(std::vector<std::string>{"map", "--budget", "+40", ID, "--session", "ABCDEF12"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->budget, 40u);
  EXPECT_EQ(r->session, "ABCDEF12");
  r = cli::parse(std::vector<std::string>{"remember", "--global", ID, "one", "two", "three"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->global);
  // Words left unquoted in the shell arrive as separate arguments and are joined with one space
  // each.
  EXPECT_EQ(r->argument, "one two three");
  // A dash alone is taken as the term, not as an option.
  r = cli::parse(std::vector<std::string>{"query", ID, "-"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->argument, "-");
}

TEST_F(KbCli, WithoutAMapOnlyDocsAnswers) {
  // The first element spells out its type so that the list's type can be deduced; the bare braces
  // after it then convert to the same vector type.
  for (auto args : {std::vector<std::string>{"summary", ID}, {"query", ID, "x"}, {"map", ID, "--budget", "9"}}) {
    auto a = run(args);
    EXPECT_EQ(a.err, std::string("tarnwick kb: no knowledge base map exists yet for project ") + ID +
                         "; turn on the knowledge base in Tarnwick and wait for the first build\n");
    EXPECT_EQ(a.code, 1u);
  }
  auto docs = run({"docs", ID, "anything"});
  // Finding nothing is an answer on standard output, yet the code is 1, so a script can tell it
  // from a hit.
  EXPECT_EQ(docs.out, "No document, note or memory matches this term.\n");
  EXPECT_EQ(docs.code, 1u);
  EXPECT_EQ(uses(), 1u) << "a docs answer that found nothing is still a use";
  EXPECT_EQ(run({"docs", ID, "   "}).err, "tarnwick kb: the term is empty\n");
  EXPECT_EQ(run({"history", ID, "x"}).err,
            "tarnwick kb: the history index does not exist yet; open the project in Tarnwick\n");
  // The total stays at 1: neither the blank term nor the missing history index was counted, and
  // the three refusals in the loop were not either.
  EXPECT_EQ(uses(), 1u);
}

TEST_F(KbCli, AnswersFromABuiltMap) {
  build();
  auto summary = run({"summary", ID, "--session", "abcdef12"});
  EXPECT_EQ(summary.code, 0u) << summary.err;
  std::ifstream in(dir_ / "SUMMARY.md");
  // Stream buffer iterators copy the file byte for byte, white space included, so the summary has
  // to be the stored file unchanged.
  EXPECT_EQ(summary.out, std::string(std::istreambuf_iterator<char>(in), {}));
  auto query = run({"query", ID, "parse_config"});
  EXPECT_EQ(query.code, 0u);
  EXPECT_NE(query.out.find("config.rs"), std::string::npos) << query.out;
  EXPECT_NE(query.out.find("main.rs"), std::string::npos) << query.out;
  auto missing = run({"query", ID, "nothing_like_it"});
  EXPECT_EQ(missing.code, 1u) << "no definition";
  EXPECT_FALSE(missing.out.empty());
  auto map = run({"map", ID, "--budget", "4000"});
  EXPECT_EQ(map.code, 0u);
  EXPECT_NE(map.out.find("config.rs"), std::string::npos);
  // Summary, the query that hit, the query that missed and map make 4; a miss counts as a use like
  // any other answer.
  EXPECT_EQ(uses(), 4u);
  auto counts = kb::usage::counts(dir_);
  ASSERT_TRUE(counts);
  // One of the four runs named a session, so its own count is 1 while the total is 4.
  EXPECT_EQ(counts->by_session.at("abcdef12"), 1u);
}

// Project facts count at once with their provenance; a global fact is never
// served before the person approves it.
TEST_F(KbCli, RememberedFactsAndApproval) {
  // The outer spaces and the tab inside are there to be normalised: the docs answer below shows
  // the fact trimmed, with a single space in place of the tab.
  auto project = run({"remember", ID, "  the\tbuild cache lives in target  ", "--session", "abcdef12"});
  ASSERT_EQ(project.code, 0u) << project.err;
  // The pattern is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  EXPECT_TRUE(std::regex_match(project.out, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n")));
  auto global = run({"remember", "--global", ID, "prefers", "short", "answers"});
  ASSERT_EQ(global.code, 0u) << global.err;
  // A UUID in text is 36 characters, 32 hexadecimal digits and 4 hyphens; the rest of the line is
  // the notice of the pending state.
  std::string gid = global.out.substr(0, 36);
  EXPECT_EQ(global.out, gid + " pending: the person approves it in Tarnwick before any session reads it\n");

  auto docs = run({"docs", ID, "cache"});
  EXPECT_EQ(docs.out, "agent memory (project, 2026-12-23, session abcdef12): the build cache lives in target\n");
  EXPECT_EQ(run({"docs", ID, "short answers"}).code, 1u) << "waiting for approval";

  auto waiting = kb::memory::pending(kb::memory::global_dir(state_));
  ASSERT_TRUE(waiting && waiting->size() == 1u);
  EXPECT_EQ((*waiting)[0].text, "prefers short answers");
  EXPECT_EQ((*waiting)[0].project_id, ID);
  // Appending the waiting entry as an `Add` to the same global folder plays the part of the
  // person's approval. The same search that found nothing above then finds the fact.
  ASSERT_TRUE(kb::memory::append(kb::memory::global_dir(state_), kb::memory::Add{(*waiting)[0]}));
  auto approved = run({"docs", ID, "short answers"});
  EXPECT_EQ(approved.code, 0u);
  EXPECT_NE(approved.out.find("agent memory (global, 2026-12-23, from project "), std::string::npos) << approved.out;

  // One text is blank and the other is 2001 characters, one past the limit of 2000. Neither may
  // print an id, since a caller would take that for a saved fact.
  for (const std::string& text : {std::string("   "), std::string(2001, 'x')}) {
    auto refused = run({"remember", ID, text});
    EXPECT_EQ(refused.code, 1u);
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(run({"remember", ID, "\n\t"}).err, "tarnwick kb: the text is empty\n");
  EXPECT_EQ(run({"remember", ID, std::string(2001, 'x')}).err,
            "tarnwick kb: the text has 2001 characters; the limit is 2000\n");
}

// Global facts wait for the person: past a bound of waiting facts an agent
// cannot add more, and the queue stays short enough to review.
TEST_F(KbCli, TheQueueOfWaitingGlobalFactsIsBounded) {
  const fs::path global = kb::memory::global_dir(state_);
  // The loop stops one short of the bound, leaving exactly one free place: the next global fact is
  // accepted and the one after it is refused.
  for (std::size_t i = 0; i + 1 < kb::memory::MAX_PENDING; ++i) {
    kb::memory::Entry e;
    // Padding the counter to 12 digits fills the last group of the UUID, so 7 becomes 000000000007
    // and each entry has its own id.
    e.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
    e.text = "fact " + std::to_string(i);
    ASSERT_TRUE(kb::memory::append(global, kb::memory::Pending{e}));
  }
  auto last = run({"remember", "--global", ID, "one", "more"});
  EXPECT_EQ(last.code, 0u) << last.err;
  auto refused = run({"remember", "--global", ID, "and", "another"});
  EXPECT_EQ(refused.code, 1u);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, fmt::format("tarnwick kb: {} global facts already wait for approval; the person reviews them in "
                                     "Tarnwick first\n",
                                     kb::memory::MAX_PENDING));
  auto waiting = kb::memory::pending(global);
  ASSERT_TRUE(waiting);
  // The queue is exactly full, which shows that the accepted fact was stored and the refused one
  // was not.
  EXPECT_EQ(waiting->size(), kb::memory::MAX_PENDING);
  // Project facts are not held back by the global queue.
  EXPECT_EQ(run({"remember", ID, "a project fact"}).code, 0u);
}

TEST_F(KbCli, HistoryFromTheIndex) {
  build();
  fs::path transcript = base_ / "t.jsonl";
  // Inside the raw string `\n` stays a JSON escape, so the record is one line of the file while
  // the message holds a line break. The three spaces and that break feed the white space check
  // below.
  std::ofstream(transcript) << R"({"type":"user","message":{"role":"user","content":"fix   parse_config in\nconfig.rs please"}})" "\n";
  {
    // The block ends the life of this index object before the first search, so the searches read
    // what a finished update left behind.
    auto index = tarnwick_core::session_search::SessionIndex::open(dir_);
    ASSERT_TRUE(index) << index.error().text();
    auto r = index->update({{"11111111-2222-3333-4444-555555555555", transcript, tarnwick_core::model::Agent::ClaudeCode}});
    ASSERT_TRUE(r) << r.error().text();
  }
  auto a = run({"history", ID, "parse_config"});
  ASSERT_EQ(a.code, 0u) << a.err;
  EXPECT_EQ(a.out.substr(0, a.out.find('\n')),
            "claude session 11111111-2222-3333-4444-555555555555 " + transcript.string());
  // The message mentions config.rs, a file of the map built above, and that is how the session is
  // tied to it.
  EXPECT_NE(a.out.find("  map files: config.rs"), std::string::npos) << a.out;
  // Three spaces in a row would be the message's own run after "fix"; the two that indent "  map
  // files" are allowed.
  EXPECT_EQ(a.out.find("   "), std::string::npos) << "white space collapsed: " << a.out;
  auto none = run({"history", ID, "zebra"});
  EXPECT_EQ(none.out, "No past session matches this term.\n");
  EXPECT_EQ(none.code, 1u);
  EXPECT_EQ(uses(), 2u);
  // A term of several words is one phrase: its words side by side and in order.
  auto phrase = run({"history", ID, "fix parse"});
  // "fix parse" matches although the transcript has three spaces between the words and goes on
  // with "_config" after the second.
  EXPECT_EQ(phrase.code, 0u) << phrase.err;
  EXPECT_EQ(phrase.out, a.out);
  EXPECT_EQ(run({"history", ID, "parse fix"}).out, "No past session matches this term.\n");

  // The window's worker in the middle of an update holds the write lock: a
  // search still answers, at once, from what was committed before.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "session_search.sqlite3").c_str(), &writer), SQLITE_OK);
  // `BEGIN IMMEDIATE` takes the write lock at once instead of at the first write, and the new
  // table leaves real uncommitted changes pending during the searches.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; CREATE TABLE busy_marker(x); INSERT INTO busy_marker VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(writer);
  auto during = run({"history", ID, "parse_config"});
  EXPECT_EQ(during.code, 0u) << during.err;
  EXPECT_EQ(during.out, a.out);
  EXPECT_EQ(run({"history", ID, "fix parse"}).out, a.out);
  // The rollback drops the marker table, so the index is left as the searches saw it.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

TEST_F(KbCli, AUseThatCannotBeRecordedKeepsTheAnswer) {
  // The map has to be built while the folder is still writable, since it is stored there.
  build();
  ::chmod(dir_.c_str(), 0555);
  if (::access((dir_ / "x").c_str(), F_OK) == 0 || ::geteuid() == 0) {
    // root writes anyway: replace the usage log by a folder instead
    ::chmod(dir_.c_str(), 0755);
    // A folder under the log's name cannot be opened for writing as a file, so recording fails for
    // root as well. The write permission comes back first because the folder has to be created
    // inside.
    fs::create_directories(dir_ / "usage.jsonl");
  }
  auto a = run({"query", ID, "parse_config"});
  EXPECT_EQ(a.code, 0u);
  EXPECT_NE(a.out.find("config.rs"), std::string::npos);
  // Searching backwards from position 0 tests for a prefix; the system's own reason after it is
  // left open.
  EXPECT_EQ(a.err.rfind("tarnwick kb: could not record the use: ", 0), 0u) << a.err;
}

// Twenty agents saving at once leave twenty whole lines.
TEST_F(KbCli, ConcurrentRemembersLeaveWholeLines) {
  // Separate processes are used rather than threads, as agents run the command, so nothing in
  // memory can put the writes in order.
  std::vector<pid_t> kids;
  for (int i = 0; i < 20; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The 300 repeated letters make each line long, and each child has its own letter, from a to
      // t, so mixed writes would garble the stored facts.
      auto a = cli::run_with(std::vector<std::string>{"remember", ID, "fact number " + std::to_string(i) + " " +
                                                                          std::string(300, 'a' + i % 26)},
                             state_, fixed_clock());
      // The child must leave here without returning to the test: it would otherwise fork children
      // of its own and run `TearDown`, deleting the folder its siblings are writing to.
      std::_Exit(int(a.code));
    }
    kids.push_back(pid);
  }
  // Every child is waited for before the facts are loaded, so the count below is not taken in the
  // middle of a write.
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto facts = kb::memory::load(dir_);
  ASSERT_TRUE(facts);
  std::set<std::string> texts;
  // "fact number " is 12 characters, so the search starts at the number and stops at the space
  // after it: "fact number 13 nnn" is cut to "fact number 13".
  for (const auto& f : *facts) texts.insert(f.text.substr(0, f.text.find(' ', 12)));
  // The two sizes work together: the first catches lost or extra facts, the second a fact stored
  // twice in place of another.
  EXPECT_EQ(facts->size(), 20u);
  EXPECT_EQ(texts.size(), 20u);
}

// The program itself, as an agent's shell runs it: a full standard output is
// a failure with its reason and code 1, with nothing half-said on success;
// arguments that are not UTF-8 and a missing subcommand fail before anything.
TEST_F(KbCli, TheProgramSaysWhatItCouldNotWrite) {
  build();
  struct Case {
    std::string shell;  ///< run with "$0" the program
    int code;
    // Just the start is compared, because a failed write is followed by a reason from the system.
    std::string err_start;
    bool usage;
  };
  const std::string id(ID);
  // Writes to /dev/full fail as on a full disk, while /dev/null accepts them. The shell's `printf`
  // turns `\377` into the byte 0xFF, which never occurs in UTF-8, and the message has to show it
  // escaped.
  const Case cases[] = {
      {"exec \"$0\" kb summary " + id + " >/dev/full", 1, "tarnwick kb: could not write the answer: ", false},
      {"exec \"$0\" kb summary " + id + " >/dev/null", 0, "", false},
      {"exec \"$0\" kb >/dev/null", 1, "tarnwick kb: a subcommand is required\n", true},
      {"exec \"$0\" kb query " + id + " \"$(printf 'a\\377')\" >/dev/null", 1,
       "tarnwick kb: the argument \"a\\xFF\" is not UTF-8\n", false},
  };
  for (const Case& c : cases) {
    platform::process::Command cmd;
    // The argument after the script becomes `$0`, so the program's path needs no quoting inside
    // the script text. `exec` replaces the shell, and the exit code is the program's own.
    cmd.argv = {"sh", "-c", c.shell, TW_TARNWICK_EXE};
    cmd.env_set = {{"TARNWICK_HOME", state_.string()}};
    // Without a display the subcommand has to work from a plain shell.
    cmd.env_unset = {"DISPLAY"};
    cmd.timeout = std::chrono::seconds(60);
    auto out = platform::process::run(cmd);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->exit_code, c.code) << c.shell << "\n" << out->err;
    EXPECT_EQ(out->err.substr(0, c.err_start.size()), c.err_start) << c.shell;
    if (c.code == 1 && !c.usage) {
      // The first line break has to be the last character, so the error is one complete line with
      // nothing after it.
      EXPECT_EQ(out->err.find('\n'), out->err.size() - 1) << "one line: " << out->err;
    }
    // Checked both ways: the usage text must appear for the missing subcommand and must stay away
    // in the other cases.
    EXPECT_EQ(out->err.find("usage: ") != std::string::npos, c.usage) << out->err;
  }
}

}  // namespace
