// The session-search index on a real SQLite file: updates that skip what did
// not change, phrase search, the schema as the sqlite3 program sees it, and
// a second process searching while an update holds the write lock, and an
// update killed midway.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <platform/process.hpp>
#include <tarnwick_core/conversations/handoff.hpp>
#include <tarnwick_core/conversations/session_search.hpp>
#include <tarnwick_core/metrics/state_files.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick_core;
using namespace tarnwick_core::session_search;
using model::Agent;

const fs::path DATA = fs::path(TW_TEST_DATA) / "handoff";

// Whether the counts of rows and tokens of the word pairs are those of the words.
const std::string PAIRS_AGREE =
    "SELECT (SELECT block FROM turns_data WHERE id = 1) IS (SELECT block FROM turn_pairs_data WHERE id = 1)";

std::string claude_line(const std::string& role, const std::string& text) {
  if (role == "user")
    return R"({"type":"user","message":{"role":"user","content":")" + text + R"("}})";
  return R"({"type":"assistant","message":{"role":"assistant","model":"m","content":[{"type":"text","text":")" + text +
         R"("}]}})";
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "search-XXXXXX").string();
    root = ::mkdtemp(t.data());
    fs::create_directories(root / "kb");
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path transcript(const std::string& name, const std::vector<std::string>& lines) {
    fs::path p = root / name;
    std::ofstream f(p, std::ios::binary);
    for (const auto& l : lines) f << l << "\n";
    return p;
  }
  SessionIndex index() {
    auto opened = SessionIndex::open(root / "kb");
    EXPECT_TRUE(opened) << opened.error().text();
    return std::move(*opened);
  }
  // The sqlite3 program's answer to one statement.
  std::string cli(const std::string& sql) {
    platform::process::Command c;
    c.argv = {"sqlite3", (root / "kb" / FILE_NAME).string(), sql};
    c.timeout = std::chrono::seconds(20);
    auto out = platform::process::run(c);
    EXPECT_TRUE(out && out->ok()) << (out ? out->err : out.error().text());
    return out ? out->out : std::string();
  }
  // The hits FTS5 itself gives for a phrase over the turns table, by its own
  // rank, each as "session|snippet|path" on a line: what a search must give.
  std::string fts_hits(const std::string& phrase, std::size_t limit) {
    std::string match = "'\"";
    for (char c : phrase) match += c == '"' ? std::string("\"\"") : c == '\'' ? std::string("''") : std::string(1, c);
    match += "\"'";
    return cli("SELECT s || '|' || snippet(turns, 0, '', '', '…', 16) || '|' || p FROM turns JOIN ("
               "SELECT r, MIN(k) AS best, session_id AS s, path AS p FROM (SELECT t.rowid AS r, t.rank AS k, v.session_id, "
               "v.path FROM turns t JOIN turn_rows v ON v.id = t.rowid WHERE turns MATCH " + match +
               " ORDER BY t.rowid) GROUP BY session_id ORDER BY best, session_id LIMIT " + std::to_string(limit) +
               ") ON turns.rowid = r WHERE turns MATCH " + match + " ORDER BY best, s");
  }
  // The same from a search.
  static std::string hits_text(SessionIndex& db, const std::string& phrase, std::size_t limit) {
    auto hits = db.search(phrase, limit);
    EXPECT_TRUE(hits) << phrase << ": " << hits.error().text();
    std::string text;
    for (const auto& h : hits.value_or(std::vector<Hit>{})) text += h.session_id + "|" + h.snippet + "|" + h.path + "\n";
    return text;
  }

  fs::path root;
};

