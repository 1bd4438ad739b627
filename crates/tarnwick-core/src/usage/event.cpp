/*
 * Writes the usage of one transcript as JSON and reads it back. write_file_usage and
 * read_file_usage are the two ends, with events and turns as nested arrays. Each event is first
 * tried by ExactEvent, which matches the writer's layout byte by byte, and goes through the
 * field-driven reader when that fails. The key names therefore stand in the writers, in ExactEvent
 * and in the field lists, and have to be changed together. The read functions leave faults in the
 * json::Reader, so its state must be checked before a result is used.
 */
#include <tarnwick_core/usage/event.hpp>

#include <array>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include <tarnwick_core/json/json.hpp>

namespace tarnwick_core::usage::event {

namespace {

// Must be spelled like the names that write_event and write_file_usage put out, or what they write
// cannot be read back.
constexpr std::array<std::string_view, 2> SOURCE_NAMES = {"Claude", "Codex"};


void put_optional(std::string& out, const std::optional<std::string>& s) {
  if (s) json::append_quoted(out, *s);
  else out += "null";
}

// The keys are written with the punctuation around them, one append each:
// a cache holds some hundred thousand events.
void write_event(std::string& out, const UsageEvent& e) {
  // A change of key, order or spacing here makes ExactEvent fail on each event, and all of them
  // then take the slower reader.
  out += "{\"at\":";
  write_time(out, e.at);
  out += e.source == Source::Codex ? ",\"source\":\"Codex\",\"model\":" : ",\"source\":\"Claude\",\"model\":";
  json::append_quoted(out, e.model);
  out += ",\"input\":";
  write_u64(out, e.input);
  out += ",\"cache_write\":";
  write_u64(out, e.cache_write);
  out += ",\"cache_read\":";
  write_u64(out, e.cache_read);
  out += ",\"output\":";
  write_u64(out, e.output);
  out += ",\"message_id\":";
  put_optional(out, e.message_id);
  out += '}';
}

// In this list and the ones below, a key's position is the index that the matching read function
// switches on, so reordering a list means reordering the cases.
constexpr std::array<std::string_view, 2> TIME_FIELDS = {"secs_since_epoch", "nanos_since_epoch"};
constexpr json::StructShape TIME_SPEC{"SystemTime", TIME_FIELDS, 0b11, 2};

constexpr std::array<std::string_view, 8> EVENT_FIELDS = {"at",         "source",     "model",  "input",
                                                          "cache_write", "cache_read", "output", "message_id"};
// Bit i of the mask belongs to field i: bits 0 to 6 are set, while bit 7 is clear for message_id,
// the one member that may be null.
constexpr json::StructShape EVENT_SPEC{"UsageEvent", EVENT_FIELDS, 0b0111'1111, 7};

constexpr std::array<std::string_view, 2> TURN_FIELDS = {"at", "duration_ms"};
constexpr json::StructShape TURN_SPEC{"TurnSpan", TURN_FIELDS, 0b11, 2};

constexpr std::array<std::string_view, 6> FILE_FIELDS = {"source", "session_id", "project",
                                                         "subagent", "events", "turns"};
// The clear bits 1 and 2 are session_id and project, the two members read as optional strings.
constexpr json::StructShape FILE_SPEC{"FileUsage", FILE_FIELDS, 0b11'1001, 6};

auto read_optional_string(json::Reader& r) -> std::optional<std::string> {
  if (r.take_null()) return std::nullopt;
  return r.read_string();
}

UsageEvent read_event(json::Reader& r) {
  UsageEvent e;
  json::read_struct(r, EVENT_SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: e.at = read_time(r); break;
      case 1: e.source = json::read_enum<Source>(r, SOURCE_NAMES, "enum Source"); break;
      case 2: e.model = r.read_string(); break;
      case 3: e.input = r.read_u64(); break;
      case 4: e.cache_write = r.read_u64(); break;
      case 5: e.cache_read = r.read_u64(); break;
      case 6: e.output = r.read_u64(); break;
      default: e.message_id = read_optional_string(r); break;
    }
  });
  return e;
}

/// Reads an event laid out exactly as `write_event` writes it, without the
/// general reader: the keys in their order, numbers of plain digits and
/// strings of printable ASCII with nothing to unescape. On anything else it
/// reads nothing and the general reader takes the event from the same place,
/// naming any failure: both give the same event.
class ExactEvent {
 public:
  explicit ExactEvent(std::string_view text) : s_(text) {}

  // A false result can leave the event half filled and the position advanced, so the caller must
  // drop both; read_any_event starts over with a fresh event.
  bool read(UsageEvent& e) {
    std::uint64_t nanos = 0;
    // Read as 64 bits and then checked, because Time holds only 32 bits for the nanoseconds and
    // the cast below would cut off a larger number.
    if (!(lit("{\"at\":{\"secs_since_epoch\":") && u64(e.at.secs) && lit(",\"nanos_since_epoch\":") && u64(nanos) &&
          nanos <= 0xffffffffu))
      return false;
    e.at.nanos = std::uint32_t(nanos);
    // A failed lit does not move the position, so the alternatives can be tried one after the
    // other at the same place.
    if (lit("},\"source\":\"Claude\",\"model\":")) e.source = Source::Claude;
    else if (lit("},\"source\":\"Codex\",\"model\":")) e.source = Source::Codex;
    else return false;
    if (!(str(e.model) && lit(",\"input\":") && u64(e.input) && lit(",\"cache_write\":") && u64(e.cache_write) &&
          lit(",\"cache_read\":") && u64(e.cache_read) && lit(",\"output\":") && u64(e.output) &&
          lit(",\"message_id\":")))
      return false;
    if (lit("null")) {
      e.message_id.reset();
    } else {
      e.message_id.emplace();
      if (!str(*e.message_id)) return false;
    }
    return lit("}");
  }
  // The length of the event in bytes, meaningful only after read has returned true.
  std::size_t used() const { return at_; }

