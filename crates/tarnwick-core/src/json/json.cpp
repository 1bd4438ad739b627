/*
 * Parses JSON text by pulling values from one forward-moving position, and writes indented JSON
 * into a growing buffer. Callers of `Reader` peek at the next kind or ask for a type outright, and
 * walk containers with `begin_object`/`next_key` or `begin_array`/`next_element`; the pair shares
 * the `first_` stack and the `depth_` budget. The first failure is kept in `error_`, and from then
 * on `peek` answers Invalid and loops end, so a caller may read on and check once at the end.
 * `Writer` mirrors this with its own `first_` stack, which supplies both the commas and the
 * indentation, and `after_key_`, which joins a value to its key.
 */
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/json/json_text.hpp>

#include <fmt/format.h>

#include <platform/utf8.hpp>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace tarnwick_core::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number literal that does not fit a double is too large (rather
// than too small): its decimal exponent estimate is positive.
bool too_large(std::string_view lit) {
  // `parse_number` has already checked the grammar, so this only estimates magnitude. "1e400"
  // gives 1 + 400 = 401, too large; "0.001e-400" gives -2 - 400 = -402, too small.
  if (!lit.empty() && lit[0] == '-') lit.remove_prefix(1);
  std::size_t i = 0;
  long magnitude = 0;
  while (i < lit.size() && is_digit(lit[i])) ++i;
  // An integer part of "0" adds no magnitude; the zeros after the point then count downwards, so
  // "0.00012" gives -3 while "123.4" gives 3.
  if (!(i == 1 && lit[0] == '0')) {
    magnitude = long(i);
  } else if (i < lit.size() && lit[i] == '.') {
    std::size_t j = i + 1;
    while (j < lit.size() && lit[j] == '0') ++j;
    magnitude = -long(j - i - 1);
  }
  auto e = lit.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view ex = lit.substr(e + 1);
    bool neg = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
    long v = 0;
    // The cap stops a long run of exponent digits from overflowing `long`; 100000 is already far
    // outside the range of a double.
    for (char c : ex) v = std::min(v * 10 + (c - '0'), 100000L);
    magnitude += neg ? -v : v;
  }
  return magnitude > 0;
}

// A string as a diagnostic shows it: "text" with quotes and backslashes escaped.
std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{{{:x}}}", int(c));
        else
          out.push_back(c);
    }
  }
  out += "\"";
  return out;
}

std::string float_text(double f) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, res.ptr);
  // Shortest formatting writes 5.0 as "5", so ".0" is added to keep it looking like a float. The
  // "n" in the search set leaves "inf" and "nan" alone.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// Index of the first byte at or after `i` that a JSON string must escape (a
// control character, '"' or '\\'), else the size. Most text needs none, so
// eight bytes are checked at a time.
std::size_t next_escape(std::string_view s, std::size_t i) {
  // Multiplying by ONES copies one byte value into all eight positions, so a single subtraction
  // tests eight bytes at once.
  constexpr std::uint64_t ONES = 0x0101010101010101u, HIGH = 0x8080808080808080u;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    std::uint64_t quote = w ^ (ONES * '"'), backslash = w ^ (ONES * '\\');
    // high bit of a byte set: below 0x20, or equal to '"' or '\\'
    std::uint64_t hit = ((w - ONES * 0x20) & ~w) | ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash);
    if (hit & HIGH) break;
  }
  // Finds the exact index inside the word that stopped the loop above, and covers the last bytes
  // when fewer than eight remain.
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return i;
}

}  // namespace

auto Error::text() const -> std::string { return fmt::format("{} at line {} column {}", message, line, column); }

Reader::Reader(std::string_view input) : in_(input) { first_.reserve(16); }

void Reader::fail(std::string message) {
  // Later failures are mostly consequences of the first, so the first message and position stay.
  if (error_) return;
  error_ = Error{std::move(message), line_, pos_ - line_start_};
}

