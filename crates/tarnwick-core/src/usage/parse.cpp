#include <tarnwick_core/usage/parse.hpp>

#include <chrono>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include <tarnwick_core/json/json.hpp>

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

/// One line as exactly one JSON value, or nothing.
std::optional<json> parse_line(std::string_view line) {
  if (tarnwick_core::json::too_deep(line)) return std::nullopt;
  json value = json::parse(line, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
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
    auto parsed = parse_line(line);
    if (!parsed) return;
    const json& record = *parsed;
    if (!out.session_id)
      if (const std::string* s = string_at(at_key(record, "sessionId"))) out.session_id = *s;
    if (!out.project)
      if (const std::string* s = string_at(at_key(record, "cwd"))) out.project = *s;
    const std::string* type = string_at(at_key(record, "type"));
    if (!type) return;
    if (*type == "system") {
      const std::string* subtype = string_at(at_key(record, "subtype"));
      if (!subtype || *subtype != "turn_duration") return;
      auto at = timestamp(record);
      auto ms = non_negative(at_key(record, "durationMs"));
      if (at && ms) out.turns.push_back(TurnSpan{*at, *ms});
      return;
    }
    if (*type != "assistant") return;
    const json* message = at_key(record, "message");
    if (!message) return;
    const std::string* model = string_at(at_key(*message, "model"));
    if (!model || *model == "<synthetic>") return;
    const json* usage = at_key(*message, "usage");
    if (!usage) return;
    auto at = timestamp(record);
    if (!at) return;
    auto input = non_negative(at_key(*usage, "input_tokens"));
    if (!input) return;
    auto output = non_negative(at_key(*usage, "output_tokens"));
    if (!output) return;
    UsageEvent e;
    e.at = *at;
    e.source = Source::Claude;
    e.model = *model;
    e.input = *input;
    e.cache_write = non_negative(at_key(*usage, "cache_creation_input_tokens")).value_or(0);
    e.cache_read = non_negative(at_key(*usage, "cache_read_input_tokens")).value_or(0);
    e.output = *output;
    if (const std::string* id = string_at(at_key(*message, "id"))) {
      if (!taken.insert(*id).second) return;
      e.message_id = *id;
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
    auto parsed = parse_line(line);
    if (!parsed) return;
    const json& record = *parsed;
    const std::string* type = string_at(at_key(record, "type"));
    if (!type) return;
    const json* payload = at_key(record, "payload");
    if (*type == "session_meta") {
      if (meta_taken) return;
      meta_taken = true;
      const std::string* id = payload ? string_at(at_key(*payload, "id")) : nullptr;
      out.session_id = id ? std::optional<std::string>(*id) : std::nullopt;
      if (const std::string* cwd = payload ? string_at(at_key(*payload, "cwd")) : nullptr) out.project = *cwd;
      return;
    }
    if (*type == "turn_context") {
      if (!payload) return;
      if (!out.project)
        if (const std::string* cwd = string_at(at_key(*payload, "cwd"))) out.project = *cwd;
      if (const std::string* m = string_at(at_key(*payload, "model"))) model = *m;
      return;
    }
    if (*type != "event_msg" || !payload) return;
    const std::string* kind = string_at(at_key(*payload, "type"));
    if (!kind) return;
    if (*kind == "task_complete") {
      auto at = timestamp(record);
      auto ms = non_negative(at_key(*payload, "duration_ms"));
      if (at && ms) out.turns.push_back(TurnSpan{*at, *ms});
      return;
    }
    if (*kind != "token_count") return;
    const json* info = at_key(*payload, "info");
    const json* totals = info ? at_key(*info, "total_token_usage") : nullptr;
    if (!totals) return;
    auto input = non_negative(at_key(*totals, "input_tokens"));
    auto cached = non_negative(at_key(*totals, "cached_input_tokens"));
    auto output = non_negative(at_key(*totals, "output_tokens"));
    if (!input || !cached || !output) return;
    if (*input < prev_input || *cached < prev_cached || *output < prev_output) prev_input = prev_cached = prev_output = 0;
    if (*input == prev_input && *cached == prev_cached && *output == prev_output) return;
    auto at = timestamp(record);
    if (model && at) {
      std::uint64_t d_input = *input - prev_input, d_cached = *cached - prev_cached;
      UsageEvent e;
      e.at = *at;
      e.source = Source::Codex;
      e.model = *model;
      e.input = d_input > d_cached ? d_input - d_cached : 0;
      e.cache_read = d_cached;
      e.output = *output - prev_output;
      out.events.push_back(std::move(e));
    }
    prev_input = *input;
    prev_cached = *cached;
    prev_output = *output;
  });
  return out;
}

}  // namespace tarnwick_core::usage::parse
