// The state readers of the agents without a hook of ours: Grok's event log,
// Antigravity's step transcript, and OpenCode's database written by the
// sqlite3 program in WAL mode, as OpenCode keeps it, with a second process
// holding the database locked.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <platform/process.hpp>
#include <tarnwick_core/metrics/state_files.hpp>

namespace {

namespace fs = std::filesystem;
namespace metrics = tarnwick_core::metrics;
using tarnwick_core::agent_state::AgentState;
using namespace std::chrono_literals;

// The parsers and readers use this for "the records do not tell". It is a normal answer, kept
// apart from a failed read, which comes back as an error.
constexpr std::optional<AgentState> NONE = std::nullopt;

// mkdtemp overwrites the X's in place, so the template must be a writable array. `path` copies the
// result before that array goes out of scope.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tw-statefiles-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // With an error_code these calls report failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    // Only the top folder gets its rights back here. A test that closes a folder below it has to
    // open that one again itself, or remove_all cannot empty it.
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
};

// Any earlier content is replaced. The stream is a temporary, so it is flushed and closed when the
// statement ends and the next call can read the file.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Lines are judged from the newest back. Some are passed over and the search goes on; others end
// it, even when they give no state.
TEST(GrokEvents, TheNewestDecidingEventGivesTheState) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<AgentState> state;
  };
  const std::string done = R"({"type":"turn_ended","outcome":"completed"})" "\n";
  // Two rows show the difference. `usage_reported` is unknown and skipped, so the permission
  // request before it still gives Permission. The cancelled turn end decides, so the result is
  // NONE although the completed turn before it would have given Idle.
  const Case cases[] = {
      {"empty", "", NONE},
      {"completed turn", R"({"type":"turn_started"})" "\n" + done, AgentState::Idle},
      {"a tool after the end", done + R"({"type":"tool_started","tool":"bash"})" "\n", AgentState::Busy},
      {"each working event", R"({"type":"first_token"})", AgentState::Busy},
      {"resolved permission", R"({"type":"permission_resolved"})", AgentState::Busy},
      {"unknown type after a permission",
       R"({"type":"permission_requested"})" "\n" R"({"type":"usage_reported","tokens":3})" "\n", AgentState::Permission},
      {"cancelled turn stops the search", done + R"({"type":"turn_ended","outcome":"cancelled"})" "\n", NONE},
      {"turn end without outcome", R"({"type":"tool_started"})" "\n" R"({"type":"turn_ended"})", NONE},
      {"permission phase", R"({"type":"phase_changed","phase":"permission_prompt"})", AgentState::Permission},
      {"working phase", R"({"type":"phase_changed","phase":"waiting_for_model"})", AgentState::Busy},
      {"unlisted phase is skipped", done + R"({"type":"phase_changed","phase":"compacting"})" "\n", AgentState::Idle},
      {"cut last line and CRLF", done + "\r\n" R"({"type":"tool_sta)", AgentState::Idle},
      {"not objects", "[1,2]\n\"turn_started\"\n{\"type\":7}\n", NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(metrics::grok::parse(c.text), c.state) << c.name;
}

TEST(GrokEvents, TheSessionFolderIsFoundUnderAnyFolderOfTheRoot) {
  TempDir tmp;
  const fs::path root = tmp.path / "sessions";
  const std::string id = "0b6f1c2e-5d7a-4e39-9a0c-2f4d8e6b1a77";
  auto none = metrics::grok::events_path(root, id);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "a missing root is no error";
  // The event file exists here but its session folder has another id, so a search by file name
  // alone would wrongly find it.
  write(root / "-home-me-other" / "another-id" / "events.jsonl", "");
  fs::create_directories(root / "-home-me-proj" / id / "events.jsonl");  // a folder is not the file
  none = metrics::grok::events_path(root, id);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  write(root / "-home-me-work" / id / "events.jsonl", R"({"type":"turn_started"})");
  auto found = metrics::grok::events_path(root, id);
  // The result has two layers: the outer one is false on an error, the inner one is empty when
  // nothing was found. Both must hold before `**found` may be used.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, root / "-home-me-work" / id / "events.jsonl");
  auto state = metrics::grok::read(**found);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, AgentState::Busy);
  // The superuser is not bound by permission bits, so the refusal cannot be produced when the
  // tests run as root.
  if (::geteuid() != 0) {
    fs::permissions(root, fs::perms::none);
    auto denied = metrics::grok::events_path(root, id);
    // The rights come back before the assertions, because a failed ASSERT leaves the test at once
    // and TempDir could not clear a closed folder.
    fs::permissions(root, fs::perms::owner_all);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind, metrics::MetricsErrorKind::Io);
    EXPECT_EQ(denied.error().path, root);
  }
}

