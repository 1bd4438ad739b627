#include <tarnwick_core/supervision/turn_scan.hpp>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/utf8.hpp>

namespace tarnwick_core::turn_scan {

namespace {

using handoff::Role;
using handoff::Turn;

// The raw bytes of a JSON string between its quotes; `escaped` when they
// hold a backslash. A null `p` stands for "no string there".
struct Str {
  const char* p = nullptr;
  std::size_t n = 0;
  bool escaped = false;
  explicit operator bool() const { return p != nullptr; }
};

// One item of a content list: its "type" and "text" when they are strings.
struct Item {
  Str type, text;
};

// A content member: a string, a list of items, or something else.
struct Content {
  enum class Kind : std::uint8_t { Absent, String, List, Other };
  Kind kind = Kind::Absent;
  Str string;
  std::vector<Item> items;
  void reset() {
    kind = Kind::Absent;
    string = {};
    items.clear();
  }
};

// The members a turn is made of, as the last of duplicate keys leaves them
// (the full reader keeps the last too). `object` tells a member that is an
// object from one of another kind.
struct Record {
  bool object = false;
  Str type;
  bool sidechain = false, meta = false, compact = false;
  // Claude Code: "message" with its content and model, and "origin".
  bool message = false, message_object = false;
  Content content;
  Str model;
  bool origin_object = false, origin_kind = false;
  Str kind;
  // Codex: "payload" with its type, message, turn ids and item.
  bool payload_object = false;
  Str payload_type, payload_message, turn_id, root_turn_id;
  bool item_object = false;
  Str item_type;
};

// A validating scanner over one line, which the readers of the members
// above walk; every other value is checked and skipped. It gives up (the
// line goes to the full reader) on anything the full reader might read
// differently: a number that could overflow, nesting past `MAX_DEPTH`, a
// byte outside a string that is not ASCII.
class Scanner {
 public:
  explicit Scanner(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

  bool record(Format format, Record& r) {
    space();
    if (p_ < end_ && *p_ == '{') {
      r.object = true;
      if (!(format == Format::Claude ? claude(r) : codex(r))) return false;
    } else if (!skip()) {
      return false;
    }
    space();
    return p_ == end_;
  }

 private:
  static constexpr int MAX_DEPTH = 512;

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }
  bool at(char c) {
    space();
    return p_ < end_ && *p_ == c;
  }

  // The members of an object (at its '{'), each handed to `member` with the
  // scanner at its value, which `member` must consume.
  template <class Member>
  bool members(Member member) {
    ++p_;
    if (at('}')) return ++p_, true;
    for (;;) {
      Str key;
      if (!at('"') || !string(key) || !at(':')) return false;
      ++p_;
      space();
      if (p_ == end_ || !member(key)) return false;
      if (at(',')) {
        ++p_;
        continue;
      }
      if (at('}')) return ++p_, true;
      return false;
    }
  }

  template <class Element>
  bool elements(Element element) {
    ++p_;
    if (at(']')) return ++p_, true;
    for (;;) {
      space();
      if (p_ == end_ || !element()) return false;
      if (at(',')) {
        ++p_;
        continue;
      }
      if (at(']')) return ++p_, true;
      return false;
    }
  }

  // A string value into `out`, or any other value skipped (`out` left empty).
  bool string_or_skip(Str& out) {
    out = {};
    return *p_ == '"' ? string(out) : skip();
  }
  bool true_or_skip(bool& out) {
    out = end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0;
    return skip();
  }

  bool claude(Record& r) {
    return members([&](const Str& key) {
      if (key_is(key, "type")) return string_or_skip(r.type);
      if (key_is(key, "isSidechain")) return true_or_skip(r.sidechain);
      if (key_is(key, "isMeta")) return true_or_skip(r.meta);
      if (key_is(key, "isCompactSummary")) return true_or_skip(r.compact);
      if (key_is(key, "message")) {
        r.message = true;
        r.message_object = *p_ == '{';
        r.content.reset();
        r.model = {};
        if (!r.message_object) return skip();
        return members([&](const Str& k) {
          if (key_is(k, "content")) return content(r.content);
          if (key_is(k, "model")) return string_or_skip(r.model);
          return skip();
        });
      }
      if (key_is(key, "origin")) {
        r.origin_object = *p_ == '{';
        r.origin_kind = false;
        r.kind = {};
        if (!r.origin_object) return skip();
        return members([&](const Str& k) {
          if (!key_is(k, "kind")) return skip();
          r.origin_kind = true;
          return string_or_skip(r.kind);
        });
      }
      return skip();
    });
  }

