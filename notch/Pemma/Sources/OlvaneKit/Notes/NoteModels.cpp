#include "NoteModels.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <functional>

#include <nlohmann/json.hpp>

namespace pemma {

using NoteJson = nlohmann::ordered_json;

// ---- UUIDs and dates ----------------------------------------------------

namespace {

// Reads exactly n ASCII digits from position at, checking the bounds, so a text that ends early
// fails instead of being read past its end. Signs and spaces are refused, which a conversion such
// as strtol would let through. On failure out holds whatever was read so far.
bool readDigits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

// Checks the fixed columns, then the zone, then the ranges, and builds the instant last; a failure
// on the way gives nothing. For example, 2024-03-01T10:00:00+05:30 has an offset of 19800 seconds
// and becomes 04:30:00 UTC on the same day. Fractions of a second are refused, since the zone has
// to begin at position 19.
std::optional<Instant> instantFromInternetDate(std::string_view s) {
  // yyyy-MM-ddTHH:mm:ss then Z or ±hh:mm
  int year, month, day, hour, minute, second;
  // The size test has to come first: 20 characters is the shortest valid form, the one ending in
  // Z, and it makes the direct indexing here and the substr(19) below valid.
  if (s.size() < 20 || !readDigits(s, 0, 4, year) || s[4] != '-' || !readDigits(s, 5, 2, month) || s[7] != '-' ||
      !readDigits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !readDigits(s, 11, 2, hour) || s[13] != ':' ||
      !readDigits(s, 14, 2, minute) || s[16] != ':' || !readDigits(s, 17, 2, second))
    return std::nullopt;
  int offset = 0;
  std::string_view zone = s.substr(19);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh, om;
    if (!readDigits(zone, 1, 2, oh) || !readDigits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
    // Local time minus UTC, in seconds, so it is subtracted further down. "-03:30" gives -12600,
    // and subtracting that moves the instant three and a half hours later.
    offset = (oh * 60 + om) * 60 * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // No lower bound is needed for hour, minute and second, because readDigits cannot produce a
  // negative number. Second 60 is let through for leap seconds; 23:59:60 simply adds up to
  // midnight of the next day.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                         std::chrono::day(unsigned(day))};
  // Catches days the month does not have, day 0 included: 2023-02-29 is refused while 2024-02-29
  // passes.
  if (!date.ok()) return std::nullopt;
  const auto seconds = std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(hour) +
                       std::chrono::minutes(minute) + std::chrono::seconds(second) - std::chrono::seconds(offset);
  // Tested before the cast to the Instant's own duration; a date that fails here is reported like
  // a malformed one.
  if (!instantHolds(double(seconds.count()))) return std::nullopt;
  return Instant(std::chrono::duration_cast<Instant::duration>(seconds));
}

std::string internetDate(Instant at) {
  // Floor rather than a truncating cast matters before 1970: half a second before the epoch
  // becomes 1969-12-31T23:59:59Z. Truncating would round toward the epoch and could leave a
  // negative time of day once the days are taken off.
  const auto whole = std::chrono::floor<std::chrono::seconds>(at);
  const auto days = std::chrono::floor<std::chrono::days>(whole);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss<std::chrono::seconds> time{whole - days};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                int(time.seconds().count()));
  return out;
}

// ---- enumerations -------------------------------------------------------

namespace {
// Indexed by the enumerator's value in both directions, so the order must match the declaration of
// NoteStatus. The words are also what is stored in note.json: changing one makes existing notes
// with that status unreadable.
constexpr std::array<std::string_view, 4> STATUS_NAMES{"recording", "processing", "ready", "failed"};
// Same rule as above: the order must follow NoteSummaryEngine.
constexpr std::array<std::string_view, 3> ENGINE_NAMES{"claude", "apple", "off"};
}  // namespace

std::string_view rawValue(NoteStatus status) { return STATUS_NAMES[std::size_t(status)]; }

// The match is exact, letter case included, so "Ready" gives nothing.
std::optional<NoteStatus> noteStatusFrom(std::string_view text) {
  for (std::size_t i = 0; i < STATUS_NAMES.size(); ++i)
    if (STATUS_NAMES[i] == text) return NoteStatus(i);
  return std::nullopt;
}

std::string_view rawValue(NoteSummaryEngine engine) { return ENGINE_NAMES[std::size_t(engine)]; }

std::optional<NoteSummaryEngine> noteSummaryEngineFrom(std::string_view text) {
  for (std::size_t i = 0; i < ENGINE_NAMES.size(); ++i)
    if (ENGINE_NAMES[i] == text) return NoteSummaryEngine(i);
  return std::nullopt;
}

// The pointer leads into this note's own speakers vector. It must not be used after that vector is
// changed or the note is gone.
const NoteSpeaker* Note::speaker(std::string_view wanted) const {
  for (const NoteSpeaker& s : speakers)
    if (s.id == wanted) return &s;
  return nullptr;
}

// ---- note.json ----------------------------------------------------------
// One table per record: each row names its key, says whether it must be
// there, and reads and writes its member. Reading and writing both walk the
// table, so the keys and their order are said once.

namespace {

// Carries a reader's message up through nested records in one jump. It is private to this file and
// caught in decodeNote, so code that calls readRecord from elsewhere has to catch it too.
struct Bad {
  std::string message;
};

/// How a member that is absent from the file reads.
enum class Need {
  required,  ///< the file is unreadable without it
  optional,  ///< absent (also when null); left out when written absent
  list,      ///< an empty list (a note written without it is kept)
};

// One row of a table. The read function gets the value already looked up and stores it in the
// record; readRecord alone decides what a missing key means, according to need.
template <class R>
struct Field {
  std::string_view key;
  Need need;
  std::function<void(const NoteJson&, R&)> read;  ///< throws Bad on a wrong value
  std::function<std::optional<NoteJson>(const R&)> write;  ///< nothing: leave the key out
};

// Being noreturn, it lets the callers below go on to use the value straight after their check,
// without an else branch.
[[noreturn]] void badMember(std::string_view key, std::string_view what) {
  throw Bad{"\"" + std::string(key) + "\" is not " + std::string(what)};
}

std::string textOf(const NoteJson& v, std::string_view key) {
  if (!v.is_string()) badMember(key, "a string");
  return v.get<std::string>();
}

// Fails in two steps with different messages: a number is "not a string", a string of the wrong
// shape is "not a UUID".
Uuid uuidOf(const NoteJson& v, std::string_view key) {
  auto id = Uuid::parse(textOf(v, key));
  if (!id) badMember(key, "a UUID");
  return *id;
}

Instant dateOf(const NoteJson& v, std::string_view key) {
  auto at = instantFromInternetDate(textOf(v, key));
  if (!at) badMember(key, "an internet date-time");
  return *at;
}

// Integers count as numbers too, so a start written as 3 reads as 3.0.
double numberOf(const NoteJson& v, std::string_view key) {
  if (!v.is_number()) badMember(key, "a number");
  return v.get<double>();
}

// Strict on purpose of the format: 0, 1 or "true" in quotes is refused rather than converted.
bool boolOf(const NoteJson& v, std::string_view key) {
  if (!v.is_boolean()) badMember(key, "a boolean");
  return v.get<bool>();
}

// Declared ahead because the records nest: listOf and listJson call these two, and the note's
// table, which they walk, calls listOf and listJson.
template <class R>
R readRecord(const NoteJson& object, const std::vector<Field<R>>& table, std::string_view what);
template <class R>
NoteJson writeRecord(const R& value, const std::vector<Field<R>>& table);

// The key appears twice in a row, once for the lookup and once in the read function for its error
// message; keep both the same when renaming.
const std::vector<Field<NoteSpeaker>>& speakerTable() {
  static const std::vector<Field<NoteSpeaker>> table{
      {"id", Need::required, [](const NoteJson& v, NoteSpeaker& s) { s.id = textOf(v, "id"); },
       [](const NoteSpeaker& s) { return NoteJson(s.id); }},
      {"name", Need::required, [](const NoteJson& v, NoteSpeaker& s) { s.name = textOf(v, "name"); },
       [](const NoteSpeaker& s) { return NoteJson(s.name); }},
      {"color", Need::required,
       [](const NoteJson& v, NoteSpeaker& s) {
         // A fraction is refused even when it is whole: 3 passes, 3.0 does not.
         if (!v.is_number_integer()) badMember("color", "an integer");
         s.color = v.get<std::int64_t>();
       },
       [](const NoteSpeaker& s) { return NoteJson(s.color); }},
      {"isMe", Need::required, [](const NoteJson& v, NoteSpeaker& s) { s.isMe = boolOf(v, "isMe"); },
       [](const NoteSpeaker& s) { return NoteJson(s.isMe); }},
  };
  return table;
}

const std::vector<Field<NoteLine>>& lineTable() {
  static const std::vector<Field<NoteLine>> table{
      {"id", Need::required, [](const NoteJson& v, NoteLine& l) { l.id = uuidOf(v, "id"); },
       [](const NoteLine& l) { return NoteJson(l.id.text()); }},
      {"speaker", Need::required, [](const NoteJson& v, NoteLine& l) { l.speaker = textOf(v, "speaker"); },
       [](const NoteLine& l) { return NoteJson(l.speaker); }},
      {"start", Need::required, [](const NoteJson& v, NoteLine& l) { l.start = numberOf(v, "start"); },
       [](const NoteLine& l) { return NoteJson(l.start); }},
      {"end", Need::required, [](const NoteJson& v, NoteLine& l) { l.end = numberOf(v, "end"); },
       [](const NoteLine& l) { return NoteJson(l.end); }},
      {"text", Need::required, [](const NoteJson& v, NoteLine& l) { l.text = textOf(v, "text"); },
       [](const NoteLine& l) { return NoteJson(l.text); }},
      {"raw", Need::optional, [](const NoteJson& v, NoteLine& l) { l.raw = textOf(v, "raw"); },
       [](const NoteLine& l) { return l.raw ? std::optional<NoteJson>(*l.raw) : std::nullopt; }},
  };
  return table;
}

// Unlike the note's start and end, due is kept as plain text and never parsed as a date, so
// wording such as "Friday" survives a round trip.
const std::vector<Field<NoteTodo>>& todoTable() {
  static const std::vector<Field<NoteTodo>> table{
      {"id", Need::required, [](const NoteJson& v, NoteTodo& t) { t.id = uuidOf(v, "id"); },
       [](const NoteTodo& t) { return NoteJson(t.id.text()); }},
      {"text", Need::required, [](const NoteJson& v, NoteTodo& t) { t.text = textOf(v, "text"); },
       [](const NoteTodo& t) { return NoteJson(t.text); }},
      {"owner", Need::optional, [](const NoteJson& v, NoteTodo& t) { t.owner = textOf(v, "owner"); },
       [](const NoteTodo& t) { return t.owner ? std::optional<NoteJson>(*t.owner) : std::nullopt; }},
      {"due", Need::optional, [](const NoteJson& v, NoteTodo& t) { t.due = textOf(v, "due"); },
       [](const NoteTodo& t) { return t.due ? std::optional<NoteJson>(*t.due) : std::nullopt; }},
      {"done", Need::required, [](const NoteJson& v, NoteTodo& t) { t.done = boolOf(v, "done"); },
       [](const NoteTodo& t) { return NoteJson(t.done); }},
  };
  return table;
}

// All or nothing: the first bad element throws, and the whole note fails to read rather than
// losing one entry silently. The text in what names the element in the message, as in "a line is
// not an object".
template <class R>
std::vector<R> listOf(const NoteJson& v, std::string_view key, const std::vector<Field<R>>& table, std::string_view what) {
  if (!v.is_array()) badMember(key, "an array");
  std::vector<R> out;
  out.reserve(v.size());
  for (const NoteJson& element : v) out.push_back(readRecord(element, table, what));
  return out;
}

template <class R>
NoteJson listJson(const std::vector<R>& list, const std::vector<Field<R>>& table) {
  NoteJson out = NoteJson::array();
  for (const R& r : list) out.push_back(writeRecord(r, table));
  return out;
}

// Row order is the order of the keys in the file. A new member should be optional or list, because
// a required one would make notes already on disk unreadable.
const std::vector<Field<Note>>& noteTable() {
  static const std::vector<Field<Note>> table{
      {"id", Need::required, [](const NoteJson& v, Note& n) { n.id = uuidOf(v, "id"); },
       [](const Note& n) { return NoteJson(n.id.text()); }},
      {"title", Need::required, [](const NoteJson& v, Note& n) { n.title = textOf(v, "title"); },
       [](const Note& n) { return NoteJson(n.title); }},
      {"titleEdited", Need::optional, [](const NoteJson& v, Note& n) { n.titleEdited = boolOf(v, "titleEdited"); },
       [](const Note& n) { return n.titleEdited ? std::optional<NoteJson>(*n.titleEdited) : std::nullopt; }},
      {"start", Need::required, [](const NoteJson& v, Note& n) { n.start = dateOf(v, "start"); },
       [](const Note& n) { return NoteJson(internetDate(n.start)); }},
      {"end", Need::optional, [](const NoteJson& v, Note& n) { n.end = dateOf(v, "end"); },
       [](const Note& n) { return n.end ? std::optional<NoteJson>(internetDate(*n.end)) : std::nullopt; }},
      {"app", Need::optional, [](const NoteJson& v, Note& n) { n.app = textOf(v, "app"); },
       [](const Note& n) { return n.app ? std::optional<NoteJson>(*n.app) : std::nullopt; }},
      {"status", Need::required,
       [](const NoteJson& v, Note& n) {
         auto status = noteStatusFrom(textOf(v, "status"));
         if (!status) badMember("status", "one of recording, processing, ready, failed");
         n.status = *status;
       },
       [](const Note& n) { return NoteJson(std::string(rawValue(n.status))); }},
      {"speakers", Need::list,
       [](const NoteJson& v, Note& n) { n.speakers = listOf(v, "speakers", speakerTable(), "a speaker"); },
       [](const Note& n) { return listJson(n.speakers, speakerTable()); }},
      {"lines", Need::list, [](const NoteJson& v, Note& n) { n.lines = listOf(v, "lines", lineTable(), "a line"); },
       [](const Note& n) { return listJson(n.lines, lineTable()); }},
      {"summary", Need::optional, [](const NoteJson& v, Note& n) { n.summary = textOf(v, "summary"); },
       [](const Note& n) { return n.summary ? std::optional<NoteJson>(*n.summary) : std::nullopt; }},
      {"keyPoints", Need::list,
       [](const NoteJson& v, Note& n) {
         // Reads its strings directly instead of through listOf, since the elements are plain text
         // and not records with a table.
         if (!v.is_array()) badMember("keyPoints", "an array");
         n.keyPoints.clear();
         for (const NoteJson& point : v) n.keyPoints.push_back(textOf(point, "keyPoints"));
       },
       [](const Note& n) { return NoteJson(n.keyPoints); }},
      {"todos", Need::list, [](const NoteJson& v, Note& n) { n.todos = listOf(v, "todos", todoTable(), "a to-do"); },
       [](const Note& n) { return listJson(n.todos, todoTable()); }},
      {"error", Need::optional, [](const NoteJson& v, Note& n) { n.error = textOf(v, "error"); },
       [](const Note& n) { return n.error ? std::optional<NoteJson>(*n.error) : std::nullopt; }},
  };
  return table;
}

// Walks the table, not the object, which is why unknown keys are passed over without an error.
template <class R>
R readRecord(const NoteJson& object, const std::vector<Field<R>>& table, std::string_view what) {
  if (!object.is_object()) throw Bad{std::string(what) + " is not an object"};
  // Starts from the record's defaults, so whatever the loop skips keeps its default value. The
  // random id a default record is born with is always overwritten, because id is a required row.
  R out{};
  for (const Field<R>& f : table) {
    auto it = object.find(std::string(f.key));
    // Null counts as missing for optional and list rows only. A null in a required row goes on to
    // the read function, which rejects it by type: "title": null fails with "title" is not a
    // string, not with "title" is missing.
    const bool missing = it == object.end() || (f.need != Need::required && it->is_null());
    if (missing) {
      if (f.need == Need::required) throw Bad{"\"" + std::string(f.key) + "\" is missing"};
      continue;  // optional: absent; list: empty (the record's default)
    }
    f.read(*it, out);
  }
  return out;
}

// Relies on the ordered JSON type, which keeps keys as inserted; with the plain type they would
// come out sorted by name.
template <class R>
NoteJson writeRecord(const R& value, const std::vector<Field<R>>& table) {
  NoteJson out = NoteJson::object();
  for (const Field<R>& f : table)
    if (auto v = f.write(value)) out[std::string(f.key)] = std::move(*v);
  return out;
}

}  // namespace

std::string encodeNote(const Note& note) { return writeRecord(note, noteTable()).dump(2); }

std::expected<Note, std::string> decodeNote(std::string_view text) {
  // The false turns off the parser's exceptions: broken text comes back as a discarded value,
  // which the next line tests.
  NoteJson doc = NoteJson::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(std::string("not JSON"));
  try {
    // Valid JSON of the wrong shape ends here as well: an array at the top gives "the note is not
    // an object".
    return readRecord(doc, noteTable(), "the note");
  } catch (const Bad& failure) {
    return std::unexpected(failure.message);
  }
}

}  // namespace pemma