// The index holds past conversations: private to the user whatever the
// umask, and an older one open to others is made private when opened.
TEST_F(Search, TheIndexFileIsPrivate) {
  const mode_t old_mask = ::umask(022);
  fs::create_directories(root / "kb");
  { (void)index(); }
  struct stat info {};
  ASSERT_EQ(::stat((root / "kb" / FILE_NAME).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ::chmod((root / "kb" / FILE_NAME).c_str(), 0644);
  { (void)index(); }
  ASSERT_EQ(::stat((root / "kb" / FILE_NAME).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ::umask(old_mask);
}

TEST_F(Search, TheSchemaIsTheOneOtherProgramsRead) {
  { auto db = index(); }
  std::string schema = cli(".schema files");
  EXPECT_NE(schema.find("path TEXT PRIMARY KEY,"), std::string::npos) << schema;
  EXPECT_NE(schema.find("size INTEGER NOT NULL"), std::string::npos);
  std::string turns = cli("SELECT sql FROM sqlite_master WHERE name = 'turns'");
  EXPECT_NE(turns.find("CREATE VIRTUAL TABLE turns USING fts5("), std::string::npos) << turns;
  EXPECT_NE(turns.find("content='turn_rows'"), std::string::npos);
  // Opening twice is harmless.
  { auto db = index(); }
  // The sqlite3 program reads every turn with its transcript through the
  // view, and searches them as this module does; the texts are kept packed.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "the same words again ";
  text.pop_back();  // the reader trims the turn
  fs::path a = transcript("a.jsonl", {claude_line("user", "short"), claude_line("assistant", text)});
  auto db = index();
  ASSERT_TRUE(db.update({{"s-a", a, Agent::ClaudeCode}}));
  EXPECT_EQ(cli("SELECT id || '|' || path || '|' || session_id || '|' || agent || '|' || text FROM turn_rows ORDER BY id"),
            "1|" + a.string() + "|s-a|claude|short\n2|" + a.string() + "|s-a|claude|" + text + "\n");
  EXPECT_EQ(cli("SELECT rowid FROM turns WHERE turns MATCH 'words'"), "2\n");
  EXPECT_EQ(cli("SELECT length(body) = size, length(body) < size / 4 FROM turn_bodies ORDER BY id"), "1|0\n0|1\n");
}

// A file written by the earlier layout, which kept every text uncompressed
// in the full-text table with its transcript's columns, is never read as
// this one: searching it read-only is refused, and opening it to write drops
// it and indexes every transcript afresh, even one its rows call unchanged.
TEST_F(Search, AnIndexOfTheEarlierLayoutIsRebuilt) {
  fs::path a = transcript("a.jsonl", {claude_line("user", "fresh words")});
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  const std::string mtime = std::to_string(std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
  cli("CREATE TABLE files (path TEXT PRIMARY KEY, session_id TEXT NOT NULL, agent TEXT NOT NULL, mtime_ns INTEGER "
      "NOT NULL, size INTEGER NOT NULL);"
      "CREATE VIRTUAL TABLE turns USING fts5(path UNINDEXED, session_id UNINDEXED, agent UNINDEXED, text);"
      "CREATE TABLE turn_spans (path TEXT NOT NULL, first INTEGER NOT NULL, last INTEGER NOT NULL);"
      "INSERT INTO files VALUES ('" + a.string() + "', 's-a', 'claude', " + mtime + ", " + std::to_string(st.st_size) + ");"
      "INSERT INTO turns VALUES ('" + a.string() + "', 's-a', 'claude', 'stale words');"
      "INSERT INTO turn_spans VALUES ('" + a.string() + "', 1, 1);");
  auto reading = SessionIndex::open_read_only(root / "kb");
  ASSERT_FALSE(reading);
  EXPECT_EQ(reading.error().text(), "the session index was written by an earlier version and is rebuilt at its next refresh");
  auto db = index();
  auto r = db.update({{"s-a", a, Agent::ClaudeCode}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->indexed, 1u);
  EXPECT_EQ(r->unchanged, 0u);
  auto hits = db.search("words", 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].snippet, "fresh words");
  EXPECT_EQ(cli("SELECT text FROM turn_rows"), "fresh words\n");
  EXPECT_TRUE(SessionIndex::open_read_only(root / "kb"));
}

// Turns of about 1 KB, numbered so that they do not pack small, so that a
// few dozen transcripts fill more pages than SQLite's cache holds.
std::vector<std::string> long_turns(int count, const std::string& tag) {
  std::vector<std::string> lines;
  unsigned seed = static_cast<unsigned>(std::hash<std::string>{}(tag));
  for (int k = 0; k < count; ++k) {
    std::string text = tag + " turn " + std::to_string(k);
    while (text.size() < 1000) text += " the file " + std::to_string(seed = seed * 1103515245u + 12345u);
    lines.push_back(claude_line(k % 2 ? "assistant" : "user", text));
  }
  return lines;
}

TEST_F(Search, UpdatesSkipWhatDidNotChange) {
  fs::path a = transcript("a.jsonl", {claude_line("user", "make the login page blue"), claude_line("assistant", "done")});
  fs::path b = transcript("b.jsonl", {claude_line("user", "remove the old tests")});
  auto db = index();
  auto empty = db.update({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, IndexReport{});
  std::vector<Transcript> list = {{"s-a", a, Agent::ClaudeCode}, {"s-b", b, Agent::ClaudeCode}};
  auto first = db.update(list);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->indexed, 2u);
  EXPECT_EQ(cli("SELECT count(*) FROM turns"), "3\n");
  auto second = db.update(list);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->unchanged, 2u);
  EXPECT_EQ(second->indexed, 0u);

  // Touched with the same content: read again, never stored twice.
  timespec t[2] = {{1'800'000'000, 5}, {1'800'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), t, 0), 0);
  auto touched = db.update(list);
  ASSERT_TRUE(touched);
  EXPECT_EQ(touched->indexed, 1u);
  EXPECT_EQ(touched->unchanged, 1u);
  EXPECT_EQ(cli("SELECT count(*) FROM turns"), "3\n");
  EXPECT_EQ(cli("SELECT mtime_ns FROM files WHERE path = '" + a.string() + "'"), "1800000000000000005\n");

  // Another session id for the same file re-indexes it under that id.
  list[1].session_id = "s-b2";
  ASSERT_TRUE(db.update(list));
  EXPECT_EQ(cli("SELECT DISTINCT session_id FROM turn_rows WHERE path = '" + b.string() + "'"), "s-b2\n");

  // A vanished file still listed loses its rows; one no longer listed keeps them.
  fs::remove(b);
  auto gone = db.update({list[1]});
  ASSERT_TRUE(gone);
  ASSERT_EQ(gone->skipped.size(), 1u);
  EXPECT_EQ(gone->skipped[0].path, b);
  EXPECT_EQ(gone->skipped[0].reason, "No such file or directory (os error 2)");
  EXPECT_EQ(cli("SELECT count(*) FROM turns"), "2\n");
  EXPECT_EQ(cli("SELECT count(*) FROM files"), "1\n");
}

TEST_F(Search, SkipsWhatHasNoReaderAndIndexesEmptyTranscripts) {
  fs::path g = transcript("g.jsonl", {claude_line("user", "gemini words")});
  fs::path e = transcript("e.jsonl", {});
  fs::path bad = transcript("bad.jsonl", {"{oops", claude_line("user", "x")});
  auto db = index();
  std::vector<Transcript> list = {
      {"g", g, Agent::Gemini}, {"c", g, Agent::Custom}, {"e", e, Agent::ClaudeCode}, {"b", bad, Agent::ClaudeCode}};
  for (int round = 0; round < 2; ++round) {
    auto r = db.update(list);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->skipped.size(), 3u);
    EXPECT_EQ(r->skipped[0].reason, "no transcript reader for gemini");
    EXPECT_EQ(r->skipped[1].reason, "no transcript reader for shell");
    EXPECT_NE(r->skipped[2].reason.find(bad.string() + ":1:"), std::string::npos) << r->skipped[2].reason;
    EXPECT_EQ(r->indexed + r->unchanged, 1u);
  }
  EXPECT_EQ(cli("SELECT count(*) FROM files"), "1\n");
  EXPECT_EQ(cli("SELECT count(*) FROM turns"), "0\n");
}

TEST_F(Search, PhrasesFindOneHitPerSessionWithItsBestTurn) {
  std::string filler;
  for (int i = 0; i < 40; ++i) filler += "word" + std::to_string(i) + " ";
  fs::path a = transcript("a.jsonl", {claude_line("user", "the blue button"),
                                      claude_line("assistant", filler + "the blue button " + filler)});
  fs::path c = transcript("c.jsonl", {claude_line("user", "a \\\"quoted\\\" blue button here")});
  fs::copy_file(DATA / "codex.jsonl", root / "x.jsonl");
  auto db = index();
  ASSERT_TRUE(db.update({{"same", a, Agent::ClaudeCode}, {"other", c, Agent::ClaudeCode},
                         {"same", root / "x.jsonl", Agent::Codex}}));
  auto hits = db.search("blue button", 10);
  ASSERT_TRUE(hits) << hits.error().text();
  ASSERT_EQ(hits->size(), 2u);
  for (const auto& h : *hits) {
    EXPECT_EQ(h.snippet.find('['), std::string::npos);
    if (h.session_id == "same") {
      EXPECT_EQ(h.agent, Agent::ClaudeCode);
      EXPECT_EQ(h.snippet, "the blue button");  // the short turn ranks best
      EXPECT_EQ(h.path, a.string());
    }
  }
  // A long turn's snippet is cut to 16 tokens with "…".
  auto long_hit = db.search("word20 word21", 10);
  ASSERT_TRUE(long_hit);
  ASSERT_EQ(long_hit->size(), 1u);
  EXPECT_NE(long_hit->front().snippet.find("…"), std::string::npos);
  // Quotes, operators and stars are words of the phrase.
  for (std::string q : {"\"quoted\" blue", "blue AND", "blu*", "NEAR(blue button)", "path:blue"}) {
    auto r = db.search(q, 10);
    ASSERT_TRUE(r) << q << ": " << r.error().text();
    if (q == "\"quoted\" blue") {
      EXPECT_EQ(r->size(), 1u);
    }
    if (q == "blu*") {
      EXPECT_TRUE(r->empty());
    }
  }
  // Codex and Claude sessions of the same id are two hits.
  auto fix = db.search("Fix the failing test", 10);
  ASSERT_TRUE(fix);
  ASSERT_EQ(fix->size(), 1u);
  EXPECT_EQ(fix->front().agent, Agent::Codex);
  EXPECT_EQ(db.search("blue", 1)->size(), 1u);
  for (std::string q : {"", "   ", "\u00a0\u3000"}) EXPECT_TRUE(db.search(q, 10)->empty());
  EXPECT_TRUE(db.search("blue", 0)->empty());
}

TEST_F(Search, AnUnknownAgentInTheFileFailsTheSearch) {
  fs::path a = transcript("a.jsonl", {claude_line("user", "blue")});
  auto db = index();
  ASSERT_TRUE(db.update({{"s", a, Agent::ClaudeCode}}));
  cli("INSERT INTO files VALUES ('p', 'z', 'gemini', 0, 0); INSERT INTO turn_bodies VALUES (100, 4, 'blue');"
      "INSERT INTO turn_spans VALUES ('p', 100, 100); INSERT INTO turns (rowid, text) VALUES (100, 'blue')");
  auto r = db.search("blue", 10);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("index: 1"), std::string::npos);
}

TEST_F(Search, ReadOnlyOpenCreatesNothing) {
  auto r = SessionIndex::open_read_only(root / "kb");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unable to open database file");
  EXPECT_FALSE(fs::exists(root / "kb" / FILE_NAME));
}

// A rewritten transcript's turns go by their rowid spans.
TEST_F(Search, RewritesReplaceEveryOldTurn) {
  std::vector<Transcript> list;
  for (int i = 0; i < 5; ++i) {
    std::vector<std::string> lines;
    for (int k = 0; k <= i; ++k) lines.push_back(claude_line("user", "turn " + std::to_string(i) + " " + std::to_string(k)));
    list.push_back({"s" + std::to_string(i), transcript("t" + std::to_string(i) + ".jsonl", lines), Agent::ClaudeCode});
  }
  auto db = index();
  ASSERT_TRUE(db.update(list));
  EXPECT_EQ(cli("SELECT count(*) FROM turns"), "15\n");
  std::ofstream(list[2].path, std::ios::app) << claude_line("assistant", "grown") << "\n";
  timespec t[2] = {{1'800'000'000, 0}, {1'800'000'000, 0}};
  ::utimensat(AT_FDCWD, list[3].path.c_str(), t, 0);
  auto r = db.update(list);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->indexed, 2u);
  EXPECT_EQ(cli("SELECT count(*) FROM turns"), "16\n");
  EXPECT_EQ(cli("SELECT count(*) FROM turn_rows WHERE path = '" + list[2].path.string() + "'"), "4\n");
  EXPECT_EQ(cli("SELECT count(*) FROM turn_rows WHERE path = '" + list[3].path.string() + "'"), "4\n");
}

// A transcript that grew by whole lines keeps its rows and gains only its
// new turns; one rewritten, cut short, or ending in a line that a longer line
// would read again is read whole. Either way its rows are what the reader
// gives for the whole file, or none with the reader's error.
TEST_F(Search, GrownTranscriptsAddOnlyTheirNewTurns) {
  auto line = [](const std::string& text) { return claude_line("user", text) + "\n"; };
  const std::string half = line("torn").substr(0, 20);
  struct Step {
    std::string bytes;
    bool append = true;
    bool keeps_rows = true;  ///< the turns there before keep their rows
  };
  const std::vector<std::vector<Step>> cases = {
      {{line("a")}, {line("b") + line("c")}, {line("d")}, {line("x"), false, false}},
      {{line("a") + half}, {line("torn").substr(20) + line("b")}},
      {{line("a") + claude_line("user", "no line feed yet")}, {"\n" + line("c"), true, false}},
      {{line("a")}, {line("rewritten") + line("longer"), false, false}},
      {{line("a")}, {"not json\n" + line("b"), true, false}, {line("c"), false, false}},
      {{line("a")}, {"{\"type\":\"summary\"}\n"}, {line("b")}},
      {{line("a")}, {"\xff\xfe\n", true, false}},
      {{""}, {line("first")}, {line("second")}},
  };
  auto db = index();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path path = root / ("g" + std::to_string(i) + ".jsonl");
    const std::string where = "'" + path.string() + "'";
    const std::vector<Transcript> list = {{"s" + std::to_string(i), path, Agent::ClaudeCode}};
    std::string before;
    for (std::size_t k = 0; k < cases[i].size(); ++k) {
      const Step& step = cases[i][k];
      std::ofstream(path, step.append ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary) << step.bytes;
      timespec t[2] = {{1'800'000'000 + time_t(k), 0}, {1'800'000'000 + time_t(k), 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
      const std::string label = "case " + std::to_string(i) + " step " + std::to_string(k);
      auto r = db.update(list);
      ASSERT_TRUE(r) << label << ": " << r.error().text();
      const std::string rows = cli("SELECT id || ' ' || text FROM turn_rows WHERE path = " + where + " ORDER BY id");
      auto want = handoff::claude_turns(path);
      if (!want) {
        ASSERT_EQ(r->skipped.size(), 1u) << label;
        EXPECT_EQ(r->skipped[0].reason, want.error().text()) << label;
        EXPECT_EQ(rows, "") << label;
        EXPECT_EQ(cli("SELECT count(*) FROM files WHERE path = " + where), "0\n") << label;
      } else {
        EXPECT_EQ(r->indexed, 1u) << label;
        std::string texts, got;
        for (const auto& turn : *want) texts += turn.text + "\n";
        for (std::string_view rest = rows; !rest.empty();) {
          const std::string_view one = rest.substr(0, rest.find('\n') + 1);
          got += one.substr(one.find(' ') + 1);
          rest.remove_prefix(one.size());
        }
        EXPECT_EQ(got, texts) << label;
        if (step.keeps_rows) {
          EXPECT_TRUE(rows.starts_with(before)) << label << "\n" << rows << "---\n" << before;
        }
        EXPECT_EQ(db.update(list)->unchanged, 1u) << label;
      }
      before = rows;
    }
  }
  // The spans of grown files still place every turn: the last turn of each
  // is found under its own session.
  auto hits = db.search("second", 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].session_id, "s7");
  EXPECT_EQ(cli("SELECT count(*) FROM turn_bodies b WHERE NOT EXISTS (SELECT 1 FROM turn_spans s WHERE b.id BETWEEN "
                "s.first AND s.last)"),
            "0\n");
}

// A Codex rollout that grows is read from its recorded end too: the nested
// tasks started before that end still keep their completed items out, a torn
// last line is read once it is whole, and a rollout replaced or cut short is
// read whole. Its rows are always what the reader gives for the whole file.
TEST_F(Search, GrownRolloutsAddOnlyTheirNewTurns) {
  auto event = [](const std::string& payload) { return R"({"type":"event_msg","payload":)" + payload + "}\n"; };
  auto said = [&](const std::string& text) { return event(R"({"type":"user_message","message":")" + text + R"("})"); };
  auto answer = [&](const std::string& turn, const std::string& text) {
    return event(R"({"type":"item_completed","turn_id":")" + turn +
                 R"(","item":{"type":"AgentMessage","content":[{"type":"Text","text":")" + text + R"("}]}})");
  };
  const std::string meta = R"({"type":"session_meta","payload":{"id":"r1"}})" "\n";
  const std::string torn = said("half and half");
  struct Step {
    std::string bytes;
    bool append = true;
    bool keeps_rows = true;
  };
  const std::vector<std::vector<Step>> cases = {
      {{meta + said("a")}, {answer("root", "b")}, {said("c") + answer("root", "d")}},
      {{meta + event(R"({"type":"task_started","turn_id":"child","root_turn_id":"root"})") + said("a")},
       {answer("child", "hidden") + answer("root", "shown")},
       {answer("child", "still hidden")}},
      {{meta + said("a") + torn.substr(0, 25)}, {torn.substr(25) + said("b")}},
      {{meta + said("a")}, {meta + said("replaced"), false, false}},
      {{meta + said("a") + said("b")}, {meta, false, false}, {said("c")}},
      {{meta + said("a")}, {"{broken\n", true, false}, {meta + said("again"), false, false}},
  };
  auto db = index();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path path = root / ("rollout-" + std::to_string(i) + ".jsonl");
    const std::string where = "'" + path.string() + "'";
    const std::vector<Transcript> list = {{"r" + std::to_string(i), path, Agent::Codex}};
    std::string before;
    for (std::size_t k = 0; k < cases[i].size(); ++k) {
      const Step& step = cases[i][k];
      std::ofstream(path, step.append ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary) << step.bytes;
      timespec t[2] = {{1'800'000'000 + time_t(k), 0}, {1'800'000'000 + time_t(k), 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
      const std::string label = "case " + std::to_string(i) + " step " + std::to_string(k);
      auto r = db.update(list);
      ASSERT_TRUE(r) << label << ": " << r.error().text();
      const std::string rows = cli("SELECT id || ' ' || text FROM turn_rows WHERE path = " + where + " ORDER BY id");
      auto want = handoff::codex_turns(path);
      if (!want) {
        ASSERT_EQ(r->skipped.size(), 1u) << label;
        EXPECT_EQ(r->skipped[0].reason, want.error().text()) << label;
        EXPECT_EQ(rows, "") << label;
      } else {
        EXPECT_EQ(r->indexed, 1u) << label;
        std::string texts, got;
        for (const auto& turn : *want) texts += turn.text + "\n";
        for (std::string_view rest = rows; !rest.empty();) {
          const std::string_view one = rest.substr(0, rest.find('\n') + 1);
          got += one.substr(one.find(' ') + 1);
          rest.remove_prefix(one.size());
        }
        EXPECT_EQ(got, texts) << label;
        if (step.keeps_rows) {
          EXPECT_TRUE(rows.starts_with(before)) << label << "\n" << rows << "---\n" << before;
        }
        EXPECT_EQ(db.update(list)->unchanged, 1u) << label;
      }
      before = rows;
    }
  }
  // Each rollout's nested tasks are kept once, and go with its rows.
  EXPECT_EQ(cli("SELECT path || ' ' || turn_id FROM nested_tasks"), (root / "rollout-1.jsonl").string() + " child\n");
  fs::remove(root / "rollout-1.jsonl");
  ASSERT_TRUE(db.update({{"r1", root / "rollout-1.jsonl", Agent::Codex}}));
  EXPECT_EQ(cli("SELECT count(*) FROM nested_tasks"), "0\n");
}

// A grown transcript listed twice in one update is written once.
TEST_F(Search, AGrownTranscriptListedTwiceIsWrittenOnce) {
  fs::path a = transcript("a.jsonl", {claude_line("user", "one")});
  auto db = index();
  ASSERT_TRUE(db.update({{"s", a, Agent::ClaudeCode}}));
  std::ofstream(a, std::ios::app) << claude_line("user", "two") << "\n";
  auto r = db.update({{"s", a, Agent::ClaudeCode}, {"s", a, Agent::ClaudeCode}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->indexed, 1u);
  EXPECT_EQ(r->unchanged, 1u);
  EXPECT_EQ(cli("SELECT group_concat(text, '|') FROM turns"), "one|two\n");
}

// A file listed under two ids, in two batches read ahead of their writing,
// ends as the list's order makes it: written under each id in turn.
TEST_F(Search, AFileListedUnderTwoIdsEndsUnderTheLast) {
  std::vector<Transcript> list;
  for (int t = 0; t < 150; ++t)
    list.push_back({"s" + std::to_string(t), transcript("t" + std::to_string(t) + ".jsonl", {claude_line("user", "x")}),
                    Agent::ClaudeCode});
  auto db = index();
  ASSERT_TRUE(db.update({{"b", list[1].path, Agent::ClaudeCode}}));
  list[1].session_id = "a";
  list[100] = {"b", list[1].path, Agent::ClaudeCode};
  auto r = db.update(list);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->indexed, 150u);
  EXPECT_EQ(r->unchanged, 0u);
  EXPECT_EQ(cli("SELECT session_id FROM turn_rows WHERE path = '" + list[1].path.string() + "'"), "b\n");
  EXPECT_EQ(cli("SELECT count(*) FROM turns"), "149\n");
}

// Many transcripts, some with the same words: each phrase finds the sessions,
// best turns and order that the plain statement over the turns table gives
// (the sqlite3 program ranking every matching turn and keeping each
// session's best), also for turns indexed before the rowid spans existed.
TEST_F(Search, HitsFollowTheRankOfEveryMatchingTurn) {
  const char* words[] = {"the", "file", "test", "build", "red", "blue", "green", "fix"};
  std::vector<Transcript> list;
  unsigned seed = 11;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int t = 0; t < 90; ++t) {
    std::vector<std::string> lines;
    for (int k = 0; k < 6; ++k) {
      std::string text;
      for (unsigned w = 0, n = 3 + next() % 30; w < n; ++w) text += std::string(words[next() % 8]) + " ";
      lines.push_back(claude_line(k % 2 ? "assistant" : "user", text));
    }
    list.push_back({"s" + std::to_string(t % 70), transcript("t" + std::to_string(t) + ".jsonl", lines), Agent::ClaudeCode});
  }
  auto db = index();
  ASSERT_TRUE(db.update(list));
  std::size_t limit = 12;
  auto expected = [&](const std::string& phrase) { return fts_hits(phrase, limit); };
  auto got = [&](const std::string& phrase) { return hits_text(db, phrase, limit); };
  // A search weighs only the turns that can still be a best hit: the
  // fewer hits asked for, the fewer it weighs, with the same answer.
  for (std::size_t n : {std::size_t(1), std::size_t(3), std::size_t(12), std::size_t(100)}) {
    limit = n;
    for (const char* phrase : {"the file", "red", "blue green fix", "test build the", "file file"}) {
      const std::string want = expected(phrase);
      EXPECT_FALSE(want.empty()) << phrase;
      EXPECT_EQ(got(phrase), want) << phrase << " limit " << n;
    }
  }
}

// A phrase common enough is searched in parts, on connections of their own,
// with the answer the plain statement over all turns gives.
TEST_F(Search, ACommonPhraseSearchedInPartsGivesTheSameHits) {
  const char* words[] = {"the", "file", "test", "build", "red", "blue", "green", "fix"};
  std::vector<Transcript> list;
  unsigned seed = 5;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int t = 0; t < 900; ++t) {
    std::vector<std::string> lines;
    for (int k = 0; k < 8; ++k) {
      std::string text;
      for (unsigned w = 0, n = 4 + next() % 40; w < n; ++w) text += std::string(words[next() % 8]) + " ";
      lines.push_back(claude_line(k % 2 ? "assistant" : "user", text));
    }
    list.push_back({"s" + std::to_string(t % 600), transcript("t" + std::to_string(t) + ".jsonl", lines), Agent::ClaudeCode});
  }
  ASSERT_TRUE(index().update(list));
  auto reader = SessionIndex::open_read_only(root / "kb");
  ASSERT_TRUE(reader);
  for (const char* phrase : {"the file", "red", "file file"}) {
    for (std::size_t limit : {std::size_t(1), std::size_t(10), std::size_t(700)}) {
      const std::string want = fts_hits(phrase, limit);
      const std::string got = hits_text(*reader, phrase, limit);
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(got, want) << phrase << " limit " << limit;
    }
  }
}