  bool codex(Record& r) {
    return members([&](const Str& key) {
      if (key_is(key, "type")) return string_or_skip(r.type);
      if (!key_is(key, "payload")) return skip();
      r.payload_object = *p_ == '{';
      r.payload_type = r.payload_message = r.turn_id = r.root_turn_id = {};
      r.item_object = false;
      r.item_type = {};
      r.content.reset();
      if (!r.payload_object) return skip();
      return members([&](const Str& k) {
        if (key_is(k, "type")) return string_or_skip(r.payload_type);
        if (key_is(k, "message")) return string_or_skip(r.payload_message);
        if (key_is(k, "turn_id")) return string_or_skip(r.turn_id);
        if (key_is(k, "root_turn_id")) return string_or_skip(r.root_turn_id);
        if (!key_is(k, "item")) return skip();
        r.item_object = *p_ == '{';
        r.item_type = {};
        r.content.reset();
        if (!r.item_object) return skip();
        return members([&](const Str& i) {
          if (key_is(i, "type")) return string_or_skip(r.item_type);
          if (key_is(i, "content")) return content(r.content);
          return skip();
        });
      });
    });
  }

  bool content(Content& c) {
    c.reset();
    if (*p_ == '"') {
      c.kind = Content::Kind::String;
      return string(c.string);
    }
    if (*p_ != '[') {
      c.kind = Content::Kind::Other;
      return skip();
    }
    c.kind = Content::Kind::List;
    return elements([&] {
      c.items.emplace_back();
      if (*p_ != '{') return skip();
      Item& item = c.items.back();
      return members([&](const Str& k) {
        if (key_is(k, "type")) return string_or_skip(item.type);
        if (key_is(k, "text")) return string_or_skip(item.text);
        return skip();
      });
    });
  }

  // A string (at its opening quote), checked as the full reader checks it:
  // no control characters, only JSON's escapes, surrogates in pairs. Its
  // bytes are well-formed UTF-8 already (the whole text was checked).
  bool string(Str& out) {
    const char* q = ++p_;
    bool escaped = false;
    constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
    for (;;) {
      // Eight bytes at a time while none is a quote, a backslash or a control.
      while (end_ - q >= 8) {
        std::uint64_t v;
        std::memcpy(&v, q, 8);
        const std::uint64_t quote = v ^ (ONES * '"'), slash = v ^ (ONES * '\\');
        const std::uint64_t special = ((quote - ONES) & ~quote) | ((slash - ONES) & ~slash) | ((v - ONES * 0x20) & ~v);
        if (special & HIGH) break;
        q += 8;
      }
      if (q == end_) return false;
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c != '\\') {
        ++q;
        continue;
      }
      escaped = true;
      if (++q == end_) return false;
      switch (*q) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++q; break;
        case 'u': {
          const int unit = hex4(q + 1);
          if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
          q += 5;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end_ - q < 6 || q[0] != '\\' || q[1] != 'u') return false;
            const int low = hex4(q + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            q += 6;
          }
          break;
        }
        default: return false;
      }
    }
    out = {p_, static_cast<std::size_t>(q - p_), escaped};
    p_ = q + 1;
    return true;
  }

  // The value of four hex digits at `q`, or -1.
  int hex4(const char* q) const {
    if (end_ - q < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = q[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return -1;
      v = v * 16 + d;
    }
    return v;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // A number in JSON's grammar. An exponent, or a number long enough to
  // overflow a double, is left to the full reader (which fails on overflow).
  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) return false;
    return p_ - start <= 300;
  }

  bool literal(const char* word, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  // One value of any kind, checked and passed over; nested lists and
  // objects without recursion.
  bool skip() {
    char open[MAX_DEPTH];  // '{' or '[' of each container entered
    int depth = 0;
    for (;;) {
      space();
      if (p_ == end_) return false;
      // A value.
      switch (*p_) {
        case '{':
        case '[': {
          if (depth == MAX_DEPTH) return false;
          const char kind = *p_;
          open[depth++] = kind;
          ++p_;
          if (at(kind == '{' ? '}' : ']')) {
            ++p_;
            --depth;
            break;
          }
          if (kind == '{') {
            Str key;
            if (!at('"') || !string(key) || !at(':')) return false;
            ++p_;
          }
          continue;
        }
        case '"': {
          Str s;
          if (!string(s)) return false;
          break;
        }
        case 't': if (!literal("true", 4)) return false; break;
        case 'f': if (!literal("false", 5)) return false; break;
        case 'n': if (!literal("null", 4)) return false; break;
        default: if (!number()) return false; break;
      }
      // After a value: close what ends here, or go on to the next one.
      for (;;) {
        if (depth == 0) return true;
        space();
        if (p_ == end_) return false;
        const char kind = open[depth - 1];
        if (*p_ == ',') {
          ++p_;
          if (kind == '{') {
            Str key;
            if (!at('"') || !string(key) || !at(':')) return false;
            ++p_;
          }
          break;
        }
        if (*p_ != (kind == '{' ? '}' : ']')) return false;
        ++p_;
        --depth;
      }
    }
  }

  static bool key_is(const Str& key, std::string_view name);

  const char* p_;
  const char* end_;
};

