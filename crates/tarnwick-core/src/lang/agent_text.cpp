/*
 * Decodes UTF-8 one code point at a time and builds quoting, trimming and control-character tests
 * on that single decoder, so they agree on how ill-formed bytes read. The UUID half funnels each
 * accepted spelling into one 32-digit hex parser that yields 16 bytes, and formats those bytes
 * back in lower case. Parsing reports failure as an empty optional and keeps no state between
 * calls.
 */
#include <tarnwick_core/lang/agent_text.hpp>

#include <sys/random.h>

#include <fmt/format.h>

#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/json/json.hpp>

namespace tarnwick_core::agent_text {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Uuid> from_hex32(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  Uuid id{};
  for (size_t k = 0; k < 16; ++k) {
    int hi = hex_value(hex[2 * k]), lo = hex_value(hex[2 * k + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits make one byte, high digit first: "a7" gives 10 * 16 + 7 = 167.
    id[k] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return id;
}

}  // namespace

// The loops in this file have no step of their own: they end only because each call moves `i`
// forward.
char32_t next_code_point(std::string_view s, size_t& i) { return platform::utf8::next(s, i).value_or(U'\uFFFD'); }

size_t code_points(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) next_code_point(text, i);
  return count;
}

bool is_control(char32_t cp) { return cp < 32 || (cp >= 127 && cp <= 159); }

bool has_control(std::string_view text) {
  for (size_t i = 0; i < text.size();)
    if (is_control(next_code_point(text, i))) return true;
  return false;
}

bool is_space(char32_t cp) {
  return (cp >= 9 && cp <= 13) || cp == 32 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string debug_quoted(std::string_view text) {
  // Repairing first means the slices copied below are valid UTF-8, so a bad byte shows as U+FFFD,
  // not as a hex escape.
  std::string s = platform::utf8::lossy(text);
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_control(cp)) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
        else out.append(s, start, i - start);
    }
  }
  out += '"';
  return out;
}

std::string json_quote(std::string_view text) {
  std::string out;
  json::append_quoted(out, platform::utf8::lossy(text));
  return out;
}

std::string_view trim_end(std::string_view text) {
  // Walk forward remembering where the last non-space code point ended.
  size_t keep = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    // `i` already stands past this code point, so inner spaces survive: "a b  " keeps 3 bytes.
    // Text of only spaces keeps 0.
    if (!is_space(cp)) keep = i;
  }
  return text.substr(0, keep);
}

// The result is a view into `text`, so it is valid only as long as the caller's buffer.
std::string_view trim(std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    size_t before = i;
    if (!is_space(next_code_point(text, i))) {
      start = before;
      return trim_end(text.substr(start));
    }
  }
  return {};
}

std::optional<Uuid> parse_hyphenated_uuid(std::string_view t) {
  if (t.size() != 36) return std::nullopt;
  std::string hex;
  for (size_t k = 0; k < 36; ++k) {
    bool dash_place = k == 8 || k == 13 || k == 18 || k == 23;
    // Fails both for a missing hyphen and for a stray one, so exactly 32 characters reach
    // `from_hex32`, which checks the digits.
    if (dash_place != (t[k] == '-')) return std::nullopt;
    if (!dash_place) hex += t[k];
  }
  return from_hex32(hex);
}

// The length alone picks the form: 38 is 36 plus two braces, 45 is 36 plus the nine-character
// prefix.
std::optional<Uuid> parse_uuid(std::string_view t) {
  if (t.size() == 32) return from_hex32(t);
  if (t.size() == 36) return parse_hyphenated_uuid(t);
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') return parse_hyphenated_uuid(t.substr(1, 36));
  if (t.size() == 45) {
    if (platform::text::ascii_lower(t.substr(0, 9)) == "urn:uuid:") return parse_hyphenated_uuid(t.substr(9));
  }
  return std::nullopt;
}

std::string format_uuid_simple(const Uuid& id) {
  std::string out;
  for (auto b : id) out += fmt::format("{:02x}", b);
  return out;
}

std::string format_uuid(const Uuid& id) {
  std::string s = format_uuid_simple(id);
  return s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + s.substr(16, 4) + "-" + s.substr(20);
}

Uuid new_uuid_v4() {
  Uuid id{};
  size_t got = 0;
  while (got < id.size()) {
    ssize_t n = getrandom(id.data() + got, id.size() - got, 0);
    // A call may deliver fewer bytes than asked, so the next one continues at `got`.
    if (n > 0) got += static_cast<size_t>(n);
  }
  // The high four bits become the version, 4, and the low four stay random: 0xAB becomes 0x4B.
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
  // The top two bits become the variant, binary 10: 0xFF becomes 0xBF.
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
  return id;
}

std::optional<std::string> normalize_uuid(std::string_view text) {
  auto id = parse_uuid(text);
  if (!id) return std::nullopt;
  return format_uuid(*id);
}

}  // namespace tarnwick_core::agent_text
