#include <tarnwick_core/usage/parse.hpp>

#include <chrono>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include <tarnwick_core/json/json.hpp>

namespace json_reader = tarnwick_core::json;

namespace tarnwick_core::usage::parse {

namespace {

using event::FileUsage;
using event::Source;
using event::Time;
using event::TurnSpan;
using event::UsageEvent;
using nlohmann::json;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/// Calls `f` with every line that holds something other than white space,
/// a CR before the LF removed.
template <class F>
void each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool blank = true;
    for (char c : line)
      if (!json_space(c)) {
        blank = false;
        break;
      }
    if (!blank) f(line);
  }
}

/// Lines written with escapes may spell any key or value; only those need a
/// full parse when the plain words a record needs are missing.
bool has_escape(std::string_view line) { return line.find("\\u") != std::string_view::npos; }

const json* at_key(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

/// A JSON number written without fraction, exponent or sign that fits 64 bits.
std::optional<std::uint64_t> non_negative(const json* v) {
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

const std::string* string_at(const json* v) { return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr; }

bool digits(std::string_view s, std::size_t from, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<Time> parse_timestamp(std::string_view s) {
  if (s.size() < 19) return std::nullopt;
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' || !digits(s, 8, 2, day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return std::nullopt;
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos, n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) nanos = nanos * 10 + std::uint32_t(s[pos] - '0');
      ++n;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (; n < 9; ++n) nanos *= 10;
  }
  std::string_view zone = s.substr(pos);
  if (!zone.empty() && zone != "Z" && zone != "+00:00") return std::nullopt;
  if (year < 1970 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  using namespace std::chrono;
  year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)), std::chrono::day(unsigned(day))};
  if (!date.ok()) return std::nullopt;
  if (second == 60) second = 59;
  std::int64_t days = sys_days(date).time_since_epoch().count();
  return Time{std::uint64_t(days * 86400 + hour * 3600 + minute * 60 + second), nanos};
}

std::optional<Time> timestamp(const json& record) {
  const std::string* s = string_at(at_key(record, "timestamp"));
  if (!s) return std::nullopt;
  return parse_timestamp(*s);
}

namespace {

/// Calls `f(key)` for each member of the object that comes next, which must
/// read the member's value; any other value is skipped. False when the value
/// was not an object.
template <class F>
bool each_member(json_reader::Reader& r, std::string& key, F&& f) {
  if (r.peek() != json_reader::Kind::Object) {
    r.skip_value();
    return false;
  }
  if (!r.begin_object("an object")) return false;
  while (r.next_key(key)) f();
  return true;
}

std::optional<std::string> take_string(json_reader::Reader& r) {
  std::string s;
  if (!r.take_string(s)) return std::nullopt;
  return s;
}

// What one line says, read in one pass. A key written twice counts by its
// last value, and the line counts only when the whole of it is valid JSON.
struct ClaudeUsage {
  std::optional<std::uint64_t> input, output, cache_write, cache_read;
};
struct ClaudeMessage {
  std::optional<std::string> model, id;
  std::optional<ClaudeUsage> usage;
};
struct ClaudeLine {
  std::optional<std::string> session_id, cwd, type, subtype, timestamp;
  std::optional<std::uint64_t> duration_ms;
  std::optional<ClaudeMessage> message;
};

bool read_claude_line(std::string_view line, ClaudeLine& out) {
  json_reader::Reader r(line);
  std::string key;
  each_member(r, key, [&] {
    if (key == "sessionId") out.session_id = take_string(r);
    else if (key == "cwd") out.cwd = take_string(r);
    else if (key == "type") out.type = take_string(r);
    else if (key == "subtype") out.subtype = take_string(r);
    else if (key == "timestamp") out.timestamp = take_string(r);
    else if (key == "durationMs") out.duration_ms = r.take_u64();
    else if (key == "message") {
      ClaudeMessage m;
      std::string inner;
      if (each_member(r, inner, [&] {
            if (inner == "model") m.model = take_string(r);
            else if (inner == "id") m.id = take_string(r);
            else if (inner == "usage") {
              ClaudeUsage u;
              std::string field;
              if (each_member(r, field, [&] {
                    if (field == "input_tokens") u.input = r.take_u64();
                    else if (field == "output_tokens") u.output = r.take_u64();
                    else if (field == "cache_creation_input_tokens") u.cache_write = r.take_u64();
                    else if (field == "cache_read_input_tokens") u.cache_read = r.take_u64();
                    else r.skip_value();
                  }))
                m.usage = u;
              else
                m.usage.reset();
            } else {
              r.skip_value();
            }
          }))
        out.message = std::move(m);
      else
        out.message.reset();
    } else {
      r.skip_value();
    }
  });
  r.finish();
  return r.ok();
}

struct CodexTotals {
  std::optional<std::uint64_t> input, cached, output;
};
struct CodexPayload {
  std::optional<std::string> id, cwd, model, type;
  std::optional<std::uint64_t> duration_ms;
  std::optional<CodexTotals> totals;  ///< info.total_token_usage, when both are objects
};
struct CodexLine {
  std::optional<std::string> type, timestamp;
  bool has_payload = false;  ///< present, of any kind
  CodexPayload payload;      ///< its fields when it is an object
};

bool read_codex_line(std::string_view line, CodexLine& out) {
  json_reader::Reader r(line);
  std::string key;
  each_member(r, key, [&] {
    if (key == "type") out.type = take_string(r);
    else if (key == "timestamp") out.timestamp = take_string(r);
    else if (key == "payload") {
      out.has_payload = true;
      CodexPayload p;
      std::string inner;
      each_member(r, inner, [&] {
        if (inner == "id") p.id = take_string(r);
        else if (inner == "cwd") p.cwd = take_string(r);
        else if (inner == "model") p.model = take_string(r);
        else if (inner == "type") p.type = take_string(r);
        else if (inner == "duration_ms") p.duration_ms = r.take_u64();
        else if (inner == "info") {
          p.totals.reset();
          std::string info_key;
          each_member(r, info_key, [&] {
            if (info_key != "total_token_usage") {
              r.skip_value();
              return;
            }
            CodexTotals t;
            std::string field;
            if (each_member(r, field, [&] {
                  if (field == "input_tokens") t.input = r.take_u64();
                  else if (field == "cached_input_tokens") t.cached = r.take_u64();
                  else if (field == "output_tokens") t.output = r.take_u64();
                  else r.skip_value();
                }))
              p.totals = t;
            else
              p.totals.reset();
          });
        } else {
          r.skip_value();
        }
      });
      out.payload = std::move(p);
    } else {
      r.skip_value();
    }
  });
  r.finish();
  return r.ok();
}

std::optional<Time> time_of(const std::optional<std::string>& s) {
  return s ? parse_timestamp(*s) : std::nullopt;
}

}  // namespace