// Here the search ends at the last line that is valid JSON, whatever it says. A running step gives
// NONE even after a finished answer, and so does `[]`, which parses but is no object. Only a line
// that does not parse, such as a cut one, hands the decision to the line before it.
TEST(AntigravityTranscript, TheLastStepThatParsesDecides) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<AgentState> state;
  };
  // There is no newline at the end, so rows that add a second line put one in between themselves.
  const std::string answer = R"({"status":"DONE","type":"PLANNER_RESPONSE","tool_calls":[]})";
  const Case cases[] = {
      {"empty", "", NONE},
      {"planner answer without calls", answer, AgentState::Idle},
      {"planner answer, calls missing", R"({"status":"DONE","type":"PLANNER_RESPONSE"})", AgentState::Idle},
      {"planner answer, calls not a list", R"({"status":"DONE","type":"PLANNER_RESPONSE","tool_calls":{}})",
       AgentState::Idle},
      {"planner answer with a call", R"({"status":"DONE","type":"PLANNER_RESPONSE","tool_calls":[{"name":"run"}]})",
       AgentState::Busy},
      {"another finished step", answer + "\n" R"({"status":"DONE","type":"RUN_COMMAND","tool_calls":[]})", AgentState::Busy},
      {"step not done", answer + "\n" R"({"status":"RUNNING","type":"PLANNER_RESPONSE"})", NONE},
      {"not an object", answer + "\n[]\n", NONE},
      {"cut last line", answer + "\n" R"({"status":"DO)", AgentState::Idle},
  };
  for (const Case& c : cases) EXPECT_EQ(metrics::antigravity::parse(c.text), c.state) << c.name;
  EXPECT_EQ(metrics::antigravity::transcript_path("/r", "abc"), fs::path("/r/brain/abc/.system_generated/logs/transcript.jsonl"));
}

// Unlike Grok's lookup, where a missing root is an empty answer, reading a transcript that does
// not exist is an error that carries the path.
TEST(AntigravityTranscript, AMissingFileIsNotFoundWithItsPath) {
  TempDir tmp;
  const fs::path p = metrics::antigravity::transcript_path(tmp.path, "0b6f1c2e-5d7a-4e39-9a0c-2f4d8e6b1a77");
  auto missing = metrics::antigravity::read(p);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, metrics::MetricsErrorKind::NotFound);
  EXPECT_EQ(missing.error().path, p);
  write(p, R"({"status":"DONE","type":"PLANNER_RESPONSE"})" "\n");
  auto read = metrics::antigravity::read(p);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, AgentState::Idle);
}