 private:
  bool lit(std::string_view l) {
    // substr shortens at the end of the text, so input that breaks off compares unequal. The
    // position never passes the end, so substr does not throw.
    if (s_.substr(at_, l.size()) != l) return false;
    at_ += l.size();
    return true;
  }
  // Digits without a leading zero (JSON has none) that fit 64 bits.
  bool u64(std::uint64_t& v) {
    const std::size_t start = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    const std::size_t n = at_ - start;
    // No 64-bit number has more than 20 digits; 20-digit ones that are still too large, such as
    // 99999999999999999999, are refused by from_chars. "0" passes and "07" does not.
    if (n == 0 || n > 20 || (n > 1 && s_[start] == '0')) return false;
    return std::from_chars(s_.data() + start, s_.data() + at_, v).ec == std::errc{};
  }
  bool str(std::string& out) {
    if (!lit("\"")) return false;
    const std::size_t start = at_;
    while (at_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') break;
      // A backslash starts an escape, control characters are not allowed bare in JSON, and bytes
      // from 0x80 on belong to UTF-8 sequences; all of them are left to the general reader.
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++at_;
    }
    if (at_ >= s_.size()) return false;
    out.assign(s_.substr(start, at_ - start));
    ++at_;
    return true;
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

// ExactEvent works on a view of the unread text, and the reader moves only through skip_read after
// a success. On failure it still stands at the start of the event, where read_event takes over.
UsageEvent read_any_event(json::Reader& r) {
  UsageEvent e;
  ExactEvent exact(r.unread());
  if (exact.read(e)) {
    r.skip_read(exact.used());
    return e;
  }
  return read_event(r);
}

TurnSpan read_turn(json::Reader& r) {
  TurnSpan t;
  json::read_struct(r, TURN_SPEC, [&](std::size_t i) {
    if (i == 0) t.at = read_time(r);
    else t.duration_ms = r.read_u64();
  });
  return t;
}

}  // namespace

void write_u64(std::string& out, std::uint64_t v) {
  // The largest value, 18446744073709551615, has 20 digits, so to_chars always has room and its
  // error code needs no check.
  char digits[20];
  const char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, std::size_t(end - digits));
}

void write_time(std::string& out, Time t) {
  out += "{\"secs_since_epoch\":";
  write_u64(out, t.secs);
  out += ",\"nanos_since_epoch\":";
  write_u64(out, t.nanos);
  out += '}';
}

void write_file_usage(std::string& out, const FileUsage& f) {
  out += f.source == Source::Codex ? "{\"source\":\"Codex\",\"session_id\":" : "{\"source\":\"Claude\",\"session_id\":";
  put_optional(out, f.session_id);
  out += ",\"project\":";
  put_optional(out, f.project);
  out += f.subagent ? ",\"subagent\":true,\"events\":[" : ",\"subagent\":false,\"events\":[";
  for (std::size_t i = 0; i < f.events.size(); ++i) {
    // The comma goes before each element but the first, so an empty list is written as "[]".
    if (i) out += ',';
    write_event(out, f.events[i]);
  }
  out += "],\"turns\":[";
  for (std::size_t i = 0; i < f.turns.size(); ++i) {
    if (i) out += ',';
    out += "{\"at\":";
    write_time(out, f.turns[i].at);
    out += ",\"duration_ms\":";
    write_u64(out, f.turns[i].duration_ms);
    out += '}';
  }
  out += "]}";
}

Time read_time(json::Reader& r) {
  Time t;
  json::read_struct(r, TIME_SPEC, [&](std::size_t i) {
    if (i == 0) t.secs = r.read_u64();
    else t.nanos = r.read_u32();
  });
  return t;
}

// Members whose key does not occur keep the defaults of FileUsage. A fault in an element makes
// ok() false and ends the array loop, so f may then hold only part of the list.
FileUsage read_file_usage(json::Reader& r) {
  FileUsage f;
  json::read_struct(r, FILE_SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: f.source = json::read_enum<Source>(r, SOURCE_NAMES, "enum Source"); break;
      case 1: f.session_id = read_optional_string(r); break;
      case 2: f.project = read_optional_string(r); break;
      case 3: f.subagent = r.read_bool(); break;
      case 4:
        if (r.begin_array("a sequence"))
          while (r.ok() && r.next_element()) f.events.push_back(read_any_event(r));
        break;
      default:
        if (r.begin_array("a sequence"))
          while (r.ok() && r.next_element()) f.turns.push_back(read_turn(r));
        break;
    }
  });
  return f;
}

}  // namespace tarnwick_core::usage::event
