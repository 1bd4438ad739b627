/*
 * Derives busy, idle or permission from the files of three agents. The two line-based readers
 * share one route: read_with loads the file and hands it to a parse function, which uses
 * from_the_end to walk back from the newest line until one decides. The SQLite reader fetches the
 * newest message of a session and lets from_last judge it. An empty optional is a normal answer
 * meaning that no state is known, and is kept apart from an error.
 */
#include <tarnwick_core/metrics/state_files.hpp>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <platform/utf8.hpp>
#include <tarnwick_core/metrics/transcript_lines.hpp>
#include <tarnwick_core/store/sqlite_setup.hpp>

namespace tarnwick_core::metrics {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Calls `decide` on each line from the last to the first (a "\r" before the
// newline dropped) until it returns true.
template <typename F>
void from_the_end(std::string_view text, F&& decide) {
  std::size_t end = text.size();
  while (true) {
    // The test for 0 keeps end - 1 from wrapping round: for a text that begins with a newline the
    // search would find that newline again and the loop would not end. For "a\nb\n" the lines seen
    // are an empty one, "b" and "a".
    std::size_t start = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = text.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && decide(line)) return;
    if (start == std::string_view::npos) return;
    end = start;
  }
}

template <std::size_t N>
bool one_of(const std::string& value, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (value == name) return true;
  }
  return false;
}

StateReading read_with(const fs::path& path, std::optional<AgentState> (*parse)(std::string_view)) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  // A text that decides nothing is a success with an empty state; the error comes from read_text
  // alone.
  return parse(*text);
}

}  // namespace

namespace grok {

std::expected<std::optional<fs::path>, MetricsError> events_path(const fs::path& root, std::string_view id) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(MetricsError{MetricsErrorKind::Io, root, ec.message()});
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(MetricsError{MetricsErrorKind::Io, root, ec.message()});
    fs::path events = it->path() / std::string(id) / "events.jsonl";
    struct stat st {};
    // A failed stat just moves on to the next entry, since a folder without this session is the
    // normal case.
    if (::stat(events.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return events;
  }
  // A failed increment moves the iterator to the end, so the loop stops as if the listing were
  // done; this check tells the two apart.
  if (ec) return std::unexpected(MetricsError{MetricsErrorKind::Io, root, ec.message()});
  return std::nullopt;
}

std::optional<AgentState> parse(std::string_view text) {
  // permission_resolved belongs here because the wait for an answer is over and the turn goes on.
  static constexpr std::array<std::string_view, 6> WORKING = {"turn_started", "loop_started",   "tool_started",
                                                             "first_token",  "tool_completed", "permission_resolved"};
  static constexpr std::array<std::string_view, 4> WORKING_PHASES = {"streaming_text", "tool_execution",
                                                                    "streaming_reasoning", "waiting_for_model"};
  std::optional<AgentState> state;
  from_the_end(text, [&](std::string_view line) {
    // Exceptions are off, so a last line that is only half written gives a discarded value and not
    // a throw.
    json event = json::parse(line, nullptr, false);
    const std::string* type = string_at(event, "type");
    if (!type) return false;
    if (one_of(*type, WORKING)) {
      state = AgentState::Busy;
      return true;
    }
    if (*type == "permission_requested") {
      state = AgentState::Permission;
      return true;
    }
    // A phase in neither group decides nothing: a log that ends with tool_started and then an
    // unlisted phase still gives busy from the older event.
    if (*type == "phase_changed") {
      const std::string* phase = string_at(event, "phase");
      if (!phase) return false;
      if (one_of(*phase, WORKING_PHASES)) state = AgentState::Busy;
      else if (*phase == "permission_prompt") state = AgentState::Permission;
      else return false;
      return true;
    }
    if (*type == "turn_ended") {
      const std::string* outcome = string_at(event, "outcome");
      if (outcome && *outcome == "completed") state = AgentState::Idle;
      return true;  // another outcome ends the search without a state
    }
    return false;
  });
  return state;
}

StateReading read(const fs::path& events) { return read_with(events, parse); }

}  // namespace grok