// The text of a string, its escapes undone.
std::string text_of(const Str& s) {
  std::string out;
  if (!s.escaped) return std::string(s.p, s.n);
  out.reserve(s.n);
  for (std::size_t i = 0; i < s.n;) {
    const char c = s.p[i];
    if (c != '\\') {
      // Copy the run up to the next escape at once.
      const void* next = std::memchr(s.p + i, '\\', s.n - i);
      const std::size_t stop = next ? static_cast<std::size_t>(static_cast<const char*>(next) - s.p) : s.n;
      out.append(s.p + i, stop - i);
      i = stop;
      continue;
    }
    const char e = s.p[i + 1];
    i += 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto unit = [&](std::size_t at) {
          char32_t v = 0;
          for (std::size_t k = 0; k < 4; ++k) {
            const char h = s.p[at + k];
            v = v * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
          }
          return v;
        };
        char32_t cp = unit(i);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
          i += 6;
        }
        platform::utf8::append(out, cp);
        break;
      }
      default: out += e; break;  // '"', '\\' and '/' stand for themselves
    }
  }
  return out;
}

bool equals(const Str& s, std::string_view word) {
  if (!s) return false;
  if (!s.escaped) return std::string_view(s.p, s.n) == word;
  return text_of(s) == word;
}

bool Scanner::key_is(const Str& key, std::string_view name) { return equals(key, name); }

