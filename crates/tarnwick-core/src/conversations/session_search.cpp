#include <tarnwick_core/conversations/session_search.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <platform/files.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/conversations/handoff.hpp>
#include <tarnwick_core/store/sqlite_setup.hpp>
#include <tarnwick_core/supervision/turn_scan.hpp>

namespace tarnwick_core::session_search {

namespace {

// The index's tables. Each turn's text is kept once, compressed, in
// `turn_bodies`; the full-text table `turns` indexes it as external content
// read through the view `turn_rows`, which also names each turn's
// transcript (path, session id, agent) from the rowid spans that its file's
// turns take. The compression is the one of SQLite's archive functions
// (zlib, a text kept as it is when that saves nothing), so that the sqlite3
// program reads the view as this module does.
//
// The spans also spare a path's deletion a scan of the whole table.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS files (\n"
    "  path TEXT PRIMARY KEY,\n"
    "  session_id TEXT NOT NULL,\n"
    "  agent TEXT NOT NULL,\n"
    "  mtime_ns INTEGER NOT NULL,\n"
    "  size INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS turn_bodies (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  size INTEGER NOT NULL,\n"
    "  body BLOB NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS turn_spans (\n"
    "  path TEXT NOT NULL,\n"
    "  first INTEGER NOT NULL,\n"
    "  last INTEGER NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS turn_spans_path ON turn_spans (path);\n"
    "CREATE INDEX IF NOT EXISTS turn_spans_first ON turn_spans (first);\n"
    "CREATE VIEW IF NOT EXISTS turn_rows AS\n"
    "SELECT b.id AS id, s.path AS path, f.session_id AS session_id, f.agent AS agent,\n"
    "  CAST(sqlar_uncompress(b.body, b.size) AS TEXT) AS text\n"
    "FROM turn_bodies b\n"
    "LEFT JOIN turn_spans s ON s.first = (SELECT max(first) FROM turn_spans WHERE first <= b.id) AND s.last >= b.id\n"
    "LEFT JOIN files f ON f.path = s.path;\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS turns USING fts5(\n"
    "  text,\n"
    "  content='turn_rows',\n"
    "  content_rowid='id'\n"
    ");\n"
    // The same turns by pairs of neighbouring words (see the tokenizer
    // `word_pairs`): a phrase of two words or more is searched here.
    "CREATE VIRTUAL TABLE IF NOT EXISTS turn_pairs USING fts5(\n"
    "  text,\n"
    "  content='turn_rows',\n"
    "  content_rowid='id',\n"
    "  tokenize='word_pairs'\n"
    ");\n"
    // Where a grown transcript's new lines begin: the offset after the last
    // line read, the fingerprint of the bytes before it, and the files row
    // (time and size) that reading went with.
    "CREATE TABLE IF NOT EXISTS file_ends (\n"
    "  path TEXT PRIMARY KEY,\n"
    "  mtime_ns INTEGER NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  resume INTEGER NOT NULL,\n"
    "  tail_hash INTEGER NOT NULL\n"
    ");\n"
    // The turn ids of a Codex rollout's nested tasks, up to its recorded end:
    // their completed items in the lines after it are not turns.
    "CREATE TABLE IF NOT EXISTS nested_tasks (\n"
    "  path TEXT NOT NULL,\n"
    "  turn_id TEXT NOT NULL,\n"
    "  PRIMARY KEY (path, turn_id)\n"
    ") WITHOUT ROWID;\n";

// What marks the full-text table of this layout. A file whose `turns` lacks
// it was written by an earlier layout, which kept every text uncompressed in
// the full-text table itself: its tables are dropped and made anew, and the
// next update reads every transcript again.
constexpr std::string_view LAYOUT_MARK = "content='turn_rows'";
constexpr const char* DROP_OLD_LAYOUT =
    "DROP TABLE IF EXISTS turns;\n"
    "DROP TABLE IF EXISTS turn_pairs;\n"
    "DROP VIEW IF EXISTS turn_rows;\n"
    "DROP TABLE IF EXISTS turn_bodies;\n"
    "DROP TABLE IF EXISTS turn_spans;\n"
    "DROP TABLE IF EXISTS file_ends;\n"
    "DROP TABLE IF EXISTS nested_tasks;\n"
    "DROP TABLE IF EXISTS files;\n";
constexpr const char* OLD_LAYOUT_MESSAGE =
    "the session index was written by an earlier version and is rebuilt at its next refresh";

enum Slot : std::size_t {
  LOOKUP, DELETE_BODIES, DELETE_FILES, INSERT_TURN, INSERT_FILE, SEARCH, SPANS_OF, DELETE_SPAN_TURNS, DELETE_SPANS,
  INSERT_SPAN, INSERT_BODY, SEARCH_SPANS, ROW_OWNER, ROW_RANGE, SNIPPET, END_OF, DELETE_END, WRITE_END, UPDATE_FILE, EXTEND_SPAN,
  NESTED_OF, INSERT_NESTED, DELETE_NESTED, INSERT_PAIRS, DELETE_SPAN_PAIRS, SEARCH_PAIRS, SLOTS
};

// A changed transcript whose files row and end agree, and whose file has not
// shrunk below the end: its new lines may be read from there.
constexpr const char* END_OF_SQL =
    "SELECT e.resume, e.tail_hash FROM file_ends e JOIN files f ON f.path = e.path\n"
    "WHERE e.path = ?1 AND f.session_id = ?2 AND f.agent = ?3 AND f.mtime_ns = e.mtime_ns AND f.size = e.size\n"
    "AND e.resume <= ?4";
constexpr const char* WRITE_END_SQL =
    "INSERT OR REPLACE INTO file_ends (path, mtime_ns, size, resume, tail_hash) VALUES (?1, ?4, ?5, ?6, ?7)";

constexpr const char* LOOKUP_SQL =
    "SELECT 1 FROM files WHERE path = ?1 AND session_id = ?2 AND agent = ?3\n"
    "AND mtime_ns = ?4 AND size = ?5";
// A search ranks every turn holding the phrase and keeps each session's
// best. For a phrase of common words that is most turns, so the turns are
// read for their rowid and rank only: which session a turn belongs to comes
// from the rowid spans and the files rows, held in memory for the search,
// and only the hits returned are sought again for their snippet. A search
// that matches only a few turns looks each up instead.
constexpr const char* MATCH_SQL =
    "SELECT turn_weights(turns, ?2) FROM turns WHERE turns MATCH ?1 AND rowid BETWEEN ?3 AND ?4";
constexpr const char* MATCH_PAIRS_SQL =
    "SELECT turn_weights(turn_pairs, ?2) FROM turn_pairs WHERE turn_pairs MATCH ?1 AND rowid BETWEEN ?3 AND ?4";
constexpr const char* ROW_RANGE_SQL = "SELECT (SELECT min(id) FROM turn_bodies), (SELECT max(id) FROM turn_bodies)";
constexpr const char* SPANS_SQL =
    "SELECT s.first, s.last, f.session_id, f.agent, f.path\n"
    "FROM turn_spans s JOIN files f ON f.path = s.path\n"
    "WHERE s.last >= s.first ORDER BY s.first";
constexpr const char* ROW_OWNER_SQL = "SELECT session_id, agent, path FROM turn_rows WHERE id = ?1 AND path IS NOT NULL";
constexpr const char* SNIPPET_SQL =
    "SELECT snippet(turns, 0, '', '', '…', ?2) FROM turns WHERE turns MATCH ?1 AND rowid = ?3";

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

// FTS5's own merge settings, and the changed transcripts of one batch from
// which an update counts as large.
constexpr int DEFAULT_AUTOMERGE = 4, DEFAULT_CRISISMERGE = 16;
// The bytes of new postings FTS5 holds in memory before it writes them as a
// segment: its own default, and a large update's, which writes a few large
// segments instead of many it would merge again (and a smaller file).
constexpr int DEFAULT_HASHSIZE = 1024 * 1024, BULK_HASHSIZE = 8 * 1024 * 1024;
constexpr std::size_t BULK = 16;

DbError db_error(sqlite3* db, int code) {
  return DbError{code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

std::expected<SessionIndex, DbError> fail_open(sqlite3* db, int code) {
  DbError e = db_error(db, code);
  sqlite3_close(db);
  return std::unexpected(e);
}

// A statement with its bindings cleared at the end of its use. Texts are
// bound without a copy: they must outlive the use.
struct Use {
  sqlite3_stmt* stmt;
  ~Use() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
  void text(int at, std::string_view value) {
    sqlite3_bind_text(stmt, at, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  }
  void integer(int at, std::int64_t value) { sqlite3_bind_int64(stmt, at, value); }
  // The five values of a files row, as ?1 to ?5.
  void file_row(std::string_view path, std::string_view id, std::string_view agent, std::int64_t mtime_ns,
                std::int64_t size) {
    text(1, path);
    text(2, id);
    text(3, agent);
    integer(4, mtime_ns);
    integer(5, size);
  }
};

std::string column_text(sqlite3_stmt* stmt, int at) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, at));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, at))) : std::string();
}