// Past the first batch of files read together, skipped files keep the order
// listed, and a file listed twice is indexed once.
TEST_F(Search, LongListsKeepTheirOrderAndIndexAFileOnce) {
  std::vector<Transcript> list;
  std::vector<fs::path> missing;
  for (int t = 0; t < 150; ++t) {
    const std::string name = "t" + std::to_string(t) + ".jsonl";
    if (t % 37 == 5) {
      missing.push_back(root / name);
      list.push_back({"s" + std::to_string(t), root / name, Agent::ClaudeCode});
      continue;
    }
    list.push_back({"s" + std::to_string(t), transcript(name, {claude_line("user", "turn " + std::to_string(t))}),
                    Agent::ClaudeCode});
  }
  list.insert(list.begin() + 3, list[2]);
  auto db = index();
  auto r = db.update(list);
  ASSERT_TRUE(r) << r.error().text();
  std::vector<fs::path> skipped;
  for (const auto& s : r->skipped) skipped.push_back(s.path);
  EXPECT_EQ(skipped, missing);
  EXPECT_EQ(r->indexed, 150u - missing.size());
  EXPECT_EQ(r->unchanged, 1u);
  EXPECT_EQ(cli("SELECT count(*) FROM turns"), std::to_string(150 - missing.size()) + "\n");
  auto again = db.update(list);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->unchanged, 151u - missing.size());
  EXPECT_EQ(again->indexed, 0u);
}