// An error that names the byte just peeked (it counts as read for the column).
void Reader::fail_at_peek(std::string message) {
  if (error_) return;
  if (pos_ < in_.size()) {
    // Counting a peeked line feed as read puts the position at column 0 of the next line.
    if (in_[pos_] == '\n')
      error_ = Error{std::move(message), line_ + 1, 0};
    else
      error_ = Error{std::move(message), line_, pos_ + 1 - line_start_};
  } else {
    error_ = Error{std::move(message), line_, pos_ - line_start_};
  }
}

// Moves on without looking at the bytes, so line and column stay right only if no line feed is
// among them.
void Reader::consume(std::size_t n) { pos_ += n; }

// Skips white space and returns the next byte without consuming it. The 0 returned at the end
// could also be a real NUL byte in the input, so callers test `pos_` against the size to detect
// the end.
char Reader::next_nonspace() {
  // Pretty-printed files are mostly indentation: runs of spaces go eight at a time.
  const char* data = in_.data();
  const std::size_t size = in_.size();
  // The scan runs on a local copy, so both exits have to store it back into `pos_`.
  std::size_t pos = pos_;
  constexpr std::uint64_t SPACES = 0x2020202020202020ull;
  while (pos < size) {
    char c = data[pos];
    if (c == ' ') {
      ++pos;
      std::uint64_t word;
      while (pos + 8 <= size && (std::memcpy(&word, data + pos, 8), word == SPACES)) pos += 8;
    } else if (c == '\n') {
      ++pos;
      ++line_;
      // Columns are computed as `pos_ - line_start_`, so the start must move together with the
      // line count.
      line_start_ = pos;
    } else if (c == '\t' || c == '\r') {
      ++pos;
    } else {
      pos_ = pos;
      return c;
    }
  }
  pos_ = pos;
  return 0;
}

// Decides from the first byte alone and consumes only white space, so peeking twice gives the same
// answer. "txyz" is reported as Bool here, and the mistake surfaces in `expect_ident`.
auto Reader::peek() -> Kind {
  if (error_) return Kind::Invalid;
  char c = next_nonspace();
  if (pos_ >= in_.size()) return Kind::End;
  switch (c) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: return (c == '-' || is_digit(c)) ? Kind::Number : Kind::Invalid;
  }
}

// Stops right after the word without checking what follows: in "nullx" the "x" is left for the
// next read or `finish` to reject.
bool Reader::expect_ident(std::string_view word) {
  for (char want : word) {
    if (pos_ >= in_.size()) {
      fail("EOF while parsing a value");
      return false;
    }
    if (in_[pos_] != want) {
      fail_at_peek("expected ident");
      return false;
    }
    ++pos_;
  }
  return true;
}

// A false result has two meanings: another kind of value is next and still unread, or an error is
// set. Callers tell them apart with `ok()`.
bool Reader::take_null() {
  if (peek() != Kind::Null) return false;
  return expect_ident("null");
}