std::string io_reason(int code) {
  return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

std::int64_t mtime_ns_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  const std::int64_t secs = st.st_mtim.tv_sec;
  if (secs > (I64_MAX - st.st_mtim.tv_nsec) / 1'000'000'000) return I64_MAX;
  return secs * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The FTS5 phrase of a query: the text as typed, its double quotes doubled.
std::string phrase_of(std::string_view query) {
  std::string out = "\"";
  for (char c : query) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

bool blank(std::string_view text) {
  // Unicode white space as UTF-8: ASCII blanks, U+0085, U+00A0, U+1680,
  // U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    unsigned char c = at(i);
    if (c == ' ' || (c >= '\t' && c <= '\r')) { ++i; continue; }
    if (c == 0xC2 && i + 1 < text.size() && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) { i += 2; continue; }
    if (i + 2 < text.size()) {
      unsigned char b = at(i + 1), d = at(i + 2);
      bool space = (c == 0xE1 && b == 0x9A && d == 0x80) || (c == 0xE2 && b == 0x80 && (d <= 0x8A || d == 0xA8 ||
                                                                                        d == 0xA9 || d == 0xAF)) ||
                   (c == 0xE2 && b == 0x81 && d == 0x9F) || (c == 0xE3 && b == 0x80 && d == 0x80);
      if (space) { i += 3; continue; }
    }
    return false;
  }
  return true;
}

// A turn's text as `turn_bodies` keeps it: zlib's stream of it, or the text
// itself when that is not shorter (as SQLite's sqlar_compress does).
std::string pack(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), Z_BEST_SPEED) != Z_OK ||
      size >= text.size())
    return std::string(text);
  out.resize(size);
  return out;
}

// sqlar_uncompress(body, size): the text again; a body as long as the text
// is the text itself. The sqlite3 program has the same function built in.
void unpack(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* body = static_cast<const Bytef*>(sqlite3_value_blob(argv[0]));
  const int stored = sqlite3_value_bytes(argv[0]);
  const sqlite3_int64 size = sqlite3_value_int64(argv[1]);
  if (size < 0 || size > std::numeric_limits<int>::max()) return sqlite3_result_error(ctx, "bad turn size", -1);
  if (stored == size) return sqlite3_result_value(ctx, argv[0]);
  std::string out(static_cast<std::size_t>(size), '\0');
  uLongf got = static_cast<uLongf>(size);
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &got, body, static_cast<uLong>(stored)) != Z_OK ||
      got != static_cast<uLongf>(size))
    return sqlite3_result_error(ctx, "a turn's text does not unpack", -1);
  sqlite3_result_blob64(ctx, out.data(), out.size(), SQLITE_TRANSIENT);
}

int add_unpack(sqlite3* db) {
  return sqlite3_create_function_v2(db, "sqlar_uncompress", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                    nullptr, unpack, nullptr, nullptr, nullptr);
}

// The tokenizer of `turn_pairs`: the words of FTS5's default tokenizer
// (unicode61, given the same arguments), each with the word before it as
// one token "before\x01word". A phrase of n words is then the phrase of
// its n-1 pairs at the same positions, and a phrase of two words a single
// term: no positions of common words are walked to find them side by side.
//
// Only pairs of short words are kept: the words that make a phrase slow to
// find by its words' positions are the frequent ones, and frequent words
// are short ("the", "to", "is", "file", "test"), while the pairs with a
// longer word would be most of the table's terms. Another pair gives the
// token "\x01" in its place, and so does a text's last word, so that each
// word is one position here as in `turns`: the phrases' positions and the
// texts' lengths (which bm25 weighs with) are those of the words. A query
// gives its pairs only, and is searched here only when every word of it is
// short (see `by_pairs`); a phrase with a longer word is searched by its
// words, where that word's rows bound the work. No word holds the byte 1:
// FTS5's default tokenizer separates words there.
constexpr std::string_view PAIRS_TOKENIZER = "word_pairs";
constexpr char PAIR_MARK = '\x01';
constexpr std::size_t SHORT_WORD = 5;  ///< bytes of a folded word

struct PairTokenizer {
  fts5_tokenizer words{};
  Fts5Tokenizer* inner = nullptr;
};

using TokenFn = int (*)(void*, int, const char*, int, int, int);

// The word before is kept at the start of `pair` while it is short; a
// longer one is only counted, as it makes no pair.
struct PairRun {
  void* ctx = nullptr;
  TokenFn emit = nullptr;
  char pair[2 * SHORT_WORD + 1] = {};
  std::size_t before = 0;  ///< bytes of the word before; more than SHORT_WORD: a longer word
  int before_start = 0, end = 0;
  bool any = false;
};

int pair_word(void* run_ptr, int, const char* token, int size, int start, int end) {
  auto& run = *static_cast<PairRun*>(run_ptr);
  const auto bytes = static_cast<std::size_t>(size);
  int rc = SQLITE_OK;
  if (run.any && run.before <= SHORT_WORD && bytes <= SHORT_WORD) {
    run.pair[run.before] = PAIR_MARK;
    std::memcpy(run.pair + run.before + 1, token, bytes);
    rc = run.emit(run.ctx, 0, run.pair, static_cast<int>(run.before + 1 + bytes), run.before_start, end);
  } else if (run.any) {
    const char mark = PAIR_MARK;
    rc = run.emit(run.ctx, 0, &mark, 1, run.before_start, end);
  }
  if (bytes <= SHORT_WORD) std::memcpy(run.pair, token, bytes);
  run.before = bytes;
  run.before_start = start;
  run.end = end;
  run.any = true;
  return rc;
}

