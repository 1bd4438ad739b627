/*
 * Converts dictation history, statistics, words, snippets and app styles to compact JSON text and
 * back. Each encode builds a JSON tree and passes it to compact; each decoder parses the bytes,
 * checks the shape of the root, then reads every member through the typed helpers. Decoding is all
 * or nothing: one missing or mistyped required member gives no result for the whole text. Member
 * names and raw style values are the stored format, so the writing and reading sides must change
 * together.
 */
#include "FlowRecords.hpp"

#include <array>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pemma {

using nlohmann::json;

std::string_view rawValue(FlowStyle style) {
  switch (style) {
    case FlowStyle::verbatim: return "verbatim";
    case FlowStyle::natural: return "natural";
    case FlowStyle::polished: return "polished";
  }
  // Reached only by a value outside the enumerators.
  return "natural";
}

std::optional<FlowStyle> flowStyleFromRaw(std::string_view raw) {
  for (FlowStyle s : {FlowStyle::verbatim, FlowStyle::natural, FlowStyle::polished})
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

std::span<const FlowAppStyle> defaultAppStyles() {
  // The table is static because the returned span only points into it.
  static const std::array<FlowAppStyle, 11> table{{
      {"thunderbird", "Thunderbird", FlowStyle::polished},
      {"evolution", "Evolution", FlowStyle::polished},
      {"slack", "Slack", FlowStyle::natural},
      {"signal", "Signal", FlowStyle::natural},
      {"whatsapp", "WhatsApp", FlowStyle::natural},
      {"claude", "Claude", FlowStyle::verbatim},
      {"tarnwick", "Tarnwick", FlowStyle::verbatim},
      {"gnome-terminal-server", "Terminal", FlowStyle::verbatim},
      {"kitty", "kitty", FlowStyle::verbatim},
      {"konsole", "Konsole", FlowStyle::verbatim},
      {"cursor", "Cursor", FlowStyle::verbatim},
  }};
  return table;
}

std::string isoDate(Instant at) {
  // Floor rounds toward the past on both sides of 1970, so half a second before the epoch is
  // written as 23:59:59. Fractions of a second are lost in a round trip.
  const std::time_t whole = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm utc{};
  ::gmtime_r(&whole, &utc);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::optional<Instant> instantFromIso(std::string_view text) {
  // Exactly "YYYY-MM-DDTHH:MM:SSZ".
  if (text.size() != 20) return std::nullopt;
  // Each d stands for one digit and every other character must match itself, so offsets, fractions
  // and a lower-case z are refused.
  static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return std::nullopt;
  }
  // Relies on the shape check having proved these characters to be digits: for "2024-03-07",
  // number(5, 2) gives 3.
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (text[at + i] - '0');
    return v;
  };
  std::tm utc{};
  utc.tm_year = number(0, 4) - 1900;
  utc.tm_mon = number(5, 2) - 1;
  utc.tm_mday = number(8, 2);
  utc.tm_hour = number(11, 2);
  utc.tm_min = number(14, 2);
  utc.tm_sec = number(17, 2);
  // The ranges are checked before timegm because it carries excess into the next unit instead of
  // failing: hour 24 would become midnight of the next day. Second 60 is let through and carries
  // into the next minute.
  if (utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 || utc.tm_min > 59 || utc.tm_sec > 60)
    return std::nullopt;
  const std::time_t at = ::timegm(&utc);
  // Four-digit years reach 9999, further than a 64-bit count of nanoseconds can go, so the range
  // is tested before the conversion.
  if (!instantHolds(double(at))) return std::nullopt;
  return std::chrono::system_clock::from_time_t(at);
}