// Must start on "-" or a digit, as after `peek` returned Number, because the first byte is read
// without a bounds check. The grammar is checked by hand while an integer value is built up; only
// floats and oversized integers are converted from the text again.
bool Reader::parse_number(Number& out) {
  std::size_t start = pos_;
  bool negative = false;
  if (in_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= in_.size()) {
    fail("EOF while parsing a value");
    return false;
  }
  if (!is_digit(in_[pos_])) {
    fail_at_peek("invalid number");
    return false;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  // JSON allows no leading zeros, so "0" must not be followed by another digit: "01" fails, "0.1"
  // goes on.
  if (in_[pos_] == '0') {
    ++pos_;
    if (pos_ < in_.size() && is_digit(in_[pos_])) {
      fail_at_peek("invalid number");
      return false;
    }
  } else {
    while (pos_ < in_.size() && is_digit(in_[pos_])) {
      unsigned d = unsigned(in_[pos_] - '0');
      // Tested before multiplying. With 1844674407370955161 read so far, a next digit 5 gives
      // exactly UINT64_MAX, while 6 lowers the limit to ...160 and sets `overflow`. From then on
      // `value` wraps and is not used; the literal is read as a double.
      if (value > (UINT64_MAX - d) / 10) overflow = true;
      value = value * 10 + d;
      ++pos_;
    }
  }
  bool is_float = false;
  if (pos_ < in_.size() && in_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= in_.size()) {
      fail("EOF while parsing a value");
      return false;
    }
    if (!is_digit(in_[pos_])) {
      fail_at_peek("invalid number");
      return false;
    }
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
  }
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (pos_ >= in_.size()) {
      fail("EOF while parsing a value");
      return false;
    }
    if (!is_digit(in_[pos_])) {
      fail_at_peek("invalid number");
      return false;
    }
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      out.type = Number::Type::U64;
      out.u = value;
      return true;
    }
    if (value == 0) {  // "-0" reads as a floating-point zero, as it does elsewhere
      out.type = Number::Type::F64;
      out.f = -0.0;
      return true;
    }
    // INT64_MIN has a magnitude one above INT64_MAX, so it cannot be made by negating an int64 and
    // gets its own case. Anything more negative falls through to the double.
    if (value <= std::uint64_t(INT64_MAX) + 1) {
      out.type = Number::Type::I64;
      out.i = value == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -std::int64_t(value);
      return true;
    }
  }
  double f = 0;
  // Converts the whole literal from `start`, sign included, because `value` holds only the integer
  // digits. On an out-of-range result `from_chars` leaves `f` unset, so `too_large` decides:
  // "1e-400" becomes zero, "1e400" fails.
  auto res = std::from_chars(in_.data() + start, in_.data() + pos_, f);
  if (res.ec == std::errc::result_out_of_range && !too_large(in_.substr(start, pos_ - start))) {
    f = negative ? -0.0 : 0.0;  // underflow reads as zero
  } else if (res.ec != std::errc() || std::isinf(f)) {
    fail("number out of range");
    return false;
  }
  out.type = Number::Type::F64;
  out.f = f;
  return true;
}

bool Reader::parse_string(std::string& out) {
  // At the opening quote.
  ++pos_;
  out.clear();
  // `run` marks the first byte not yet copied. Plain text and valid UTF-8 sequences just extend
  // the run, which is appended in one piece at an escape or at the end.
  std::size_t run = pos_;
  const char* data = in_.data();
  const std::size_t size = in_.size();
  while (true) {
    // Fast path over plain ASCII: eight bytes at a time while none of them
    // is a quote, a backslash, a control byte or past ASCII.
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    while (pos_ + 8 <= size) {
      std::uint64_t w;
      std::memcpy(&w, data + pos_, 8);
      const std::uint64_t quote = w ^ (ONES * '"'), backslash = w ^ (ONES * '\\');
      // Or-ing in `w` itself stops at every byte past ASCII, so the masks used in `next_escape`
      // are not needed for the control test. A false mark from a borrow only ends this loop early,
      // and the byte loop below carries on.
      const std::uint64_t stop = ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash) | (w - ONES * 0x20) | w;
      if (stop & HIGH) break;
      pos_ += 8;
    }
    std::size_t pos = pos_;
    while (pos < size) {
      unsigned char c = static_cast<unsigned char>(data[pos]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos;
    }
    pos_ = pos;
    if (pos_ >= size) {
      out.append(data + run, pos_ - run);
      fail("EOF while parsing a string");
      return false;
    }
    unsigned char c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      out.append(data + run, pos_ - run);
      ++pos_;
      return true;
    }
    if (c < 0x20) {
      if (c == '\n') {
        // The column of a line feed is counted on the next line.
        ++pos_;
        // The line feed is consumed by hand here, so the line count must be updated before `fail`
        // reads it.
        ++line_;
        line_start_ = pos_;
        fail("control character (\\u0000-\\u001F) found while parsing a string");
        return false;
      }
      fail_at_peek("control character (\\u0000-\\u001F) found while parsing a string");
      return false;
    }
    if (c >= 0x80) {
      // A length of 0 means the bytes are not valid UTF-8. Otherwise the whole sequence is stepped
      // over and `run` stays put, so it is copied with the text around it.
      std::size_t n = platform::utf8::sequence_length(std::string_view(data, size), pos_);
      if (n == 0) {
        fail_at_peek("invalid unicode code point");
        return false;
      }
      pos_ += n;
      continue;
    }
    // Backslash escape.
    out.append(data + run, pos_ - run);
    ++pos_;
    if (pos_ >= size) {
      fail("EOF while parsing a string");
      return false;
    }
    char e = data[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Reads exactly four hex digits, leaving `pos_` after the last one. On a bad digit `pos_`
        // stays on it, so the error points there.
        auto hex4 = [&](std::uint32_t& v) {
          v = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= size) {
              fail("EOF while parsing a string");
              return false;
            }
            int h = hex_value(data[pos_]);
            if (h < 0) {
              fail_at_peek("invalid escape");
              return false;
            }
            v = v * 16 + std::uint32_t(h);
            ++pos_;
          }
          return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        // A low surrogate may only come second in a pair, so meeting one first is an error.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          fail("lone leading surrogate in hex escape");
          return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= size || data[pos_] != '\\' || data[pos_ + 1] != 'u') {
            fail("unexpected end of hex escape");
            return false;
          }
          pos_ += 2;
          std::uint32_t low = 0;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) {
            fail("lone leading surrogate in hex escape");
            return false;
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        platform::utf8::append(out, cp);
        break;
      }
      default:
        // The escape letter was already stepped over, so go back to make the error point at it.
        --pos_;
        fail_at_peek("invalid escape");
        return false;
    }
    // The decoded character is already in `out`, so the next run begins after the escape's source
    // text.
    run = pos_;
  }
}