// While the sqlite3 program holds the write lock, a search waits for it; an
// update waits too and then applies whole.
// SQLite's count of the memory it holds is one total under one lock that
// every allocation takes: left on, a common phrase's search threads spent
// most of their time waiting on each other. It can only be turned off before
// SQLite starts, so each case runs in a process of its own (the test program
// started afresh), whichever of this library's databases opens first there.
TEST_F(Search, NoOpenLeavesSqliteCountingItsMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path events = root / "opencode.db";
  std::ofstream(events).flush();  // an empty file: SQLite opens it as an empty database
  struct Case {
    const char* first;
    std::function<void()> open;
  };
  const std::vector<Case> cases = {
      {"the index, read-write", [&] { (void)SessionIndex::open(root / "kb"); }},
      {"the index, read-only", [&] { (void)SessionIndex::open_read_only(root / "kb"); }},
      {"an agent's state database", [&] { (void)metrics::opencode::read(events, "s"); }},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          c.open();
          fs::path a = transcript("a.jsonl", {claude_line("user", "blue sky"), claude_line("assistant", "blue sea")});
          auto db = SessionIndex::open(root / "kb");
          bool found = db && db->update({{"s", a, Agent::ClaudeCode}}) && db->search("blue", 10).value_or(std::vector<Hit>{}).size() == 1;
          std::fprintf(stderr, "found %d, counted %lld bytes\n", int(found), (long long)sqlite3_memory_used());
          std::_Exit(found && sqlite3_memory_used() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "found 1, counted 0 bytes")
        << "first opened: " << c.first;
  }
}