namespace antigravity {

fs::path transcript_path(const fs::path& root, std::string_view id) {
  return root / "brain" / std::string(id) / ".system_generated" / "logs" / "transcript.jsonl";
}

std::optional<AgentState> parse(std::string_view text) {
  std::optional<AgentState> state;
  from_the_end(text, [&](std::string_view line) {
    json step = json::parse(line, nullptr, false);
    // Just the lines that are not JSON are passed over. The newest one that parses decides, so a
    // step that is not DONE ends the search without a state and does not fall back to an older
    // step.
    if (step.is_discarded()) return false;
    const std::string* status = string_at(step, "status");
    if (!status || *status != "DONE") return true;
    const std::string* type = string_at(step, "type");
    auto calls = step.find("tool_calls");
    bool calls_tools = calls != step.end() && calls->is_array() && !calls->empty();
    // A finished planner response that asks for no tool is the end of the agent's work; one with
    // tool calls, or a step of another type, means more is to follow.
    state = type && *type == "PLANNER_RESPONSE" && !calls_tools ? AgentState::Idle : AgentState::Busy;
    return true;
  });
  return state;
}

StateReading read(const fs::path& transcript) { return read_with(transcript, parse); }

}  // namespace antigravity

namespace opencode {

std::optional<AgentState> from_last(std::string_view type, const std::optional<std::string_view>& data) {
  // A user or assistant message in last place means the turn has not been closed. Idle takes an
  // "idle" message whose outcome is "succeeded"; with another outcome, or without data, there is
  // no state.
  if (type == "user" || type == "assistant") return AgentState::Busy;
  if (type != "idle" || !data) return std::nullopt;
  json value = json::parse(*data, nullptr, false);
  const std::string* outcome = string_at(value, "outcome");
  if (outcome && *outcome == "succeeded") return AgentState::Idle;
  return std::nullopt;
}

namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinishStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

MetricsError failure(const fs::path& database, std::string_view reason) {
  return MetricsError{MetricsErrorKind::Parse, database, database.string() + ": " + std::string(reason)};
}

// Copies SQLite's message into the error at once, because that text belongs to the connection and
// is lost when it closes. A null handle is what a failed allocation in sqlite3_open_v2 leaves.
MetricsError failure(const fs::path& database, sqlite3* db) {
  return failure(database, db ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

StateReading read(const fs::path& database, std::string_view session_id) {
  struct stat st {};
  // Checked ahead of the open so that a missing database gives no state instead of an SQLite
  // error.
  if (::stat(database.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // SQLite takes a C string, which would end at the first NUL and name another file.
  if (database.native().find('\0') != std::string::npos) return std::unexpected(failure(database, "the path holds a NUL"));
  sqlite_setup::prepare();
  sqlite3* opened = nullptr;
  int rc = sqlite3_open_v2(database.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before rc is looked at, since a failed open can still hand back a handle that has to be
  // closed. The statement is declared later and so is finalized before the connection closes.
  std::unique_ptr<sqlite3, CloseDb> db(opened);
  if (rc != SQLITE_OK) return std::unexpected(failure(database, db.get()));
  sqlite3_stmt* prepared = nullptr;
  constexpr std::string_view QUERY = "select type, data from session_message where session_id = ?1 order by seq desc limit 1";
  rc = sqlite3_prepare_v2(db.get(), QUERY.data(), int(QUERY.size()), &prepared, nullptr);
  std::unique_ptr<sqlite3_stmt, FinishStatement> statement(prepared);
  if (rc != SQLITE_OK) return std::unexpected(failure(database, db.get()));
  if (sqlite3_bind_text(statement.get(), 1, session_id.data(), int(session_id.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return std::unexpected(failure(database, db.get()));
  rc = sqlite3_step(statement.get());
  // No row means that the session has no message.
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected(failure(database, db.get()));
  auto text_at = [&](int column) {
    // The text is fetched before its length, because the fetch may convert the value and the
    // length must be that of the result. The view points into the statement's memory, so callers
    // copy it.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column));
    return std::string_view(bytes ? bytes : "", std::size_t(sqlite3_column_bytes(statement.get(), column)));
  };
  // The column type is asked before text_at, as it is no longer reliable once a conversion has
  // taken place.
  const int type_kind = sqlite3_column_type(statement.get(), 0);
  if (type_kind != SQLITE_TEXT) return std::unexpected(failure(database, "the message type is not text"));
  std::string type(text_at(0));
  std::optional<std::string> data;
  switch (sqlite3_column_type(statement.get(), 1)) {
    // NULL is allowed and leaves data empty; other kinds besides text are errors.
    case SQLITE_NULL: break;
    case SQLITE_TEXT: data = std::string(text_at(1)); break;
    default: return std::unexpected(failure(database, "the message data is not text"));
  }
  // SQLite does not check that stored text is UTF-8, so it is done here before the JSON parser
  // sees it.
  if (!platform::utf8::valid(type) || (data && !platform::utf8::valid(*data)))
    return std::unexpected(failure(database, "the message is not valid UTF-8"));
  return from_last(type, data ? std::optional<std::string_view>(*data) : std::nullopt);
}

}  // namespace opencode

}  // namespace tarnwick_core::metrics