// Takes one level from the nesting budget, which `next_key` and `next_element` give back at the
// closing bracket. It runs before the bracket is consumed so the error points at it. The budget is
// what bounds the recursion in `skip_value`.
bool Reader::enter() {
  if (--depth_ < 0) {
    fail_at_peek("recursion limit exceeded");
    return false;
  }
  return true;
}

auto Reader::describe_number(const Number& n) const -> std::string {
  switch (n.type) {
    case Number::Type::U64: return fmt::format("integer `{}`", n.u);
    case Number::Type::I64: return fmt::format("integer `{}`", n.i);
    case Number::Type::F64: break;
  }
  return fmt::format("floating point `{}`", float_text(n.f));
}

// Reads the offending value so the message can quote it, which also puts the error position after
// that value. A value that is itself malformed reports its syntax error instead. Arrays and
// objects are named without being read.
void Reader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case Kind::Invalid:
      if (!error_) fail_at_peek("expected value");
      return;
    case Kind::End: fail("EOF while parsing a value"); return;
    case Kind::Null:
      if (!expect_ident("null")) return;
      found = "null";
      break;
    case Kind::Bool: {
      bool t = in_[pos_] == 't';
      if (!expect_ident(t ? "true" : "false")) return;
      found = t ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::Number: {
      Number n;
      if (!parse_number(n)) return;
      found = describe_number(n);
      break;
    }
    case Kind::String:
      if (!parse_string(scratch_)) return;
      found = "string " + debug_string(scratch_);
      break;
    case Kind::Array: found = "sequence"; break;
    case Kind::Object: found = "map"; break;
  }
  fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

// Skipping still parses in full, so malformed input inside an ignored value is an error like
// anywhere else. Strings are decoded into `scratch_` and dropped.
void Reader::skip_value() {
  switch (peek()) {
    case Kind::Null: expect_ident("null"); return;
    case Kind::Bool: expect_ident(in_[pos_] == 't' ? "true" : "false"); return;
    case Kind::Number: {
      Number n;
      parse_number(n);
      return;
    }
    case Kind::String: parse_string(scratch_); return;
    case Kind::Array:
      if (!begin_array("any value")) return;
      while (next_element()) skip_value();
      return;
    case Kind::Object: {
      if (!begin_object("any value")) return;
      std::string key;
      while (next_key(key)) skip_value();
      return;
    }
    case Kind::End: fail("EOF while parsing a value"); return;
    case Kind::Invalid:
      if (!error_) fail_at_peek("expected value");
      return;
  }
}

// To be called after the top-level value: only white space may remain.
void Reader::finish() {
  if (error_) return;
  next_nonspace();
  if (pos_ < in_.size()) fail_at_peek("trailing characters");
}