TEST_F(Search, ASecondProcessHoldingTheLockIsWaitedFor) {
  fs::path a = transcript("a.jsonl", {claude_line("user", "blue sky")});
  auto db = index();
  ASSERT_TRUE(db.update({{"s", a, Agent::ClaudeCode}}));
  platform::process::Command c;
  c.argv = {"sqlite3", (root / "kb" / FILE_NAME).string()};
  c.stdin_data = "BEGIN EXCLUSIVE;\nINSERT INTO files VALUES ('q','q','claude',1,1);\n.shell sleep 1\nCOMMIT;\n";
  c.timeout = std::chrono::seconds(20);
  std::thread holder([c] { platform::process::run(c); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto reader = SessionIndex::open_read_only(root / "kb");
  ASSERT_TRUE(reader);
  auto start = std::chrono::steady_clock::now();
  auto hits = reader->search("blue sky", 10);
  EXPECT_TRUE(hits && hits->size() == 1u) << (hits ? "" : hits.error().text());
  fs::path b = transcript("b.jsonl", {claude_line("user", "green grass")});
  auto r = db.update({{"s", a, Agent::ClaudeCode}, {"t", b, Agent::ClaudeCode}});
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  holder.join();
  EXPECT_EQ(cli("SELECT count(*) FROM files"), "3\n");
}

// A process killed in the middle of a large update leaves the index as it
// was before that update: the next read-write open rolls the rest back. The
// killed update rewrites every transcript indexed before, more pages than
// SQLite's cache holds, so some of the file's old pages are overwritten in
// place, and stops at a transcript that is a pipe nobody writes to.
TEST_F(Search, AnUpdateKilledMidwayLeavesTheIndexAsItWas) {
  std::vector<Transcript> list;
  for (int t = 0; t < 60; ++t) {
    const std::string name = "t" + std::to_string(t);
    list.push_back({"s" + std::to_string(t), transcript(name + ".jsonl", long_turns(40, name)), Agent::ClaudeCode});
  }
  ASSERT_TRUE(index().update(list));
  const fs::path file = root / "kb" / FILE_NAME;
  const std::string before =
      cli("SELECT count(*) FROM turns; SELECT count(*) FROM files; SELECT count(*) FROM turn_spans; "
          "SELECT count(*) FROM file_ends; SELECT k || '=' || v FROM turns_config ORDER BY k");
  for (int t = 0; t < 60; ++t) transcript("t" + std::to_string(t) + ".jsonl", long_turns(39, "u" + std::to_string(t)));
  for (int t = 60; t < 140; ++t) {
    const std::string name = "t" + std::to_string(t);
    list.push_back({"s" + std::to_string(t), transcript(name + ".jsonl", long_turns(40, name)), Agent::ClaudeCode});
  }
  const auto size_before = fs::file_size(file);
  const fs::path pipe = root / "pipe.jsonl";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  list.insert(list.begin() + 135, {"p", pipe, Agent::ClaudeCode});

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(3);
    auto db = SessionIndex::open(root / "kb");
    if (db) (void)db->update(list);
    ::_exit(2);  // only once the pipe is written to, which it never is
  }
  int writer = -1;
  auto reap = [&] {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (writer >= 0) ::close(writer);
    return status;
  };
  // The pipe opens for writing once the update reads it; by then the update
  // has written into the file beyond what SQLite's cache holds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  while (fs::file_size(file) <= size_before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool wrote = writer >= 0 && fs::file_size(file) > size_before;
  const bool journal = fs::exists(root / "kb" / (std::string(FILE_NAME) + "-journal"));
  const int status = reap();
  ASSERT_TRUE(wrote) << "the update never reached the pipe";
  ASSERT_TRUE(journal);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  {
    auto db = index();
  }
  EXPECT_EQ(cli("SELECT count(*) FROM turns; SELECT count(*) FROM files; SELECT count(*) FROM turn_spans; "
                "SELECT count(*) FROM file_ends; SELECT k || '=' || v FROM turns_config ORDER BY k"),
            before);
  EXPECT_EQ(cli("PRAGMA integrity_check; INSERT INTO turns (turns) VALUES ('integrity-check'); SELECT 'fts ok'"),
            "ok\nfts ok\n");
  auto reader = SessionIndex::open_read_only(root / "kb");
  ASSERT_TRUE(reader);
  auto hits = reader->search("t1 turn 2", 10);
  ASSERT_TRUE(hits) << hits.error().text();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(reader->search("t80 turn 2", 10)->size(), 0u);

  // The same update with the pipe gone applies whole.
  fs::remove(pipe);
  auto r = index().update(list);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->indexed, 140u);
  EXPECT_EQ(r->unchanged, 0u);
  EXPECT_EQ(r->skipped.size(), 1u);
  EXPECT_EQ(cli("SELECT count(*) FROM turns"), std::to_string(60 * 39 + 80 * 40) + "\n");
}