namespace {

// Text that is not valid UTF-8 gets replacement characters; with the default handler dump would
// throw, and one bad string would stop the whole save.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

/// Reading helpers: each answers false when the member is missing or of another type.
bool readString(const json& o, const char* key, std::string& out) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}
bool readInteger(const json& o, const char* key, std::int64_t& out) {
  const auto it = o.find(key);
  // A number written as 3.0 is a float to the parser and is refused here, while readNumber takes
  // both 3 and 3.5.
  if (it == o.end() || !it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}
bool readNumber(const json& o, const char* key, double& out) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return false;
  out = it->get<double>();
  return true;
}
bool readUuid(const json& o, const char* key, Uuid& out) {
  std::string text;
  if (!readString(o, key, text)) return false;
  // A string that does not parse as a UUID counts as a failure, and out keeps its old value.
  const auto id = Uuid::parse(text);
  if (!id) return false;
  out = *id;
  return true;
}
/// An optional member: absent is fine, present must be a string.
bool readOptionalString(const json& o, const char* key, std::optional<std::string>& out) {
  const auto it = o.find(key);
  // Null is not the same as absent: a member holding null is present but no string, so it fails.
  if (it == o.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<json> parsed(std::string_view bytes) {
  // The false turns exceptions off; bad syntax comes back as a discarded value, which is tested
  // next.
  json root = json::parse(bytes, nullptr, false);
  if (root.is_discarded()) return std::nullopt;
  return root;
}

json encodeReplacement(const FlowReplacement& r) {
  json o = json::object();
  o["id"] = r.id.text();
  o["from"] = r.from;
  o["to"] = r.to;
  return o;
}

std::optional<FlowReplacement> decodeReplacement(const json& o) {
  FlowReplacement r;
  if (!o.is_object() || !readUuid(o, "id", r.id) || !readString(o, "from", r.from) || !readString(o, "to", r.to))
    return std::nullopt;
  return r;
}

}  // namespace

namespace FlowFiles {

std::string encode(const std::vector<FlowEntry>& history) {
  json list = json::array();
  for (const FlowEntry& e : history) {
    json o = json::object();
    o["id"] = e.id.text();
    o["date"] = isoDate(e.date);
    o["text"] = e.text;
    // Absent optionals are left out rather than written as null, which readOptionalString would
    // refuse.
    if (e.heard) o["heard"] = *e.heard;
    if (e.app) o["app"] = *e.app;
    o["words"] = e.words;
    o["seconds"] = e.seconds;
    list.push_back(std::move(o));
  }
  return compact(list);
}

std::string encode(const FlowStats& stats) {
  json days = json::object();
  // The nested braces become an object because each pair starts with a string. The day's key is
  // used as the member name unchanged.
  for (const auto& [key, d] : stats.days) days[key] = {{"words", d.words}, {"seconds", d.seconds}, {"dictations", d.dictations}};
  json apps = json::object();
  for (const auto& [name, words] : stats.apps) apps[name] = words;
  json o = json::object();
  o["days"] = std::move(days);
  o["apps"] = std::move(apps);
  return compact(o);
}

std::string encode(const FlowWordsFile& words) {
  json o = json::object();
  o["words"] = words.words;
  json list = json::array();
  for (const auto& r : words.replacements) list.push_back(encodeReplacement(r));
  o["replacements"] = std::move(list);
  return compact(o);
}

std::string encode(const std::vector<FlowSnippet>& snippets) {
  json list = json::array();
  for (const FlowSnippet& s : snippets) {
    json o = json::object();
    o["id"] = s.id.text();
    o["trigger"] = s.trigger;
    o["text"] = s.text;
    list.push_back(std::move(o));
  }
  return compact(list);
}

std::string encode(const std::vector<FlowAppStyle>& styles) {
  json list = json::array();
  for (const FlowAppStyle& s : styles) {
    json o = json::object();
    o["bundleID"] = s.bundleID;
    o["name"] = s.name;
    // Saving the text and not the enumerator's number lets the enum be reordered without changing
    // what stored files mean.
    o["style"] = std::string(rawValue(s.style));
    list.push_back(std::move(o));
  }
  return compact(list);
}

std::optional<std::vector<FlowEntry>> decodeHistory(std::string_view bytes) {
  const auto root = parsed(bytes);
  // An empty array gives an empty history, while damaged text gives no value, so a caller can tell
  // the two apart.
  if (!root || !root->is_array()) return std::nullopt;
  std::vector<FlowEntry> out;
  for (const json& o : *root) {
    FlowEntry e;
    std::string date;
    if (!o.is_object() || !readUuid(o, "id", e.id) || !readString(o, "date", date) || !readString(o, "text", e.text) ||
        !readOptionalString(o, "heard", e.heard) || !readOptionalString(o, "app", e.app) ||
        !readInteger(o, "words", e.words) || !readNumber(o, "seconds", e.seconds))
      return std::nullopt;
    // The helper only proved that the date is a string; its form is checked here, and one bad date
    // refuses the whole history.
    const auto at = instantFromIso(date);
    if (!at) return std::nullopt;
    e.date = *at;
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<FlowStats> decodeStats(std::string_view bytes) {
  const auto root = parsed(bytes);
  if (!root || !root->is_object()) return std::nullopt;
  const auto days = root->find("days");
  const auto apps = root->find("apps");
  // Both members must be there, so "{}" is refused; encode writes both even when they are empty.
  if (days == root->end() || !days->is_object() || apps == root->end() || !apps->is_object()) return std::nullopt;
  FlowStats stats;
  for (const auto& [key, d] : days->items()) {
    FlowDayStats day;
    if (!d.is_object() || !readInteger(d, "words", day.words) || !readNumber(d, "seconds", day.seconds) ||
        !readInteger(d, "dictations", day.dictations))
      return std::nullopt;
    // Keys are taken as they stand, with no check that they look like dates.
    stats.days[key] = day;
  }
  for (const auto& [name, words] : apps->items()) {
    if (!words.is_number_integer()) return std::nullopt;
    stats.apps[name] = words.get<std::int64_t>();
  }
  return stats;
}

std::optional<FlowWordsFile> decodeWords(std::string_view bytes) {
  const auto root = parsed(bytes);
  if (!root || !root->is_object()) return std::nullopt;
  const auto words = root->find("words");
  const auto replacements = root->find("replacements");
  // Either list may be empty, but neither may be missing.
  if (words == root->end() || !words->is_array() || replacements == root->end() || !replacements->is_array())
    return std::nullopt;
  FlowWordsFile file;
  for (const json& w : *words) {
    if (!w.is_string()) return std::nullopt;
    file.words.push_back(w.get<std::string>());
  }
  for (const json& r : *replacements) {
    auto one = decodeReplacement(r);
    if (!one) return std::nullopt;
    file.replacements.push_back(std::move(*one));
  }
  return file;
}

std::optional<std::vector<FlowSnippet>> decodeSnippets(std::string_view bytes) {
  const auto root = parsed(bytes);
  if (!root || !root->is_array()) return std::nullopt;
  std::vector<FlowSnippet> out;
  // Order is kept and only types are checked, so two snippets with the same trigger both come
  // through.
  for (const json& o : *root) {
    FlowSnippet s;
    if (!o.is_object() || !readUuid(o, "id", s.id) || !readString(o, "trigger", s.trigger) || !readString(o, "text", s.text))
      return std::nullopt;
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::vector<FlowAppStyle>> decodeStyles(std::string_view bytes) {
  const auto root = parsed(bytes);
  if (!root || !root->is_array()) return std::nullopt;
  std::vector<FlowAppStyle> out;
  for (const json& o : *root) {
    FlowAppStyle s;
    std::string style;
    if (!o.is_object() || !readString(o, "bundleID", s.bundleID) || !readString(o, "name", s.name) ||
        !readString(o, "style", style))
      return std::nullopt;
    // An unknown style refuses the whole list instead of falling back to natural, so renaming a
    // raw value makes files holding the old one unreadable.
    const auto known = flowStyleFromRaw(style);
    if (!known) return std::nullopt;
    s.style = *known;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace FlowFiles
}  // namespace pemma