int pairs_create(void* api_ptr, const char** args, int count, Fts5Tokenizer** out) {
  auto* api = static_cast<fts5_api*>(api_ptr);
  auto* made = new (std::nothrow) PairTokenizer;
  if (!made) return SQLITE_NOMEM;
  void* context = nullptr;
  int rc = api->xFindTokenizer(api, "unicode61", &context, &made->words);
  if (rc == SQLITE_OK) rc = made->words.xCreate(context, args, count, &made->inner);
  if (rc != SQLITE_OK) {
    delete made;
    return rc;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(made);
  return SQLITE_OK;
}

void pairs_delete(Fts5Tokenizer* tokenizer) {
  auto* made = reinterpret_cast<PairTokenizer*>(tokenizer);
  if (made->inner) made->words.xDelete(made->inner);
  delete made;
}

int pairs_tokenize(Fts5Tokenizer* tokenizer, void* ctx, int flags, const char* text, int size, TokenFn emit) {
  auto* made = reinterpret_cast<PairTokenizer*>(tokenizer);
  PairRun run;
  run.ctx = ctx;
  run.emit = emit;
  int rc = made->words.xTokenize(made->inner, &run, flags, text, size, pair_word);
  if (rc == SQLITE_OK && run.any && !(flags & FTS5_TOKENIZE_QUERY)) {
    const char mark = PAIR_MARK;
    rc = emit(ctx, 0, &mark, 1, run.before_start, run.end);
  }
  return rc;
}

// The words FTS5's default tokenizer finds in a query's text: how many,
// and whether all are short.
struct QueryWords {
  std::size_t count = 0;
  bool short_only = true;
};

std::expected<QueryWords, int> words_in(fts5_api* api, std::string_view text) {
  fts5_tokenizer words{};
  void* context = nullptr;
  Fts5Tokenizer* inner = nullptr;
  int rc = api->xFindTokenizer(api, "unicode61", &context, &words);
  if (rc == SQLITE_OK) rc = words.xCreate(context, nullptr, 0, &inner);
  if (rc != SQLITE_OK) return std::unexpected(rc);
  QueryWords found;
  rc = words.xTokenize(inner, &found, FTS5_TOKENIZE_QUERY, text.data(), static_cast<int>(text.size()),
                       [](void* into, int, const char*, int size, int, int) {
                         auto& w = *static_cast<QueryWords*>(into);
                         ++w.count;
                         w.short_only = w.short_only && static_cast<std::size_t>(size) <= SHORT_WORD;
                         return SQLITE_OK;
                       });
  words.xDelete(inner);
  if (rc != SQLITE_OK) return std::unexpected(rc);
  return found;
}

// FTS5's interface on a connection, filled in by its function fts5().
fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return rc == SQLITE_ROW && api && api->iVersion >= 2 ? api : nullptr;
}

// Adds what the index's statements use to a connection: sqlar_uncompress,
// the tokenizer `word_pairs` and the auxiliary function `turn_weights`;
// SQLite's result code.
int add_functions(sqlite3* db);

// What the file holds: a full-text table of an earlier layout, and the
// table of word pairs, when it agrees with the words. A file written before
// the pairs has none, and one a writer that knew only the words changed
// since has pairs that do not agree: the pairs are made afresh from the kept
// texts at the next read-write open, and until then the words are searched.
struct Layout {
  bool old = false;
  bool pairs = false;
};

// Both full-text tables keep their count of rows and of tokens in one record
// of their `_data` tables, id 1; the pairs give a text as many tokens as it
// has words, so the two records are the same bytes when the tables hold the
// same texts.
constexpr const char* PAIRS_AGREE_SQL =
    "SELECT (SELECT block FROM turns_data WHERE id = 1) IS (SELECT block FROM turn_pairs_data WHERE id = 1)";

std::expected<Layout, DbError> layout_of(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE name IN ('turns', 'turn_pairs')", -1,
                              &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db, rc));
  Layout layout;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const std::string_view name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    if (name == "turn_pairs") layout.pairs = true;
    else layout.old = !sql || std::string_view(sql).find(LAYOUT_MARK) == std::string_view::npos;
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return std::unexpected(db_error(db, rc));
  if (!layout.pairs || layout.old) return layout;
  rc = sqlite3_prepare_v2(db, PAIRS_AGREE_SQL, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db, rc));
  rc = sqlite3_step(stmt);
  layout.pairs = rc == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 1;
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return std::unexpected(db_error(db, rc));
  return layout;
}

}  // namespace

std::string_view agent_key(model::Agent agent) {
  static constexpr std::array<std::string_view, 9> KEYS = {"claude", "codex", "shell",       "cursor", "gemini",
                                                           "opencode", "grok", "antigravity", "shell"};
  return KEYS[static_cast<std::size_t>(agent)];
}

std::expected<SessionIndex, DbError> SessionIndex::open(const fs::path& folder) {
  sqlite_setup::prepare();
  sqlite3* db = nullptr;
  std::string file = (folder / FILE_NAME).string();
  // The index holds past conversations: only the user may read it (SQLite
  // gives its journal files the same mode).
  if (int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    (void)::fchmod(fd, 0600);
    ::close(fd);
  }
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                               SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return fail_open(db, rc);
  sqlite3_busy_timeout(db, 5000);
  if ((rc = add_functions(db)) != SQLITE_OK) return fail_open(db, rc);
  // The layout is checked and made in one transaction, so that two opening
  // at once never both drop an old one, and none sees half a new one.
  if ((rc = sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr)) != SQLITE_OK) return fail_open(db, rc);
  auto layout = layout_of(db);
  if (!layout) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return std::unexpected(layout.error());
  }
  rc = layout->old ? sqlite3_exec(db, DROP_OLD_LAYOUT, nullptr, nullptr, nullptr) : SQLITE_OK;
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, SCHEMA, nullptr, nullptr, nullptr);
  // The pairs of a file written without them (or not kept with its words)
  // come from its kept texts: nothing is read again from the transcripts.
  if (rc == SQLITE_OK && !layout->pairs && !layout->old)
    rc = sqlite3_exec(db, "INSERT INTO turn_pairs (turn_pairs) VALUES ('rebuild')", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    DbError e = db_error(db, rc);
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return std::unexpected(e);
  }
  return SessionIndex(db, true);
}

std::expected<SessionIndex, DbError> SessionIndex::open_read_only(const fs::path& folder) {
  sqlite_setup::prepare();
  sqlite3* db = nullptr;
  std::string file = (folder / FILE_NAME).string();
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return fail_open(db, rc);
  sqlite3_busy_timeout(db, 5000);
  if ((rc = add_functions(db)) != SQLITE_OK) return fail_open(db, rc);
  // An earlier layout is not searched: its rows are read differently. One
  // without the pairs is searched by its words alone.
  auto layout = layout_of(db);
  if (!layout || layout->old) {
    DbError e = layout ? DbError{SQLITE_ERROR, OLD_LAYOUT_MESSAGE} : layout.error();
    sqlite3_close(db);
    return std::unexpected(e);
  }
  return SessionIndex(db, layout->pairs);
}

SessionIndex::SessionIndex(SessionIndex&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), pairs_(std::exchange(other.pairs_, false)) {
  static_assert(sizeof(stmts_) / sizeof(stmts_[0]) == SLOTS);
  for (std::size_t i = 0; i < SLOTS; ++i) stmts_[i] = std::exchange(other.stmts_[i], nullptr);
}