// Phrases of short words are searched by their pairs of neighbouring words:
// what matches, how it ranks and its snippet are what FTS5 gives over the
// words, whatever lies between them (punctuation, case, accents, box
// drawing, emoji), in CJK, with a longer word in the way or in the phrase.
TEST_F(Search, PhrasesFindWhatTheirWordsFindInFts5) {
  const std::vector<std::string> texts = {
      "The File was saved",                      // t0
      "see the-file, (the) file; THE.FILE",      // t1
      "the big file and the other file",         // t2: the words apart
      "file the other way",                      // t3
      "thé fîle with accents",                   // t4
      "the 🎉 file and ─┼─ box the ─ file",      // t5
      "字 的 中 文 and 中文字 的",                // t6
      "the filesystem is not the file system",   // t7
      "a b longword b c",                        // t8: a pair on each side of a long word
      "a b c at last",                           // t9
      "the the the file",                        // t10
      "fix the file now fix the file",           // t11
      "check error, build error check errors check",  // t12: words of the longest kept length
  };
  std::vector<Transcript> list;
  for (std::size_t i = 0; i < texts.size(); ++i)
    list.push_back({"t" + std::to_string(i), transcript("p" + std::to_string(i) + ".jsonl", {claude_line("user", texts[i])}),
                    Agent::ClaudeCode});
  auto db = index();
  ASSERT_TRUE(db.update(list));
  auto reader = SessionIndex::open_read_only(root / "kb");
  ASSERT_TRUE(reader);
  const std::vector<std::string> the_file = {"t0", "t1", "t10", "t11", "t4", "t5", "t7"};
  struct Case {
    std::string phrase;
    std::vector<std::string> sessions;  ///< in session order
  };
  const std::vector<Case> cases = {
      {"the file", the_file},
      {"THE FILE", the_file},
      {"the-file", the_file},
      {"thé file", the_file},
      {"─ the 🎉 file ─", the_file},
      {"file the", {"t1", "t3"}},
      {"big file", {"t2"}},
      {"the other file", {"t2"}},
      {"the the", {"t10"}},
      {"fix the file", {"t11"}},
      {"a b c", {"t9"}},
      {"a b", {"t8", "t9"}},
      {"b c", {"t8", "t9"}},
      {"字 的", {"t6"}},
      {"中文字 的", {"t6"}},
      {"the file system", {"t7"}},
      {"longword b", {"t8"}},
      {"file and the", {"t2"}},
      {"check error", {"t12"}},
      {"build error check", {"t12"}},
      {"errors check", {"t12"}},
      {"check errors", {"t12"}},
      {"big the", {}},
      {"🎉", {}},
  };
  for (const Case& c : cases) {
    for (std::size_t limit : {std::size_t(2), std::size_t(100)}) {
      const std::string want = fts_hits(c.phrase, limit);
      EXPECT_EQ(hits_text(db, c.phrase, limit), want) << c.phrase << " limit " << limit;
      EXPECT_EQ(hits_text(*reader, c.phrase, limit), want) << c.phrase << " limit " << limit;
    }
    auto hits = reader->search(c.phrase, 100);
    ASSERT_TRUE(hits) << c.phrase;
    std::vector<std::string> sessions;
    for (const auto& h : *hits) sessions.push_back(h.session_id);
    std::sort(sessions.begin(), sessions.end());
    EXPECT_EQ(sessions, c.sessions) << c.phrase;
  }
}