// False is also the answer on failure, so it means something only while `ok()` holds. The same
// goes for the 0 and the empty string the other read methods return.
bool Reader::read_bool() {
  if (peek() != Kind::Bool) {
    invalid_type("a boolean");
    return false;
  }
  bool t = in_[pos_] == 't';
  expect_ident(t ? "true" : "false");
  return t;
}

auto Reader::read_string(std::string_view expected) -> std::string {
  if (peek() != Kind::String) {
    invalid_type(expected);
    return {};
  }
  std::string s;
  parse_string(s);
  return s;
}

auto Reader::read_path() -> std::filesystem::path { return std::filesystem::path(read_path_text()); }

auto Reader::read_path_text() -> std::string { return read_string("path string"); }

auto Reader::read_u64(std::string_view expected) -> std::uint64_t { return read_uint(UINT64_MAX, expected); }

// Takes literals written as plain integers only. A negative integer or one above `max` is an
// "invalid value"; "1.0", "1e3" and "-0" parse as floats and are an "invalid type", as are
// integers beyond 64 bits.
auto Reader::read_uint(std::uint64_t max, std::string_view expected) -> std::uint64_t {
  if (peek() != Kind::Number) {
    invalid_type(expected);
    return 0;
  }
  Number n;
  if (!parse_number(n)) return 0;
  switch (n.type) {
    case Number::Type::U64:
      if (n.u <= max) return n.u;
      fail(fmt::format("invalid value: integer `{}`, expected {}", n.u, expected));
      return 0;
    case Number::Type::I64:
      fail(fmt::format("invalid value: integer `{}`, expected {}", n.i, expected));
      return 0;
    case Number::Type::F64: break;
  }
  fail(fmt::format("invalid type: {}, expected {}", describe_number(n), expected));
  return 0;
}

// The lenient counterpart of `read_u64`: a value of another type is consumed and yields nothing
// without setting an error. Malformed JSON still fails.
auto Reader::take_u64() -> std::optional<std::uint64_t> {
  if (peek() != Kind::Number) {
    skip_value();
    return std::nullopt;
  }
  Number n;
  if (!parse_number(n) || n.type != Number::Type::U64) return std::nullopt;
  return n.u;
}

// Like `take_u64`, skips a value of another type without an error. `out` is left untouched in that
// case, but may hold partial text when a string turns out malformed.
bool Reader::take_string(std::string& out) {
  if (peek() != Kind::String) {
    skip_value();
    return false;
  }
  return parse_string(out);
}

// Meant for ranges with min <= 0 <= max: non-negative literals arrive as U64 and are compared with
// `max` alone, negative ones arrive as I64 and are checked at both ends.
auto Reader::read_int(std::int64_t min, std::int64_t max, std::string_view expected) -> std::int64_t {
  if (peek() != Kind::Number) {
    invalid_type(expected);
    return 0;
  }
  Number n;
  if (!parse_number(n)) return 0;
  switch (n.type) {
    case Number::Type::U64:
      if (n.u <= std::uint64_t(max)) return std::int64_t(n.u);
      fail(fmt::format("invalid value: integer `{}`, expected {}", n.u, expected));
      return 0;
    case Number::Type::I64:
      if (n.i >= min && n.i <= max) return n.i;
      fail(fmt::format("invalid value: integer `{}`, expected {}", n.i, expected));
      return 0;
    case Number::Type::F64: break;
  }
  fail(fmt::format("invalid type: {}, expected {}", describe_number(n), expected));
  return 0;
}

// Integer literals are accepted too, so "3" reads as 3.0; large ones are rounded to the nearest
// representable value.
auto Reader::read_f32() -> float {
  if (peek() != Kind::Number) {
    invalid_type("f32");
    return 0;
  }
  Number n;
  if (!parse_number(n)) return 0;
  switch (n.type) {
    case Number::Type::U64: return float(n.u);
    case Number::Type::I64: return float(n.i);
    case Number::Type::F64: break;
  }
  return float(n.f);
}