SessionIndex& SessionIndex::operator=(SessionIndex&& other) noexcept {
  std::swap(db_, other.db_);
  std::swap(pairs_, other.pairs_);
  for (std::size_t i = 0; i < SLOTS; ++i) std::swap(stmts_[i], other.stmts_[i]);
  return *this;
}

SessionIndex::~SessionIndex() {
  for (auto*& s : stmts_) sqlite3_finalize(std::exchange(s, nullptr));
  if (db_) sqlite3_close(std::exchange(db_, nullptr));
}

std::expected<sqlite3_stmt*, DbError> SessionIndex::cached(std::size_t slot, std::string_view sql) {
  if (stmts_[slot]) return stmts_[slot];
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmts_[slot],
                              nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  return stmts_[slot];
}

std::expected<void, DbError> SessionIndex::remove_rows(const std::string& path) {
  // The spans of the path's turns: their rows leave the full-text index (by
  // its delete command, which is handed the texts it indexed) and then
  // `turn_bodies`.
  auto spans = cached(SPANS_OF, "SELECT first, last FROM turn_spans WHERE path = ?1");
  if (!spans) return std::unexpected(spans.error());
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  {
    Use use{*spans};
    use.text(1, path);
    int rc;
    while ((rc = sqlite3_step(*spans)) == SQLITE_ROW)
      ranges.emplace_back(sqlite3_column_int64(*spans, 0), sqlite3_column_int64(*spans, 1));
    if (rc != SQLITE_DONE) return std::unexpected(db_error(db_, rc));
  }
  auto run = [&](std::size_t slot, std::string_view sql, auto bind) -> std::expected<void, DbError> {
    auto stmt = cached(slot, sql);
    if (!stmt) return std::unexpected(stmt.error());
    Use use{*stmt};
    bind(use);
    int rc = sqlite3_step(*stmt);
    if (rc != SQLITE_DONE) return std::unexpected(db_error(db_, rc));
    return {};
  };
  for (const auto& range : ranges) {
    const std::int64_t first = range.first, last = range.second;
    if (last < first) continue;  // a transcript without turns
    auto span = [&](Use& u) {
      u.integer(1, first);
      u.integer(2, last);
    };
    auto done = run(DELETE_SPAN_TURNS,
                    "INSERT INTO turns (turns, rowid, text) SELECT 'delete', id, CAST(sqlar_uncompress(body, size) AS "
                    "TEXT) FROM turn_bodies WHERE id BETWEEN ?1 AND ?2",
                    span);
    if (!done) return done;
    done = run(DELETE_SPAN_PAIRS,
               "INSERT INTO turn_pairs (turn_pairs, rowid, text) SELECT 'delete', id, CAST(sqlar_uncompress(body, size) "
               "AS TEXT) FROM turn_bodies WHERE id BETWEEN ?1 AND ?2",
               span);
    if (!done) return done;
    if (auto gone = run(DELETE_BODIES, "DELETE FROM turn_bodies WHERE id BETWEEN ?1 AND ?2", span); !gone) return gone;
  }
  if (auto done = run(DELETE_SPANS, "DELETE FROM turn_spans WHERE path = ?1", [&](Use& u) { u.text(1, path); }); !done)
    return done;
  if (auto done = run(DELETE_END, "DELETE FROM file_ends WHERE path = ?1", [&](Use& u) { u.text(1, path); }); !done)
    return done;
  if (auto done = run(DELETE_NESTED, "DELETE FROM nested_tasks WHERE path = ?1", [&](Use& u) { u.text(1, path); });
      !done)
    return done;
  return run(DELETE_FILES, "DELETE FROM files WHERE path = ?1", [&](Use& u) { u.text(1, path); });
}

std::expected<void, DbError> SessionIndex::insert_turns(const std::string& path, const std::vector<std::string>& texts,
                                                        const std::vector<std::string>& bodies, bool appended) {
  auto body = cached(INSERT_BODY, "INSERT INTO turn_bodies (size, body) VALUES (?1, ?2)");
  if (!body) return std::unexpected(body.error());
  auto insert = cached(INSERT_TURN, "INSERT INTO turns (rowid, text) VALUES (?1, ?2)");
  if (!insert) return std::unexpected(insert.error());
  auto insert_pairs = cached(INSERT_PAIRS, "INSERT INTO turn_pairs (rowid, text) VALUES (?1, ?2)");
  if (!insert_pairs) return std::unexpected(insert_pairs.error());
  auto span = cached(INSERT_SPAN, "INSERT INTO turn_spans (path, first, last) VALUES (?1, ?2, ?3)");
  if (!span) return std::unexpected(span.error());
  auto add_span = [&](std::int64_t first, std::int64_t last) -> std::expected<void, DbError> {
    if (appended && last >= first) {
      // New turns of a grown transcript usually follow its last ones.
      auto extend = cached(EXTEND_SPAN, "UPDATE turn_spans SET last = ?3 WHERE path = ?1 AND last = ?2 AND last >= first");
      if (!extend) return std::unexpected(extend.error());
      Use use{*extend};
      use.text(1, path);
      use.integer(2, first - 1);
      use.integer(3, last);
      int rc = sqlite3_step(*extend);
      if (rc != SQLITE_DONE) return std::unexpected(db_error(db_, rc));
      if (sqlite3_changes(db_) > 0) return {};
    }
    Use use{*span};
    use.text(1, path);
    use.integer(2, first);
    use.integer(3, last);
    int rc = sqlite3_step(*span);
    if (rc != SQLITE_DONE) return std::unexpected(db_error(db_, rc));
    return {};
  };
  // Rowids normally follow each other; a gap starts a new span.
  std::int64_t first = 0, last = -1;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    {
      Use use{*body};
      use.integer(1, static_cast<std::int64_t>(texts[i].size()));
      sqlite3_bind_blob64(*body, 2, bodies[i].data(), bodies[i].size(), SQLITE_STATIC);
      int rc = sqlite3_step(*body);
      if (rc != SQLITE_DONE) return std::unexpected(db_error(db_, rc));
    }
    const std::int64_t row = sqlite3_last_insert_rowid(db_);
    for (sqlite3_stmt* stmt : {*insert, *insert_pairs}) {
      Use use{stmt};
      use.integer(1, row);
      use.text(2, texts[i]);
      int rc = sqlite3_step(stmt);
      if (rc != SQLITE_DONE) return std::unexpected(db_error(db_, rc));
    }
    if (last >= first && row != last + 1) {
      if (auto ok = add_span(first, last); !ok) return ok;
      first = row;
    } else if (last < first) {
      first = row;
    }
    last = row;
  }
  // A transcript without turns still gets an empty span, so its removal never scans.
  if (appended && last < first) return {};
  return add_span(first, last);
}

