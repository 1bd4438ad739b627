#pragma once
// The session-search index of a project: every turn of its agents'
// transcripts in SQLite FTS5 tables ("session_search.sqlite3" in the
// project's knowledge-base folder), by word and by pair of neighbouring
// words, over the turns' texts kept compressed beside them, kept current by
// one transaction per refresh that skips unchanged files, and searched by
// phrase (a common phrase in parts, on a few threads when the process may
// use several processors).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/model/model.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick_core::session_search {

namespace fs = std::filesystem;

/// The index file's name inside the folder given to `open`.
inline constexpr std::string_view FILE_NAME = "session_search.sqlite3";

/// An error of SQLite: its result code and message.
struct DbError {
  int code = 0;
  std::string message;
  std::string text() const { return message; }
  bool operator==(const DbError&) const = default;
};

/// One transcript to index: the agent's own session id, the file and its agent.
struct Transcript {
  std::string session_id;
  fs::path path;
  model::Agent agent = model::Agent::ClaudeCode;
  bool operator==(const Transcript&) const = default;
};

/// A transcript that was not indexed, and why (its old rows are gone).
struct Skipped {
  fs::path path;
  std::string reason;
  bool operator==(const Skipped&) const = default;
};

/// What one update did.
struct IndexReport {
  std::vector<Skipped> skipped;  ///< in input order
  std::size_t indexed = 0;       ///< transcripts read and written
  std::size_t unchanged = 0;     ///< transcripts found unchanged and not read
  bool operator==(const IndexReport&) const = default;
};

/// One session that matched: the snippet and path of its best turn.
struct Hit {
  std::string session_id;
  model::Agent agent = model::Agent::ClaudeCode;
  std::string snippet;
  std::string path;
  bool operator==(const Hit&) const = default;
};

/// The lower-case key of an agent kind ("claude", "codex", ...; a custom agent is "shell").
std::string_view agent_key(model::Agent agent);

/// One open connection to an index file, used by one thread at a time.
class SessionIndex {
 public:
  /// Opens (creating the file when missing; the folder must exist) for
  /// reading and writing and makes the tables that are missing; the tables
  /// of an earlier layout are dropped first, so that the next update reads
  /// every transcript again.
  static std::expected<SessionIndex, DbError> open(const fs::path& folder);
  /// Opens the file read-only; creates nothing, so a missing file is an error,
  /// and so is a file of an earlier layout (the next `open` rebuilds it).
  static std::expected<SessionIndex, DbError> open_read_only(const fs::path& folder);

  SessionIndex(SessionIndex&& other) noexcept;
  SessionIndex& operator=(SessionIndex&& other) noexcept;
  SessionIndex(const SessionIndex&) = delete;
  SessionIndex& operator=(const SessionIndex&) = delete;
  ~SessionIndex();

  /// Brings the index up to date for these transcripts in one transaction:
  /// unchanged files (same path, id, agent, time and size) are not read,
  /// changed ones are read again, unreadable ones lose their rows and are
  /// skipped. Paths not listed keep their rows. On a database error nothing
  /// of this call remains.
  std::expected<IndexReport, DbError> update(const std::vector<Transcript>& transcripts);
  /// Up to `limit` sessions whose turns hold `query` as one phrase, best
  /// first; nothing for limit 0 or a blank query.
  std::expected<std::vector<Hit>, DbError> search(std::string_view query, std::size_t limit);

 private:
  SessionIndex(sqlite3* db, bool pairs) : db_(db), pairs_(pairs) {}
  // A statement prepared once on this connection and reused.
  std::expected<sqlite3_stmt*, DbError> cached(std::size_t slot, std::string_view sql);
  // `by_pairs`: the phrase is searched in the table of word pairs.
  std::expected<std::vector<Hit>, DbError> find_hits(const std::string& phrase, std::size_t limit, bool by_pairs);
  std::expected<void, DbError> remove_rows(const std::string& path);
  // Reads and writes the transcripts in batches, which bound the turns held
  // in memory at once.
  std::expected<void, DbError> index_all(std::span<const Transcript> all, IndexReport& report);
  // Sets FTS5's automerge, crisismerge and hashsize on both full-text tables.
  std::expected<void, DbError> set_merging(int automerge, int crisismerge, int hashsize);
  // Adds a transcript's turns: the texts, and the same packed for `turn_bodies`.
  std::expected<void, DbError> insert_turns(const std::string& path, const std::vector<std::string>& texts,
                                            const std::vector<std::string>& bodies, bool appended);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[26] = {};
  bool pairs_ = false;  ///< the file has the table of word pairs
};

}  // namespace tarnwick_core::session_search