auto Reader::read_f64() -> double {
  if (peek() != Kind::Number) {
    invalid_type("f64");
    return 0;
  }
  Number n;
  if (!parse_number(n)) return 0;
  switch (n.type) {
    case Number::Type::U64: return double(n.u);
    case Number::Type::I64: return double(n.i);
    case Number::Type::F64: break;
  }
  return n.f;
}

// After a true result, call `next_key` until it returns false: that call consumes the "}", pops
// the `first_` entry pushed here and restores the depth.
bool Reader::begin_object(std::string_view expected) {
  if (peek() != Kind::Object) {
    invalid_type(expected);
    return false;
  }
  if (!enter()) return false;
  ++pos_;
  first_.push_back(true);
  return true;
}

bool Reader::begin_array(std::string_view expected) {
  if (peek() != Kind::Array) {
    invalid_type(expected);
    return false;
  }
  if (!enter()) return false;
  ++pos_;
  first_.push_back(true);
  return true;
}

// Returns true with the position just after the colon, so the caller must read or skip one value
// before calling again. False means the object closed or an error is set; `ok()` tells which.
bool Reader::next_key(std::string& key) {
  if (error_) return false;
  char c = next_nonspace();
  if (pos_ >= in_.size()) {
    fail("EOF while parsing an object");
    return false;
  }
  if (first_.back()) {
    if (c == '}') {
      ++pos_;
      first_.pop_back();
      ++depth_;
      return false;
    }
    first_.back() = false;
  } else {
    if (c == '}') {
      ++pos_;
      first_.pop_back();
      ++depth_;
      return false;
    }
    if (c != ',') {
      fail_at_peek("expected `,` or `}`");
      return false;
    }
    ++pos_;
    c = next_nonspace();
    if (pos_ >= in_.size()) {
      fail("EOF while parsing a value");
      return false;
    }
    // Checked after the comma, so {"a":1,} is rejected by name rather than as a missing key.
    if (c == '}') {
      fail_at_peek("trailing comma");
      return false;
    }
  }
  if (c != '"') {
    fail_at_peek("key must be a string");
    return false;
  }
  if (!parse_string(key)) return false;
  c = next_nonspace();
  if (pos_ >= in_.size()) {
    fail("EOF while parsing an object");
    return false;
  }
  if (c != ':') {
    fail_at_peek("expected `:`");
    return false;
  }
  ++pos_;
  return true;
}

bool Reader::next_element() {
  if (error_) return false;
  char c = next_nonspace();
  if (pos_ >= in_.size()) {
    fail("EOF while parsing a list");
    return false;
  }
  // Tested before the first-element flag, so this one branch closes both empty arrays and those
  // with elements. A "]" after a comma is caught further down.
  if (c == ']') {
    ++pos_;
    first_.pop_back();
    ++depth_;
    return false;
  }
  // The first element needs no comma. For "[," this still returns true, and the value reader then
  // fails on the comma.
  if (first_.back()) {
    first_.back() = false;
    return true;
  }
  if (c != ',') {
    fail_at_peek("expected `,` or `]`");
    return false;
  }
  ++pos_;
  c = next_nonspace();
  if (pos_ >= in_.size()) {
    fail("EOF while parsing a value");
    return false;
  }
  if (c == ']') {
    fail_at_peek("trailing comma");
    return false;
  }
  return true;
}

// ---- helpers for records ---------------------------------------------------

auto unknown_variant(std::string_view found, std::span<const std::string_view> names) -> std::string {
  // The wording depends on how many names there are: `a`; `a` or `b`; one of `a`, `b`, `c`.
  std::string msg = fmt::format("unknown variant `{}`, expected ", found);
  if (names.empty()) return msg + "nothing";
  if (names.size() == 1) return msg + fmt::format("`{}`", names[0]);
  if (names.size() == 2) return msg + fmt::format("`{}` or `{}`", names[0], names[1]);
  msg += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) msg += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return msg;
}