// For `user` and `assistant` the type alone is enough, even with absent or broken data. `idle`
// counts only when its data is an object whose outcome is `succeeded`. Types are compared with
// their case, so `User` gives NONE.
TEST(OpenCodeMessages, TheNewestMessageGivesTheState) {
  struct Case {
    const char* type;
    std::optional<std::string_view> data;
    std::optional<AgentState> state;
  };
  const Case cases[] = {
      {"user", std::nullopt, AgentState::Busy},
      {"assistant", "not json", AgentState::Busy},
      {"idle", R"({"outcome":"succeeded"})", AgentState::Idle},
      {"idle", R"({"outcome":"failed"})", NONE},
      {"idle", std::nullopt, NONE},
      {"idle", "[\"succeeded\"]", NONE},
      {"idle", "{", NONE},
      {"User", std::nullopt, NONE},
      {"tool", R"({"outcome":"succeeded"})", NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(metrics::opencode::from_last(c.type, c.data), c.state) << c.type;
}

class OpenCodeDatabase : public ::testing::Test {
 protected:
  fs::path db() const { return tmp_.path / "opencode" / "opencode.db"; }
  // Runs the sqlite3 program on the database with `sql` on its input.
  void sql(const std::string& text) {
    // sqlite3 creates the database file when needed, but not the folder it lies in.
    fs::create_directories(db().parent_path());
    platform::process::Command c;
    c.argv = {"sqlite3", db().string()};
    c.stdin_data = text;
    c.timeout = 20s;
    auto out = platform::process::run(c);
    // A failed ASSERT returns from this helper only; the test that called it carries on with the
    // failure recorded.
    ASSERT_TRUE(out && out->ok()) << (out ? out->err : out.error().text());
  }
  // WAL mode is stored in the database file, so later sqlite3 runs and the reader find it switched
  // on without setting it again.
  void make() {
    sql("PRAGMA journal_mode=WAL;\n"
        "CREATE TABLE session_message (id INTEGER PRIMARY KEY, session_id TEXT NOT NULL, seq INTEGER NOT NULL, "
        "type TEXT NOT NULL, data TEXT);\n");
  }
  TempDir tmp_;
};

TEST_F(OpenCodeDatabase, TheNewestMessageOfTheSessionIsRead) {
  make();
  // The rows of ses_a1 go in with seq 1, 3, 2. Taking the last inserted row would give Idle from
  // seq 2, while the largest seq is the assistant's row and gives Busy.
  sql("INSERT INTO session_message (session_id, seq, type, data) VALUES "
      "('ses_a1', 1, 'user', '{}'), ('ses_a1', 3, 'assistant', NULL), ('ses_a1', 2, 'idle', '{\"outcome\":\"succeeded\"}'),"
      "('ses_b2', 1, 'user', NULL), ('ses_b2', 2, 'idle', '{\"outcome\":\"succeeded\"}');\n");
  // When the last connection closes, SQLite may move the -wal content into the main file and
  // delete it, so either file will do.
  ASSERT_TRUE(fs::exists(db().string() + "-wal") || fs::exists(db()));
  auto a = metrics::opencode::read(db(), "ses_a1");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(*a, AgentState::Busy) << "the largest seq wins, not the last row";
  auto b = metrics::opencode::read(db(), "ses_b2");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(*b, AgentState::Idle);
  auto none = metrics::opencode::read(db(), "ses_c3");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, NONE);
  // Pasted into the statement, this text would make the condition true for every row and return
  // some state. As a bound value it is just an id that no row has.
  auto quote = metrics::opencode::read(db(), "ses_a1' or '1'='1");
  ASSERT_TRUE(quote);
  EXPECT_EQ(*quote, NONE) << "the id is bound, never part of the statement";
}

TEST_F(OpenCodeDatabase, MissingFilesTablesAndWrongColumnTypes) {
  auto missing = metrics::opencode::read(db(), "ses_a1");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, NONE);
  fs::create_directories(db());
  auto folder = metrics::opencode::read(db(), "ses_a1");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, NONE) << "a folder at the path is no database";
  // The folder is empty, so a plain remove is enough, and sqlite3 can then create a file at the
  // same path.
  fs::remove(db());
  sql("CREATE TABLE other (x);\n");
  auto no_table = metrics::opencode::read(db(), "ses_a1");
  ASSERT_FALSE(no_table);
  // Only the prefix and the path are pinned; the reason after them is the library's own wording.
  EXPECT_TRUE(no_table.error().text().starts_with("could not parse the output: " + db().string() + ": ")) << no_table.error().text();
  // Removing this one file is enough because the database was not put in WAL mode and has no
  // companion files to leave behind.
  fs::remove(db());
  // A column without a declared type keeps a number a number.
  sql("CREATE TABLE session_message (session_id TEXT, seq INTEGER, type TEXT, data);\n"
      "INSERT INTO session_message (session_id, seq, type, data) VALUES ('ses_a1', 1, 'idle', 7),"
      "('ses_b2', 1, 'user', CAST(x'C328' AS TEXT));\n");
  // A NULL in `data` is accepted, as the test above shows, but a number is not turned into text
  // and fails the read.
  auto number = metrics::opencode::read(db(), "ses_a1");
  ASSERT_FALSE(number);
  EXPECT_TRUE(number.error().text().starts_with("could not parse the output: " + db().string() + ": "));
  // The type is `user`, which gives Busy without looking at the data, and still the read fails:
  // the text is checked before the state is chosen.
  auto bad = metrics::opencode::read(db(), "ses_b2");
  EXPECT_FALSE(bad) << "data that is not UTF-8";
}

// While another process holds the database exclusively the read fails at
// once with the library's reason, and reads again once the lock is gone.
TEST_F(OpenCodeDatabase, ALockedDatabaseIsAnErrorNotAWait) {
  make();
  sql("INSERT INTO session_message (session_id, seq, type, data) VALUES ('ses_a1', 1, 'user', NULL);\n");
  const fs::path locked = tmp_.path / "locked";
  const fs::path hold = tmp_.path / "hold";
  // This file must exist before the holder starts, since its loop ends, and the lock with it, as
  // soon as the file is gone.
  write(hold, "");
  platform::process::Command c;
  c.argv = {"sqlite3", db().string()};
  // In WAL mode BEGIN EXCLUSIVE alone still lets others read; the exclusive locking mode is what
  // shuts them out. The shell line runs inside the open transaction, so `locked` appears only
  // after the lock is taken, and COMMIT waits until `hold` is removed.
  c.stdin_data = "PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\nINSERT INTO session_message (session_id, seq, type) "
                 "VALUES ('ses_a1', 2, 'assistant');\n.shell touch '" + locked.string() + "'; while [ -e '" +
                 hold.string() + "' ]; do sleep 0.05; done\nCOMMIT;\n";
  c.timeout = 60s;
  // The command is captured by copy, so the thread does not depend on the local one. Its result is
  // dropped; the marker files tell the test how far it has come.
  std::thread holder([c] { (void)platform::process::run(c); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(locked) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(locked));
  const auto start = std::chrono::steady_clock::now();
  auto busy = metrics::opencode::read(db(), "ses_a1");
  // The limit proves that the reader does not sit out the lock, which lasts until `hold` is
  // removed below.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // The lock is released and the thread joined before `busy` is judged, because leaving the test
  // with a joinable thread would end the whole program.
  fs::remove(hold);
  holder.join();
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().text().starts_with("could not parse the output: " + db().string() + ": ")) << busy.error().text();
  auto after = metrics::opencode::read(db(), "ses_a1");
  ASSERT_TRUE(after) << after.error().text();
  // Either row would give Busy, so this shows that reading works again, not which row was chosen.
  EXPECT_EQ(*after, AgentState::Busy);
}

}  // namespace