// The pairs follow the transcripts: a grown one's new turns are found, a
// rewritten one's old turns are not, a new one's are, with FTS5's ranks.
TEST_F(Search, PhrasesFollowNewGrownAndRewrittenTranscripts) {
  fs::path a = transcript("a.jsonl", {claude_line("user", "the file is here"), claude_line("assistant", "fix it")});
  fs::path b = transcript("b.jsonl", {claude_line("user", "old text to go"), claude_line("assistant", "the file too")});
  std::vector<Transcript> list = {{"a", a, Agent::ClaudeCode}, {"b", b, Agent::ClaudeCode}};
  auto db = index();
  ASSERT_TRUE(db.update(list));
  EXPECT_EQ(hits_text(db, "old text", 10), "b|old text to go|" + b.string() + "\n");
  std::ofstream(a, std::ios::app | std::ios::binary) << claude_line("user", "a new pair of words") << "\n"
                                                     << claude_line("assistant", "the file the file") << "\n";
  {
    std::ofstream rewrite(b, std::ios::trunc | std::ios::binary);
    rewrite << claude_line("user", "all new text") << "\n";
  }
  timespec t[2] = {{1'900'000'000, 0}, {1'900'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), t, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), t, 0), 0);
  list.push_back({"c", transcript("c.jsonl", {claude_line("user", "one more: the file")}), Agent::ClaudeCode});
  auto r = db.update(list);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->indexed, 3u);
  EXPECT_EQ(cli(PAIRS_AGREE), "1\n");
  auto reader = SessionIndex::open_read_only(root / "kb");
  ASSERT_TRUE(reader);
  EXPECT_EQ(hits_text(*reader, "old text", 10), "");
  EXPECT_EQ(hits_text(*reader, "new pair", 10), "a|a new pair of words|" + a.string() + "\n");
  EXPECT_EQ(hits_text(*reader, "new text", 10), "b|all new text|" + b.string() + "\n");
  for (const char* phrase : {"the file", "the file the", "file the", "new pair of", "text"}) {
    const std::string want = fts_hits(phrase, 10);
    EXPECT_FALSE(want.empty()) << phrase;
    EXPECT_EQ(hits_text(*reader, phrase, 10), want) << phrase;
  }
}

// A writer that knows only the words table (an earlier version) leaves
// pairs that do not agree with the words: they are not searched, and the
// next read-write open makes them afresh.
TEST_F(Search, PairsThatDisagreeWithTheWordsAreMadeAfresh) {
  fs::path a = transcript("a.jsonl", {claude_line("user", "the file one"), claude_line("assistant", "the file two")});
  ASSERT_TRUE(index().update({{"a", a, Agent::ClaudeCode}}));
  EXPECT_EQ(cli(PAIRS_AGREE), "1\n");
  cli("INSERT INTO files VALUES ('p', 'z', 'claude', 0, 0); INSERT INTO turn_bodies VALUES (100, 12, 'the file new');"
      "INSERT INTO turn_spans VALUES ('p', 100, 100); INSERT INTO turns (rowid, text) VALUES (100, 'the file new')");
  EXPECT_EQ(cli(PAIRS_AGREE), "0\n");
  const std::vector<std::string> phrases = {"the file", "file new"};
  std::vector<std::string> wants;
  for (const auto& phrase : phrases) {
    wants.push_back(fts_hits(phrase, 10));
    EXPECT_NE(wants.back().find("z|the file new|p"), std::string::npos) << wants.back();
  }
  {
    auto reader = SessionIndex::open_read_only(root / "kb");
    ASSERT_TRUE(reader);
    for (std::size_t i = 0; i < phrases.size(); ++i) EXPECT_EQ(hits_text(*reader, phrases[i], 10), wants[i]) << phrases[i];
  }
  auto db = index();
  EXPECT_EQ(cli(PAIRS_AGREE), "1\n");
  for (std::size_t i = 0; i < phrases.size(); ++i) EXPECT_EQ(hits_text(db, phrases[i], 10), wants[i]) << phrases[i];
}

// A file written before the word pairs is searched by its words until its
// next read-write open, which makes the pairs from the texts it keeps:
// no transcript is read again and every search gives what it gave.
TEST_F(Search, AnIndexWithoutWordPairsGetsThemFromItsOwnTexts) {
  std::vector<Transcript> list;
  for (int t = 0; t < 6; ++t)
    list.push_back({"s" + std::to_string(t),
                    transcript("w" + std::to_string(t) + ".jsonl",
                               {claude_line("user", "turn " + std::to_string(t) + " of the file"),
                                claude_line("assistant", t % 2 ? "the file the file, fixed" : "no match here")}),
                    Agent::ClaudeCode});
  ASSERT_TRUE(index().update(list));
  // The layout before the pairs: this one without the table and its shadow tables.
  cli("PRAGMA writable_schema = ON; DELETE FROM sqlite_master WHERE name = 'turn_pairs'");
  cli("DROP TABLE turn_pairs_data; DROP TABLE turn_pairs_idx; DROP TABLE turn_pairs_docsize; DROP TABLE turn_pairs_config");
  ASSERT_EQ(cli("SELECT count(*) FROM sqlite_master WHERE name LIKE 'turn_pairs%'; PRAGMA integrity_check"), "0\nok\n");
  const std::vector<std::string> phrases = {"the file", "of the file", "turn 3", "file the file", "no match"};
  std::vector<std::string> wants;
  for (const auto& phrase : phrases) wants.push_back(fts_hits(phrase, 10));
  {
    auto reader = SessionIndex::open_read_only(root / "kb");
    ASSERT_TRUE(reader) << reader.error().text();
    for (std::size_t i = 0; i < phrases.size(); ++i) EXPECT_EQ(hits_text(*reader, phrases[i], 10), wants[i]) << phrases[i];
    EXPECT_EQ(cli("SELECT count(*) FROM sqlite_master WHERE name LIKE 'turn_pairs%'"), "0\n");
  }
  auto db = index();
  EXPECT_EQ(cli("SELECT count(*) FROM turn_pairs_docsize"), "12\n");
  auto r = db.update(list);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->unchanged, list.size());
  EXPECT_EQ(r->indexed, 0u);
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    EXPECT_FALSE(wants[i].empty()) << phrases[i];
    EXPECT_EQ(hits_text(db, phrases[i], 10), wants[i]) << phrases[i];
  }
}

}  // namespace