// Accepts a unit variant written as "name" or as {"name": null} and returns its index in `names`.
// With a `fallback`, an unknown name yields that index instead of an error; a wrong type fails
// either way.
auto read_variant(Reader& r, std::span<const std::string_view> names, std::string_view expected,
                  std::optional<std::size_t> fallback) -> std::optional<std::size_t> {
  auto lookup = [&](const std::string& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    if (fallback) return fallback;
    r.fail(unknown_variant(name, names));
    return std::nullopt;
  };
  Kind k = r.peek();
  if (k == Kind::String) {
    std::string name = r.read_string();
    if (!r.ok()) return std::nullopt;
    return lookup(name);
  }
  if (k == Kind::Object) {
    r.begin_object(expected);
    std::string name;
    if (!r.next_key(name)) {
      // `next_key` also returns false on a syntax error, so only a truly empty object gets this
      // message.
      if (r.ok()) r.fail("invalid type: map, expected string or map");
      return std::nullopt;
    }
    auto index = lookup(name);
    if (!index) return std::nullopt;
    if (!r.take_null()) {
      if (r.ok()) r.invalid_type("unit variant");
      return std::nullopt;
    }
    std::string extra;
    // This call is needed even when there is no second key, because it consumes the closing "}"
    // and restores the depth.
    if (r.next_key(extra)) {
      r.fail("invalid type: map, expected map with a single key");
      return std::nullopt;
    }
    if (!r.ok()) return std::nullopt;
    return index;
  }
  r.invalid_type(expected);
  return std::nullopt;
}

auto read_strings(Reader& r) -> std::vector<std::string> {
  return read_list(r, [](Reader& rr) { return rr.read_string(); });
}

namespace detail {
void fail_duplicate(Reader& r, std::string_view key) { r.fail(fmt::format("duplicate field `{}`", key)); }
void fail_missing(Reader& r, std::string_view key) { r.fail(fmt::format("missing field `{}`", key)); }
void fail_length(Reader& r, std::size_t n, const StructShape& shape) {
  r.fail(fmt::format("invalid length {}, expected struct {} with {} elements", n, shape.name, shape.fields.size()));
}
void fail_trailing(Reader& r) { r.fail_at_peek("trailing characters"); }
bool more_elements(Reader& r) { return r.next_element(); }
void fail_struct_type(Reader& r, const StructShape& shape) { r.invalid_type(fmt::format("struct {}", shape.name)); }
void fail_array_length(Reader& r, std::size_t n, std::size_t want) {
  r.fail(fmt::format("invalid length {}, expected an array of length {}", n, want));
}
}  // namespace detail

// ---- writer ----------------------------------------------------------------

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  // Jumps from one byte needing an escape to the next and copies the text between in one piece.
  // Bytes past ASCII pass through unchanged and are not checked here.
  for (std::size_t i = next_escape(s, 0); i < s.size(); i = next_escape(s, i + 1)) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