// The trimmed texts of a content list's items whose type is one of
// `types`, joined by line feeds; nothing when none is left.
std::optional<std::string> joined(const Content& c, std::initializer_list<std::string_view> types) {
  if (c.kind != Content::Kind::List) return std::nullopt;
  std::string out;
  bool any = false;
  for (const Item& item : c.items) {
    if (!item.type || !item.text) continue;
    bool accepted = false;
    for (auto t : types) accepted = accepted || equals(item.type, t);
    if (!accepted) continue;
    std::string_view piece;
    std::string unescaped;
    if (item.text.escaped) {
      unescaped = text_of(item.text);
      piece = handoff::trim_text(unescaped);
    } else {
      piece = handoff::trim_text(std::string_view(item.text.p, item.text.n));
    }
    if (piece.empty()) continue;
    if (any) out += '\n';
    out += piece;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

std::optional<Turn> claude_turn(const Record& r) {
  if (!r.object || r.sidechain || r.meta || r.compact) return std::nullopt;
  if (!r.message || !r.message_object || r.content.kind == Content::Kind::Absent || !r.type) return std::nullopt;
  if (equals(r.type, "assistant")) {
    auto text = joined(r.content, {"text"});
    if (!text || equals(r.model, "<synthetic>")) return std::nullopt;
    return Turn{Role::Agent, std::move(*text)};
  }
  if (!equals(r.type, "user")) return std::nullopt;
  std::string text;
  if (r.content.kind == Content::Kind::String) {
    text = std::string(handoff::trim_text(text_of(r.content.string)));
    if (text.empty()) return std::nullopt;
  } else if (r.content.kind == Content::Kind::List) {
    for (const Item& item : r.content.items)
      if (equals(item.type, "tool_result")) return std::nullopt;
    auto list = joined(r.content, {"text"});
    if (!list) return std::nullopt;
    text = std::move(*list);
  } else {
    return std::nullopt;
  }
  // Only a person's words: an origin object with a kind names who wrote it.
  if (r.origin_object && r.origin_kind && !equals(r.kind, "human")) return std::nullopt;
  if (handoff::harness_note(text)) return std::nullopt;
  return Turn{Role::User, std::move(text)};
}

std::optional<std::string> text_if(const Str& s) {
  if (!s) return std::nullopt;
  return text_of(s);
}

std::optional<Turn> codex_turn(const Record& r, CodexState& state) {
  if (!r.object || !equals(r.type, "event_msg") || !r.payload_object || !r.payload_type) return std::nullopt;
  if (equals(r.payload_type, "user_message")) return handoff::codex_turn(text_if(r.payload_message), Role::User);
  if (equals(r.payload_type, "agent_message")) return handoff::codex_turn(text_if(r.payload_message), Role::Agent);
  if (equals(r.payload_type, "task_started")) {
    if (r.turn_id && r.root_turn_id) {
      std::string turn = text_of(r.turn_id);
      if (turn != text_of(r.root_turn_id) && state.children.insert(turn).second) state.added.push_back(turn);
    }
    return std::nullopt;
  }
  if (!equals(r.payload_type, "item_completed")) return std::nullopt;
  if (r.turn_id && state.children.contains(text_of(r.turn_id))) return std::nullopt;
  if (!r.item_object || r.content.kind == Content::Kind::Absent || !r.item_type) return std::nullopt;
  if (equals(r.item_type, "UserMessage")) return handoff::codex_turn(joined(r.content, {"text"}), Role::User);
  if (equals(r.item_type, "AgentMessage")) return handoff::codex_turn(joined(r.content, {"Text", "text"}), Role::Agent);
  return std::nullopt;
}

// The scan of one line of well-formed UTF-8, into `r` (whose list of items
// is reused from line to line).
std::optional<std::optional<Turn>> scan(Format format, std::string_view line, CodexState& codex, Record& r) {
  std::vector<Item> items = std::move(r.content.items);
  items.clear();
  r = Record{};
  r.content.items = std::move(items);
  if (!Scanner(line).record(format, r)) return std::nullopt;
  return format == Format::Claude ? claude_turn(r) : codex_turn(r, codex);
}

// A line the scan left: the full reader's value and turn, or its error.
std::expected<std::optional<Turn>, std::string> full_read(Format format, std::string_view line, CodexState& codex) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (format == Format::Claude) return handoff::claude_turn(value);
  const std::size_t before = codex.children.size();
  auto turn = handoff::codex_record(value, codex.children);
  // A record starts at most one nested task, under its payload's turn id.
  if (codex.children.size() != before) codex.added.push_back(value["payload"]["turn_id"].get<std::string>());
  return turn;
}

}  // namespace

std::optional<std::optional<Turn>> scan_line(Format format, std::string_view line, CodexState& codex) {
  if (!platform::utf8::valid(line)) return std::nullopt;
  Record r;
  return scan(format, line, codex, r);
}

std::expected<Lines, handoff::ReadError> read(Format format, std::string_view text, const std::filesystem::path& path,
                                              CodexState* codex) {
  using handoff::ReadError;
  if (!platform::utf8::valid(text))
    return std::unexpected(ReadError{ReadError::Kind::InvalidData, "stream did not contain valid UTF-8"});
  CodexState own;
  CodexState& state = codex ? *codex : own;
  Lines out;
  Record record;
  std::string_view rest = text;
  for (std::size_t number = 1;; ++number) {
    const auto nl = rest.find('\n');
    const bool last = nl == std::string_view::npos;
    const std::string_view piece = last ? rest : rest.substr(0, nl);
    rest.remove_prefix(last ? rest.size() : nl + 1);
    // Blank lines are passed over; a line is rarely blank when it opens a record.
    // A blank last piece never reads as a value.
    if (piece.empty() || (piece[0] != '{' && handoff::trim_text(piece).empty())) {
      if (last) break;
      continue;
    }
    std::optional<Turn> turn;
    if (auto scanned = scan(format, piece, state, record)) {
      turn = std::move(*scanned);
    } else {
      auto full = full_read(format, piece, state);
      if (!full) {
        if (last) break;
        return std::unexpected(
            ReadError{ReadError::Kind::InvalidData, fmt::format("{}:{}: {}", path.string(), number, full.error())});
      }
      turn = std::move(*full);
    }
    if (last) {
      out.last_kept = true;
      out.last_turn = turn.has_value();
    }
    if (turn) out.turns.push_back(std::move(*turn));
    if (last) break;
  }
  return out;
}

}  // namespace tarnwick_core::turn_scan