namespace {

using Turns = std::expected<std::vector<handoff::Turn>, handoff::ReadError>;

// The bytes before a transcript's end that stand for what was read there.
constexpr std::size_t TAIL_WINDOW = 4096;

// FNV-1a, 64 bits, kept as SQLite's signed integer.
std::int64_t fingerprint(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return static_cast<std::int64_t>(h);
}

// A listed transcript on its way into the index: what its file's stat said,
// whether it must be read, and what the read gave.
struct Pending {
  const Transcript* t = nullptr;
  std::string path;
  int stat_error = 0;  ///< the stat failed with this errno
  std::int64_t mtime_ns = 0, size = 0;
  bool changed = false;
  std::int64_t resume = -1;     ///< where its new lines begin, when only they need reading
  std::int64_t tail_hash = 0;   ///< the fingerprint of the bytes before `resume`
  bool appended = false;        ///< `turns` are only the new ones after `resume`
  std::int64_t next_resume = -1, next_hash = 0;  ///< the end of this read, when a later one may start there
  turn_scan::CodexState codex;  ///< a rollout's nested tasks: those before `resume`, then those read
  Turns turns = std::vector<handoff::Turn>{};
  std::vector<std::string> bodies;  ///< the turns' texts packed, made by the reading thread
};

// The processors this process may run on (its affinity), which may be
// fewer than the machine has.
std::size_t allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return std::size_t(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

bool has_reader(model::Agent agent) { return agent == model::Agent::ClaudeCode || agent == model::Agent::Codex; }

turn_scan::Format format_of(model::Agent agent) {
  return agent == model::Agent::Codex ? turn_scan::Format::Codex : turn_scan::Format::Claude;
}

// The turns of transcript text that starts at a line's start (`base` bytes
// into the file, `before` being the bytes just before it), and where a later
// read may begin: after the last line feed, unless what follows it gave a
// turn that a longer line would give again.
Turns text_turns(Pending& p, std::string_view text, std::int64_t base, std::string_view before) {
  auto lines = turn_scan::read(format_of(p.t->agent), text, p.t->path, &p.codex);
  if (!lines) return std::unexpected(lines.error());
  const std::size_t nl = text.rfind('\n');
  const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
  p.next_resume = -1;
  if (!(lines->last_kept && lines->last_turn && start < text.size())) {
    std::string window;
    if (start < TAIL_WINDOW) window = std::string(before.substr(before.size() - std::min(before.size(), TAIL_WINDOW - start)));
    window.append(text.substr(start - std::min(start, TAIL_WINDOW), std::min(start, TAIL_WINDOW)));
    p.next_resume = base + static_cast<std::int64_t>(start);
    p.next_hash = fingerprint(window);
  }
  return std::move(lines->turns);
}

// Reads only what a transcript gained since its end was recorded, when the
// bytes before that end are still the ones read then; false when the whole
// file must be read (it was rewritten, or the new lines do not read: the
// whole read gives the error with its line).
bool read_tail(Pending& p) {
  const int fd = ::open(p.t->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::int64_t from = p.resume - std::min<std::int64_t>(p.resume, TAIL_WINDOW);
  std::string window(static_cast<std::size_t>(p.resume - from), '\0');
  ssize_t got = window.empty() ? 0 : ::pread(fd, window.data(), window.size(), from);
  std::string text;
  bool ok = got == static_cast<ssize_t>(window.size()) && fingerprint(window) == p.tail_hash &&
            ::lseek(fd, p.resume, SEEK_SET) == p.resume && platform::files::read_to_end(fd, text).has_value();
  ::close(fd);
  if (!ok) return false;
  auto turns = text_turns(p, text, p.resume, window);
  if (!turns) return false;
  p.turns = std::move(*turns);
  p.appended = true;
  return true;
}

void read_text(Pending& p) {
  p.appended = false;
  p.next_resume = -1;
  if (p.resume >= 0 && read_tail(p)) return;
  // Read whole: the nested tasks are the file's own, found afresh.
  p.codex = {};
  auto bytes = handoff::read_from(p.t->path, 0);
  if (!bytes) {
    p.turns = std::unexpected(bytes.error());
    return;
  }
  p.turns = text_turns(p, *bytes, 0, {});
}

// Reads the transcript's turns and packs their texts.
void read_turns(Pending& p) {
  read_text(p);
  p.bodies.clear();
  if (!p.turns) return;
  p.bodies.reserve(p.turns->size());
  for (const auto& turn : *p.turns) p.bodies.push_back(pack(turn.text));
}

bool needs_reading(const Pending& p) { return p.changed && has_reader(p.t->agent); }

// Reads the changed transcripts of a batch, on a few threads when there are
// several: parsing the files costs about as much as indexing their text.
void read_changed(std::vector<Pending>& batch) {
  std::vector<Pending*> work;
  for (auto& p : batch)
    if (needs_reading(p)) work.push_back(&p);
  const std::size_t threads = std::min<std::size_t>({work.size(), allowed_cpus(), 8});
  if (threads <= 1) {
    for (Pending* p : work) read_turns(*p);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < work.size();) read_turns(*work[i]);
  };
  std::vector<std::thread> pool;
  for (std::size_t k = 1; k < threads; ++k) pool.emplace_back(run);
  run();
  for (auto& th : pool) th.join();
}

}  // namespace

std::expected<void, DbError> SessionIndex::set_merging(int automerge, int crisismerge, int hashsize) {
  for (const char* table : {"turns", "turn_pairs"})
    for (const auto& [key, value] : {std::pair{"automerge", automerge}, std::pair{"crisismerge", crisismerge},
                                     std::pair{"hashsize", hashsize}}) {
      const std::string sql = fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('{1}', {2})", table, key, value);
      int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
    }
  return {};
}

std::expected<void, DbError> SessionIndex::index_all(std::span<const Transcript> all, IndexReport& report) {
  auto lookup = cached(LOOKUP, LOOKUP_SQL);
  if (!lookup) return std::unexpected(lookup.error());
  auto end_of = cached(END_OF, END_OF_SQL);
  if (!end_of) return std::unexpected(end_of.error());
  auto nested_of = cached(NESTED_OF, "SELECT turn_id FROM nested_tasks WHERE path = ?1");
  if (!nested_of) return std::unexpected(nested_of.error());
  // A path listed more than once is decided when it is written, after its
  // earlier writing, and read whole.
  // Each path's text is made once: a path is nearly always UTF-8 already.
  std::vector<std::string> texts;
  texts.reserve(all.size());
  for (const auto& t : all) {
    std::string text = t.path.string();
    texts.push_back(platform::utf8::valid(text) ? std::move(text) : platform::utf8::lossy(text));
  }
  std::unordered_map<std::string_view, int> listed;
  for (const auto& text : texts) ++listed[text];
  // What each transcript of a batch is: its stat, and whether it changed.
  auto prepare = [&](std::span<const Transcript> transcripts, std::vector<Pending>& batch) -> std::expected<void, DbError> {
    batch.assign(transcripts.size(), Pending{});
    for (std::size_t i = 0; i < transcripts.size(); ++i) {
      Pending& p = batch[i];
      p.t = &transcripts[i];
      p.path = texts[static_cast<std::size_t>(p.t - all.data())];
      struct stat st {};
      if (::stat(p.t->path.c_str(), &st) != 0) {
        p.stat_error = errno;
        continue;
      }
      p.mtime_ns = mtime_ns_of(st);
      p.size = st.st_size < 0 ? 0 : static_cast<std::int64_t>(st.st_size);
      Use use{*lookup};
      use.file_row(p.path, p.t->session_id, agent_key(p.t->agent), p.mtime_ns, p.size);
      int rc = sqlite3_step(*lookup);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(db_error(db_, rc));
      p.changed = rc == SQLITE_DONE || listed.at(p.path) > 1;
      if (!p.changed || !has_reader(p.t->agent) || listed.at(p.path) > 1) continue;
      Use end{*end_of};
      end.text(1, p.path);
      end.text(2, p.t->session_id);
      end.text(3, agent_key(p.t->agent));
      end.integer(4, p.size);
      rc = sqlite3_step(*end_of);
      if (rc == SQLITE_ROW) {
        p.resume = sqlite3_column_int64(*end_of, 0);
        p.tail_hash = sqlite3_column_int64(*end_of, 1);
      } else if (rc != SQLITE_DONE) {
        return std::unexpected(db_error(db_, rc));
      }
      if (p.resume < 0 || p.t->agent != model::Agent::Codex) continue;
      Use nested{*nested_of};
      nested.text(1, p.path);
      while ((rc = sqlite3_step(*nested_of)) == SQLITE_ROW) p.codex.children.insert(column_text(*nested_of, 0));
      if (rc != SQLITE_DONE) return std::unexpected(db_error(db_, rc));
    }
    return {};
  };
  bool tuned = false;
  // Writes a batch that was read.
  auto write = [&](std::vector<Pending>& batch) -> std::expected<void, DbError> {
    // A large update merges FTS5's segments less often while it writes: fewer
    // passes over the same postings (the settings go back before the commit).
    std::size_t changed = 0;
    for (const auto& p : batch) changed += p.changed && !p.appended ? 1 : 0;
    if (!tuned && changed >= BULK)
      if (auto ok = set_merging(16, 64, BULK_HASHSIZE); !ok) return ok;
    tuned = tuned || changed >= BULK;
    // Written in the order listed, so that the skipped ones keep that order.
    for (Pending& p : batch) {
      if (!p.stat_error && listed.at(p.path) > 1) {
        Use use{*lookup};
        use.file_row(p.path, p.t->session_id, agent_key(p.t->agent), p.mtime_ns, p.size);
        int rc = sqlite3_step(*lookup);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(db_error(db_, rc));
        if (rc == SQLITE_ROW) p.changed = false;
      }
      if (p.stat_error) {
        if (auto ok = remove_rows(p.path); !ok) return ok;
        report.skipped.push_back({p.t->path, io_reason(p.stat_error)});
        continue;
      }
      if (!p.changed) {
        ++report.unchanged;
        continue;
      }
      if (!p.appended)
        if (auto ok = remove_rows(p.path); !ok) return ok;
      if (!has_reader(p.t->agent)) {
        report.skipped.push_back({p.t->path, fmt::format("no transcript reader for {}", agent_key(p.t->agent))});
        continue;
      }
      if (!p.turns) {
        report.skipped.push_back({p.t->path, p.turns.error().text()});
        continue;
      }
      std::vector<std::string> texts;
      texts.reserve(p.turns->size());
      for (auto& turn : *p.turns) texts.push_back(std::move(turn.text));
      p.turns = std::vector<handoff::Turn>{};
      if (auto ok = insert_turns(p.path, texts, p.bodies, p.appended); !ok) return ok;
      p.bodies = {};
      auto run = [&](std::size_t slot, const char* sql, auto bind) -> std::expected<void, DbError> {
        auto stmt = cached(slot, sql);
        if (!stmt) return std::unexpected(stmt.error());
        Use use{*stmt};
        use.file_row(p.path, p.t->session_id, agent_key(p.t->agent), p.mtime_ns, p.size);
        bind(use);
        int rc = sqlite3_step(*stmt);
        if (rc != SQLITE_DONE) return std::unexpected(db_error(db_, rc));
        return {};
      };
      auto none = [](Use&) {};
      auto file = p.appended
                      ? run(UPDATE_FILE, "UPDATE files SET mtime_ns = ?4, size = ?5 WHERE path = ?1", none)
                      : run(INSERT_FILE,
                            "INSERT INTO files (path, session_id, agent, mtime_ns, size) VALUES (?1, ?2, ?3, ?4, ?5)", none);
      if (!file) return file;
      if (p.next_resume >= 0) {
        auto end = run(WRITE_END, WRITE_END_SQL, [&p](Use& u) {
          u.integer(6, p.next_resume);
          u.integer(7, p.next_hash);
        });
        if (!end) return end;
      } else if (p.appended) {
        if (auto gone = run(DELETE_END, "DELETE FROM file_ends WHERE path = ?1", none); !gone) return gone;
      }
      for (const std::string& id : p.codex.added) {
        auto nested = run(INSERT_NESTED, "INSERT OR IGNORE INTO nested_tasks (path, turn_id) VALUES (?1, ?6)",
                          [&id](Use& u) { u.text(6, id); });
        if (!nested) return nested;
      }
      ++report.indexed;
    }
    return {};
  };
  // The next batch is read on other threads while this one is written.
  constexpr std::size_t BATCH = 64;
  std::vector<Pending> current, next;
  auto slice = [&](std::size_t at) { return all.subspan(at, std::min(BATCH, all.size() - at)); };
  if (all.empty()) return {};
  if (auto ok = prepare(slice(0), current); !ok) return ok;
  read_changed(current);
  for (std::size_t at = 0; at < all.size(); at += BATCH) {
    std::jthread reading;
    if (at + BATCH < all.size()) {
      if (auto ok = prepare(slice(at + BATCH), next); !ok) return ok;
      if (std::any_of(next.begin(), next.end(), needs_reading)) reading = std::jthread([&next] { read_changed(next); });
    }
    if (auto ok = write(current); !ok) return ok;
    if (reading.joinable()) reading.join();
    std::swap(current, next);
  }
  if (tuned)
    if (auto ok = set_merging(DEFAULT_AUTOMERGE, DEFAULT_CRISISMERGE, DEFAULT_HASHSIZE); !ok) return ok;
  return {};
}

std::expected<IndexReport, DbError> SessionIndex::update(const std::vector<Transcript>& transcripts) {
  int rc = sqlite3_exec(db_, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  auto rollback = [&](DbError e) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(std::move(e));
  };
  IndexReport report;
  if (auto ok = index_all(transcripts, report); !ok) return rollback(ok.error());
  rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rollback(db_error(db_, rc));
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return report;
}

std::expected<std::vector<Hit>, DbError> SessionIndex::search(std::string_view query, std::size_t limit) {
  std::vector<Hit> hits;
  if (limit == 0 || blank(query)) return hits;
  // One read transaction, so that the spans and the turns agree.
  int rc = sqlite3_exec(db_, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  // A phrase of two short words or more is searched by its pairs, when the
  // file has them.
  bool by_pairs = false;
  if (pairs_) {
    fts5_api* api = fts5_of(db_);
    std::expected<QueryWords, int> words = std::unexpected(SQLITE_ERROR);
    if (api) words = words_in(api, query);
    if (!words) {
      if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
      return std::unexpected(db_error(db_, words.error()));
    }
    by_pairs = words->count >= 2 && words->short_only;
  }
  auto found = find_hits(phrase_of(query), limit, by_pairs);
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  return found;
}

namespace {

// The turns of a file that take the rowids first to last, and their session's number.
struct Span {
  std::int64_t first, last;
  std::size_t session;
  std::string path;
};

// Where a turn's rowid falls among the spans, if it does.
const Span* span_of(const std::vector<Span>& spans, std::int64_t row) {
  auto after = std::upper_bound(spans.begin(), spans.end(), row, [](std::int64_t r, const Span& s) { return r < s.first; });
  if (after == spans.begin() || std::prev(after)->last < row) return nullptr;
  return &*std::prev(after);
}

// FTS5's built-in rank, bm25 with its default weights, worked out here the
// way FTS5 works it out: each turn's weight from its phrase count and its
// length in tokens, scaled by the phrase's inverse document frequency.
constexpr double K1 = 1.2, B = 0.75;

double bm25_weight(double freq, double tokens, double avgdl) {
  return (freq * (K1 + 1.0)) / (freq + K1 * (1 - B + B * tokens / avgdl));
}

// The rank of a turn of that weight, when `hits` of the table's `rows` hold the phrase.
double bm25_rank(double weight, std::int64_t rows, std::int64_t hits) {
  double idf = std::log((double(rows - hits) + 0.5) / (double(hits) + 0.5));
  if (idf <= 0.0) idf = 1e-6;
  double score = 0.0;
  score += idf * weight;
  return -1.0 * score;
}

// One pass over the turns holding the phrase, in rowid order, made by the
// auxiliary function `turn_weights`. FTS5's own rank would count the
// phrase's turns in a second pass before the first rank and read every
// turn's length; here the count is this pass's, and the length is read only
// for turns that could still be the best turn of one of the best `limit`
// sessions: a turn's weight is at most what its phrase count gives at the
// length its last phrase reaches, and once `limit` sessions are known, a
// turn whose bound is below the least of their best weights cannot count.
struct Scan {
  std::size_t limit = 0;
  bool started = false;
  std::int64_t rows = 0, matched = 0;
  double avgdl = 1;
  int phrase_tokens = 0;
  // The words of a phrase beyond its tokens in the table searched: in
  // `turn_pairs` a phrase of n words is n-1 tokens.
  int extra_words = 0;
  struct Weighed {
    std::int64_t row;
    double weight;
  };
  std::vector<Weighed> weighed;  ///< in rowid order
  // Sessions are known from the spans once there are more than a few
  // turns; `load_spans` reads them, false on an error.
  std::function<bool()> load_spans;
  const std::vector<Span>* spans = nullptr;
  bool pruning = false;
  std::vector<double> best;                          ///< by session number; -inf: none yet
  std::set<std::pair<double, std::size_t>> leaders;  ///< the best `limit` sessions' best weights
  double floor = -std::numeric_limits<double>::infinity();

  static constexpr std::size_t FEW = 256;

  void note(std::int64_t row, double weight) {
    const Span* span = span_of(*spans, row);
    if (!span) return;  // a turn outside the spans is weighed, never skipped
    if (best.size() <= span->session) best.resize(span->session + 1, -std::numeric_limits<double>::infinity());
    double& b = best[span->session];
    if (weight <= b) return;
    if (leaders.erase({b, span->session}) == 0 && leaders.size() >= limit) {
      if (weight <= leaders.begin()->first) {
        b = weight;
        return;
      }
      leaders.erase(leaders.begin());
    }
    b = weight;
    leaders.insert({weight, span->session});
    if (leaders.size() >= limit) floor = leaders.begin()->first;
  }
};

void turn_weights(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* scan = argc == 1 ? static_cast<Scan*>(sqlite3_value_pointer(argv[0], "tarnwick-scan")) : nullptr;
  if (!scan) {
    sqlite3_result_error(ctx, "turn_weights needs its scan", -1);
    return;
  }
  auto fail = [ctx](int rc) { sqlite3_result_error_code(ctx, rc); };
  int rc = SQLITE_OK;
  if (!scan->started) {
    sqlite3_int64 rows = 0, tokens = 0;
    if ((rc = api->xRowCount(fts, &rows)) != SQLITE_OK) return fail(rc);
    if ((rc = api->xColumnTotalSize(fts, -1, &tokens)) != SQLITE_OK) return fail(rc);
    if (rows <= 0) rows = 1;
    scan->rows = rows;
    scan->avgdl = double(tokens) / double(rows);
    scan->phrase_tokens = api->xPhraseSize(fts, 0) + scan->extra_words;
    scan->started = true;
  }
  ++scan->matched;
  int count = 0;
  if ((rc = api->xInstCount(fts, &count)) != SQLITE_OK) return fail(rc);
  double freq = 0;
  int reach = 0;
  for (int i = 0; i < count; ++i) {
    int phrase = 0, column = 0, offset = 0;
    if ((rc = api->xInst(fts, i, &phrase, &column, &offset)) != SQLITE_OK) return fail(rc);
    if (phrase != 0) continue;
    freq += 1.0;
    reach = std::max(reach, offset + scan->phrase_tokens);
  }
  const std::int64_t row = api->xRowid(fts);
  // The margin keeps a turn whose rank could round to the floor's.
  if (scan->pruning && bm25_weight(freq, reach, scan->avgdl) < scan->floor * (1 - 1e-9)) return;
  int tokens = 0;
  if ((rc = api->xColumnSize(fts, -1, &tokens)) != SQLITE_OK) return fail(rc);
  const double weight = bm25_weight(freq, tokens, scan->avgdl);
  scan->weighed.push_back({row, weight});
  if (scan->pruning) {
    scan->note(row, weight);
  } else if (scan->weighed.size() > Scan::FEW && scan->limit > 0) {
    if (!scan->load_spans()) return fail(SQLITE_ERROR);
    scan->pruning = true;
    for (const auto& w : scan->weighed) scan->note(w.row, w.weight);
  }
}

int add_functions(sqlite3* db) {
  int rc = add_unpack(db);
  if (rc != SQLITE_OK) return rc;
  fts5_api* api = fts5_of(db);
  if (!api) return SQLITE_ERROR;
  fts5_tokenizer pairs{pairs_create, pairs_delete, pairs_tokenize};
  rc = api->xCreateTokenizer(api, PAIRS_TOKENIZER.data(), api, &pairs, nullptr);
  if (rc != SQLITE_OK) return rc;
  return api->xCreateFunction(api, "turn_weights", nullptr, turn_weights, nullptr);
}

// Runs the phrase over the turns whose rowids lie in [first, last] into a
// scan; SQLite's result code.
int scan_range(sqlite3_stmt* match, const std::string& phrase, Scan& scan, std::int64_t first, std::int64_t last) {
  Use use{match};
  use.text(1, phrase);
  sqlite3_bind_pointer(match, 2, &scan, "tarnwick-scan", nullptr);
  use.integer(3, first);
  use.integer(4, last);
  int rc;
  while ((rc = sqlite3_step(match)) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The same on a connection of its own to the file, opened read-only for this
// scan. A reader starting while the main connection holds its read lock sees
// what it sees (no writer commits meanwhile); one that cannot start at once
// (a writer waits for the lock) gives up, and the main connection scans the
// range itself.
int scan_apart(const char* file, const char* sql, const std::string& phrase, Scan& scan, std::int64_t first,
               std::int64_t last) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* match = nullptr;
  if (rc == SQLITE_OK) rc = add_functions(db);
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, sql, -1, &match, nullptr);
  if (rc == SQLITE_OK) rc = scan_range(match, phrase, scan, first, last);
  sqlite3_finalize(match);
  sqlite3_close(db);
  return rc;
}

}  // namespace

std::expected<std::vector<Hit>, DbError> SessionIndex::find_hits(const std::string& phrase, std::size_t limit,
                                                                 bool by_pairs) {
  // Sessions (agent and id) by number, and the spans of the files' turns.
  struct Session {
    std::string agent, session_id, path;  ///< path: the file of its best turn
    double best = 0;
    std::int64_t row = 0;
    bool matched = false;
  };
  std::vector<Session> sessions;
  std::unordered_map<std::string, std::size_t> numbers;
  auto number_of = [&](std::string agent, std::string session_id) {
    std::string key = agent + '\n' + session_id;
    auto [at, added] = numbers.try_emplace(std::move(key), sessions.size());
    if (added) sessions.push_back({std::move(agent), std::move(session_id), {}, 0, 0, false});
    return at->second;
  };
  // The matching turns first: a few (a rare phrase) are looked up by rowid,
  // many are placed by the spans, read once.
  std::vector<Span> spans;
  DbError span_error;
  Scan scan;
  scan.limit = limit;
  scan.extra_words = by_pairs ? 1 : 0;
  scan.spans = &spans;
  scan.load_spans = [&]() -> bool {
    auto stmt = cached(SEARCH_SPANS, SPANS_SQL);
    if (!stmt) {
      span_error = stmt.error();
      return false;
    }
    Use use{*stmt};
    int rc;
    while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
      const std::size_t n = number_of(column_text(*stmt, 3), column_text(*stmt, 2));
      spans.push_back({sqlite3_column_int64(*stmt, 0), sqlite3_column_int64(*stmt, 1), n, column_text(*stmt, 4)});
    }
    if (rc == SQLITE_DONE) return true;
    span_error = db_error(db_, rc);
    return false;
  };
  const char* match_sql = by_pairs ? MATCH_PAIRS_SQL : MATCH_SQL;
  auto match = cached(by_pairs ? SEARCH_PAIRS : SEARCH, match_sql);
  if (!match) return std::unexpected(match.error());
  auto range = cached(ROW_RANGE, ROW_RANGE_SQL);
  if (!range) return std::unexpected(range.error());
  std::int64_t lowest = 0, highest = -1;
  {
    Use use{*range};
    int rc = sqlite3_step(*range);
    if (rc != SQLITE_ROW) return std::unexpected(db_error(db_, rc));
    if (sqlite3_column_type(*range, 0) != SQLITE_NULL) {
      lowest = sqlite3_column_int64(*range, 0);
      highest = sqlite3_column_int64(*range, 1);
    }
  }
  // The first sixteenth of the turns tells a rare phrase from a common one.
  // A rare one is scanned on to the end here; a common one's other turns are
  // split among a few threads, this connection taking the first part.
  const std::int64_t head_end = lowest + (highest - lowest) / 16;
  if (int rc = scan_range(*match, phrase, scan, lowest, head_end); rc != SQLITE_OK)
    return std::unexpected(span_error.code ? span_error : db_error(db_, rc));
  const std::size_t helpers = std::min<std::size_t>(allowed_cpus(), 4) - 1;
  std::vector<Scan> parts;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  if (helpers > 0 && scan.matched > std::int64_t(Scan::FEW) && head_end < highest) {
    if (spans.empty() && !scan.load_spans()) return std::unexpected(span_error);
    const std::int64_t rest = highest - head_end, step = rest / std::int64_t(helpers + 1) + 1;
    for (std::int64_t from = head_end + 1; from <= highest; from += step) ranges.emplace_back(from, std::min(highest, from + step - 1));
    parts.resize(ranges.size());
    for (Scan& part : parts) {
      part.limit = limit;
      part.extra_words = scan.extra_words;
      part.spans = &spans;
      part.load_spans = [] { return true; };
    }
    std::vector<int> results(ranges.size(), SQLITE_OK);
    const char* file = sqlite3_db_filename(db_, "main");
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = 1; i < ranges.size(); ++i)
        threads.emplace_back(
            [&, i] { results[i] = scan_apart(file, match_sql, phrase, parts[i], ranges[i].first, ranges[i].second); });
      results[0] = scan_range(*match, phrase, parts[0], ranges[0].first, ranges[0].second);
    }
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (results[i] == SQLITE_OK) continue;
      if (i == 0) return std::unexpected(db_error(db_, results[i]));
      parts[i] = Scan{};
      parts[i].limit = limit;
      parts[i].extra_words = scan.extra_words;
      parts[i].spans = &spans;
      parts[i].load_spans = [] { return true; };
      if (int rc = scan_range(*match, phrase, parts[i], ranges[i].first, ranges[i].second); rc != SQLITE_OK)
        return std::unexpected(db_error(db_, rc));
    }
  } else if (head_end < highest) {
    if (int rc = scan_range(*match, phrase, scan, head_end + 1, highest); rc != SQLITE_OK)
      return std::unexpected(span_error.code ? span_error : db_error(db_, rc));
  }
  // The turns in rowid order, every part's after the one before.
  std::int64_t rows = scan.rows, matched = scan.matched;
  for (const Scan& part : parts) {
    matched += part.matched;
    if (part.started) rows = part.rows;
  }
  std::vector<std::pair<std::int64_t, double>> matches;
  matches.reserve(scan.weighed.size());
  for (const auto& w : scan.weighed) matches.emplace_back(w.row, bm25_rank(w.weight, rows, matched));
  for (const Scan& part : parts)
    for (const auto& w : part.weighed) matches.emplace_back(w.row, bm25_rank(w.weight, rows, matched));
  auto owner = cached(ROW_OWNER, ROW_OWNER_SQL);
  if (!owner) return std::unexpected(owner.error());
  for (const auto& [row, rank] : matches) {
    std::size_t n = 0;
    const std::string* path = nullptr;
    std::string own_path;
    if (const Span* span = span_of(spans, row)) {
      n = span->session;
      path = &span->path;
    } else {
      Use find{*owner};
      find.integer(1, row);
      int found = sqlite3_step(*owner);
      if (found != SQLITE_ROW)
        return std::unexpected(found == SQLITE_DONE ? db_error(nullptr, SQLITE_CORRUPT) : db_error(db_, found));
      n = number_of(column_text(*owner, 1), column_text(*owner, 0));
      own_path = column_text(*owner, 2);
      path = &own_path;
    }
    // The first turn of the best rank stands for its session.
    Session& s = sessions[n];
    if (!s.matched || rank < s.best) {
      s.best = rank;
      s.row = row;
      s.path = *path;
      s.matched = true;
    }
  }
  std::vector<const Session*> order;
  for (const auto& s : sessions)
    if (s.matched) order.push_back(&s);
  auto better = [](const Session* a, const Session* b) {
    if (a->best != b->best) return a->best < b->best;
    if (a->session_id != b->session_id) return a->session_id < b->session_id;
    return a->agent < b->agent;
  };
  const std::size_t count = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(count), order.end(), better);
  order.resize(count);
  auto snippet = cached(SNIPPET, SNIPPET_SQL);
  if (!snippet) return std::unexpected(snippet.error());
  std::vector<Hit> hits;
  for (const Session* s : order) {
    Hit hit;
    hit.session_id = s->session_id;
    if (s->agent == "claude") hit.agent = model::Agent::ClaudeCode;
    else if (s->agent == "codex") hit.agent = model::Agent::Codex;
    else
      return std::unexpected(DbError{SQLITE_MISMATCH, fmt::format("Invalid column type Text at index: 1, name: agent "
                                                                  "(value \"{}\")", s->agent)});
    Use use{*snippet};
    use.text(1, phrase);
    use.integer(2, 16);
    use.integer(3, s->row);
    int rc = sqlite3_step(*snippet);
    if (rc != SQLITE_ROW) return std::unexpected(rc == SQLITE_DONE ? db_error(nullptr, SQLITE_CORRUPT) : db_error(db_, rc));
    hit.snippet = column_text(*snippet, 0);
    hit.path = s->path;
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace tarnwick_core::session_search