namespace {

// Ryu's layout of the shortest digits: plain decimals while the decimal
// point lies within `max_point` digits, exponent form beyond.
std::string shortest_layout(std::string_view sci, int max_point) {
  // Takes finite scientific text such as "1.2345e+02", splits it into digits "12345" and exponent
  // 2, and sets the point again. Here kk = 3 and k = -2, giving "123.45".
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::string_view es = sci.substr(e + 1);
  // `from_chars` does not accept a leading "+", though it does accept "-".
  if (es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);
  int length = int(digits.size());
  int kk = exp10 + 1;  // 10^(kk-1) <= v < 10^kk
  int k = kk - length;
  // All digits lie before the point and k zeros fill the gap: 1.2e3 has kk = 4 and k = 2, giving
  // "1200.0".
  if (k >= 0 && kk <= max_point) {
    out += digits;
    out.append(std::size_t(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_point) {
    out += digits.substr(0, std::size_t(kk));
    out.push_back('.');
    // Small values keep plain decimals down to kk = -5: 1e-5 has kk = -4 and becomes "0.00001",
    // while 1.5e-7 has kk = -6 and falls through to "1.5e-7".
    out += digits.substr(std::size_t(kk));
  } else if (kk > -6 && kk <= 0) {
    out += "0.";
    out.append(std::size_t(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

}  // namespace

// Expects a finite value, since the layout needs an exponent to split at; `Writer::f32` writes
// null for others. With a limit of 13, 1e12 prints as "1000000000000.0" and 1e13 as "1e13".
auto format_f32(float v) -> std::string {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return shortest_layout(std::string_view(buf, std::size_t(res.ptr - buf)), 13);
}

std::string format_f64(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  // The limit of 16 prints 1e15 as "1000000000000000.0" and 1e16 as "1e16".
  return shortest_layout(std::string_view(buf, std::size_t(res.ptr - buf)), 16);
}

// Compares element by element rather than as text: "a/b" sorts before "a-b" because "a" is less
// than "a-b", though "/" is the greater byte.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) { return a.compare(b) < 0; }

// Drops white space outside strings without validating anything, so the result is valid JSON only
// if the input was.
std::string compact(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < json.size()) out.push_back(json[++i]);
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

namespace {
// Relaxed ordering is enough because this is a plain count that guards no other data.
std::atomic<std::uint64_t> writers_made{0};
}  // namespace

std::uint64_t Writer::made() { return writers_made.load(std::memory_order_relaxed); }

Writer::Writer() {
  writers_made.fetch_add(1, std::memory_order_relaxed);
  out_.reserve(4096);
  first_.reserve(16);
}

// The sink gets a view of `out_`, which is cleared right after the call, so it must use or copy
// the bytes before returning. The extra quarter leaves room for text added between reaching the
// limit and the next line break.
void Writer::drain_to(std::function<void(std::string_view)> sink, std::size_t chunk) {
  sink_ = std::move(sink);
  chunk_ = chunk;
  out_.reserve(chunk + chunk / 4);
}

void Writer::newline_indent() {
  // Draining happens at line breaks, so a single long string can push the buffer well past
  // `chunk_`. What is written after the last drain stays in `out_`.
  if (sink_ && out_.size() >= chunk_) {
    sink_(out_);
    out_.clear();
  }
  out_.push_back('\n');
  // Two spaces per open container, so callers must push or pop `first_` before this runs.
  out_.append(first_.size() * 2, ' ');
}

// Places a value in one of three ways: after a key on the same line, at top level with nothing
// before it, or in an array on a new line with a comma if it is not the first.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
  newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  first_.push_back(true);
}

void Writer::end_object() {
  // Needs a matching `begin_object`, as `first_` must not be empty. Popping before the line break
  // aligns the brace with the line that opened it, and an empty object stays "{}".
  bool empty = first_.back();
  first_.pop_back();
  if (!empty) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
}

void Writer::end_array() {
  bool empty = first_.back();
  first_.pop_back();
  if (!empty) newline_indent();
  out_.push_back(']');
}

// Belongs inside an open object and must be followed by exactly one value, whose `before_value`
// clears `after_key_`; this is not checked.
void Writer::key(std::string_view k) {
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
  newline_indent();
  append_quoted(out_, k);
  out_ += ": ";
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::path(const std::filesystem::path& p) { path_text(p.native()); }

void Writer::path_text(std::string_view s) {
  // Invalid UTF-8 is recorded but the text is still written, so output counts as good only if
  // `error_` is unset. The first error is kept.
  if (!platform::utf8::valid(s) && !error_) error_ = "path contains invalid UTF-8 characters";
  string(s);
}

void Writer::path_key(const std::filesystem::path& p) {
  const std::string& s = p.native();
  if (!platform::utf8::valid(s) && !error_) error_ = "path contains invalid UTF-8 characters";
  key(s);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
  before_value();
  // Twenty characters are the most needed: UINT64_MAX has 20 digits, and INT64_MIN 19 digits and a
  // sign.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  // A pointer and a length: with clang on this standard library the
  // pair-of-pointers form is thousands of times slower on a long text.
  out_.append(buf, std::size_t(res.ptr - buf));
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, std::size_t(res.ptr - buf));
}

void Writer::f32(float v) {
  // JSON has no infinity or NaN. The test precedes `before_value` because `null` makes that call
  // itself; doing it twice would add a second comma in an array.
  if (!std::isfinite(v)) {
    null();
    return;
  }
  before_value();
  out_ += format_f32(v);
}

void Writer::strings(std::span<const std::string> list) {
  begin_array();
  for (const auto& s : list) string(s);
  end_array();
}

}  // namespace tarnwick_core::json