FileUsage parse_claude(std::string_view text) {
  FileUsage out;
  out.source = Source::Claude;
  std::unordered_set<std::string> taken;
  each_line(text, [&](std::string_view line) {
    // Most bytes are tool results, which give nothing once the session id
    // and folder are known: such lines are passed over unparsed.
    bool wants_meta = !out.session_id || !out.project;
    if (!wants_meta && line.find("assistant") == std::string_view::npos &&
        line.find("turn_duration") == std::string_view::npos && !has_escape(line))
      return;
    ClaudeLine record;
    if (!read_claude_line(line, record)) return;
    if (!out.session_id && record.session_id) out.session_id = std::move(record.session_id);
    if (!out.project && record.cwd) out.project = std::move(*record.cwd);
    if (!record.type) return;
    if (*record.type == "system") {
      if (!record.subtype || *record.subtype != "turn_duration") return;
      auto at = time_of(record.timestamp);
      if (at && record.duration_ms) out.turns.push_back(TurnSpan{*at, *record.duration_ms});
      return;
    }
    if (*record.type != "assistant" || !record.message) return;
    const ClaudeMessage& message = *record.message;
    if (!message.model || *message.model == "<synthetic>") return;
    if (!message.usage) return;
    auto at = time_of(record.timestamp);
    if (!at) return;
    const ClaudeUsage& usage = *message.usage;
    if (!usage.input || !usage.output) return;
    UsageEvent e;
    e.at = *at;
    e.source = Source::Claude;
    e.model = *message.model;
    e.input = *usage.input;
    e.cache_write = usage.cache_write.value_or(0);
    e.cache_read = usage.cache_read.value_or(0);
    e.output = *usage.output;
    if (message.id) {
      if (!taken.insert(*message.id).second) return;
      e.message_id = *message.id;
    }
    out.events.push_back(std::move(e));
  });
  return out;
}

FileUsage parse_codex(std::string_view text) {
  FileUsage out;
  out.source = Source::Codex;
  bool meta_taken = false;
  std::optional<std::string> model;
  std::uint64_t prev_input = 0, prev_cached = 0, prev_output = 0;
  each_line(text, [&](std::string_view line) {
    if (line.find("session_meta") == std::string_view::npos && line.find("turn_context") == std::string_view::npos &&
        line.find("event_msg") == std::string_view::npos && !has_escape(line))
      return;
    CodexLine record;
    if (!read_codex_line(line, record)) return;
    if (!record.type) return;
    const CodexPayload& payload = record.payload;
    if (*record.type == "session_meta") {
      if (meta_taken) return;
      meta_taken = true;
      out.session_id = payload.id;
      if (payload.cwd) out.project = *payload.cwd;
      return;
    }
    if (*record.type == "turn_context") {
      if (!record.has_payload) return;
      if (!out.project && payload.cwd) out.project = *payload.cwd;
      if (payload.model) model = *payload.model;
      return;
    }
    if (*record.type != "event_msg" || !record.has_payload || !payload.type) return;
    if (*payload.type == "task_complete") {
      auto at = time_of(record.timestamp);
      if (at && payload.duration_ms) out.turns.push_back(TurnSpan{*at, *payload.duration_ms});
      return;
    }
    if (*payload.type != "token_count" || !payload.totals) return;
    const CodexTotals& totals = *payload.totals;
    if (!totals.input || !totals.cached || !totals.output) return;
    const std::uint64_t input = *totals.input, cached = *totals.cached, output = *totals.output;
    if (input < prev_input || cached < prev_cached || output < prev_output) prev_input = prev_cached = prev_output = 0;
    if (input == prev_input && cached == prev_cached && output == prev_output) return;
    auto at = time_of(record.timestamp);
    if (model && at) {
      std::uint64_t d_input = input - prev_input, d_cached = cached - prev_cached;
      UsageEvent e;
      e.at = *at;
      e.source = Source::Codex;
      e.model = *model;
      e.input = d_input > d_cached ? d_input - d_cached : 0;
      e.cache_read = d_cached;
      e.output = output - prev_output;
      out.events.push_back(std::move(e));
    }
    prev_input = input;
    prev_cached = cached;
    prev_output = output;
  });
  return out;
}

}  // namespace tarnwick_core::usage::parse
