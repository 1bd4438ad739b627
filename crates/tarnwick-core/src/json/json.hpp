#pragma once
// The one strict JSON reader and exact JSON writer of the core library.
// Reader: a pull parser over bytes held in memory, with line/column for every
// failure; the first failure sticks and every later call becomes a no-op, so
// record readers read straight through and check `ok()` once at the end.
// Writer: 2-space pretty print, minimal escapes, shortest f32, no final LF.
// The reader is our own rather than a push (SAX) parser: records pull their
// members straight into place, and every failure, syntax or record rule,
// carries the position where it happened.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::json {

/// A reader failure: the message and the position where reading stopped.
struct Error {
  std::string message;  ///< e.g. "missing field `projects`"
  std::size_t line = 1;    ///< counted from 1
  std::size_t column = 0;  ///< bytes into the line; 0 before its first byte
  /// "<message> at line <l> column <c>".
  auto text() const -> std::string;
  bool operator==(const Error&) const = default;
};

/// How deep lists and objects may nest in what is read: 128, the reader's
/// limit ("recursion limit exceeded").
inline constexpr int MAX_DEPTH = 128;

/// True when the text's lists and objects nest deeper than MAX_DEPTH
/// (brackets inside strings do not count; the rest need not be valid JSON).
/// nlohmann-json reads any depth but copies and prints a value by recursion,
/// so a text from outside nested some ten thousand deep would overflow the
/// stack there: such a text is checked with this first.
bool too_deep(std::string_view text);

/// Kind of the next value, as seen by `Reader::peek`.
enum class Kind { Null, Bool, Number, String, Array, Object, End, Invalid };

/// Pull parser over a whole document. Depth is limited to 128 nested lists
/// and objects ("recursion limit exceeded").
class Reader {
 public:
  explicit Reader(std::string_view input);

  /// True while no failure has happened.
  bool ok() const { return !error_; }
  /// The first failure (only meaningful when `!ok()`).
  auto error() const -> const Error& { return *error_; }
  /// Records a failure at the current position unless one is already set.
  void fail(std::string message);
  /// Records a failure that names the next unread byte (counted as read).
  void fail_at_peek(std::string message);

  /// Skips whitespace and classifies the next value (End at end of input).
  auto peek() -> Kind;
  /// True (and consumes it) when the next value is null.
  bool take_null();
  /// Skips one whole value of any kind.
  void skip_value();
  /// After the top-level value: only whitespace may follow.
  void finish();
  /// Fails with "invalid type: <found>, expected <expected>" for the next
  /// value, consuming scalars the way a reader that met them would.
  void invalid_type(std::string_view expected);

  // Scalars. On a wrong type they fail with "invalid type" naming `expected`.
  bool read_bool();
  auto read_string(std::string_view expected = "a string") -> std::string;
  auto read_path() -> std::filesystem::path;
  /// A path's text, read as `read_path` reads a path.
  auto read_path_text() -> std::string;
  auto read_u64(std::string_view expected = "u64") -> std::uint64_t;
  auto read_uint(std::uint64_t max, std::string_view expected) -> std::uint64_t;
  auto read_int(std::int64_t min, std::int64_t max, std::string_view expected) -> std::int64_t;
  auto read_f32() -> float;
  /// Any JSON number as a double (integers converted).
  auto read_f64() -> double;
  auto read_u8() -> std::uint8_t { return std::uint8_t(read_uint(0xff, "u8")); }
  auto read_u16() -> std::uint16_t { return std::uint16_t(read_uint(0xffff, "u16")); }
  auto read_u32() -> std::uint32_t { return std::uint32_t(read_uint(0xffffffffu, "u32")); }
  auto read_i32() -> std::int32_t { return std::int32_t(read_int(INT32_MIN, INT32_MAX, "i32")); }
  auto read_i64() -> std::int64_t { return read_int(INT64_MIN, INT64_MAX, "i64"); }

  // Lenient reads for texts whose fields may hold anything: the next value is
  // consumed whatever it is, and only a failure of the text itself (not a
  // value of another type) fails the reader.
  /// The value when it is a number written without sign, fraction or exponent
  /// that fits 64 bits; nothing for any other value.
  auto take_u64() -> std::optional<std::uint64_t>;
  /// True, with `out` set, when the value is a string; false for any other.
  bool take_string(std::string& out);

  // Containers. `begin_*` fails with "invalid type" naming `expected` when the
  // next value is something else. `next_key` reads the key and the colon;
  // false means the object ended (or a failure). `next_element` is false at
  // the end of the list.
  bool begin_object(std::string_view expected);
  bool next_key(std::string& key);
  bool begin_array(std::string_view expected);
  bool next_element();

  /// The text not read yet, for a caller that reads a value of a layout it
  /// knows by itself; `skip_read` then counts that many bytes, none of them a
  /// line feed, as read.
  auto unread() const -> std::string_view { return in_.substr(pos_); }
  void skip_read(std::size_t n) { pos_ += n; }

  /// A saved reading position, to read a value twice (tagged records whose
  /// tag may come after their fields).
  struct Mark {
    std::size_t pos = 0, line = 1, line_start = 0, open = 0;
    int depth = MAX_DEPTH;
  };
  auto mark() const -> Mark { return {pos_, line_, line_start_, first_.size(), depth_}; }
  /// Goes back to a mark taken before the current value (only while ok()).
  void rewind(const Mark& m) {
    pos_ = m.pos;
    line_ = m.line;
    line_start_ = m.line_start;
    depth_ = m.depth;
    first_.resize(m.open);
  }

 private:
  struct Number {
    enum class Type { U64, I64, F64 } type = Type::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  char next_nonspace();
  void consume(std::size_t n);
  bool parse_number(Number& out);
  bool parse_string(std::string& out);
  bool expect_ident(std::string_view rest);
  bool enter();
  auto describe_number(const Number& n) const -> std::string;

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;  ///< offset of the current line's first byte
  int depth_ = MAX_DEPTH;
  std::vector<bool> first_;  ///< per open container: no member read yet
  std::optional<Error> error_;
  std::string scratch_;
};

/// "unknown variant `x`, expected `a` or `b`" / "... expected one of `a`, `b`, `c`".
auto unknown_variant(std::string_view found, std::span<const std::string_view> names) -> std::string;

/// Reads an enumeration given as a name string or as a one-key object whose
/// value is null. Returns the index into `names`, or nothing after a failure
/// (an unknown name fails unless `fallback` is given, which is then returned).
auto read_variant(Reader& r, std::span<const std::string_view> names, std::string_view expected,
                  std::optional<std::size_t> fallback = std::nullopt) -> std::optional<std::size_t>;

/// Description of a record for `read_struct`.
struct StructShape {
  std::string_view name;                    ///< "Project" (messages say "struct Project")
  std::span<const std::string_view> fields;  ///< keys in declared order
  std::uint64_t required = 0;               ///< bit i set: field i is required
  std::size_t min_array = 0;                ///< fewest elements of the array form
};

/// Reads a record given as an object (any order, unknown keys skipped,
/// duplicates and missing required keys fatal) or as a positional array.
/// `read_field(i)` reads the value of field i. Fields not seen keep the
/// value they already have (the caller starts from the defaults).
template <class F>
void read_struct(Reader& r, const StructShape& shape, F&& read_field);

/// Pretty writer. Values are appended in document order; keys must precede
/// member values. A path that is not valid UTF-8 makes the whole write fail.
class Writer {
 public:
  Writer();
  /// Writers made so far in this process: tests read it to show that a path builds no JSON.
  static std::uint64_t made();
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  /// A path used as a key (refused like `path` when not UTF-8).
  void path_key(const std::filesystem::path& p);
  void string(std::string_view s);
  void path(const std::filesystem::path& p);
  /// A path given as its text, written (and refused) as `path` writes it.
  void path_text(std::string_view native);
  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  /// Shortest form that reads back to the same f32; null when not finite.
  void f32(float v);
  /// Writes `*v` with `write`, or null.
  template <class T, class F>
  void optional(const std::optional<T>& v, F&& write) {
    if (v) write(*v); else null();
  }
  /// Writes a string list.
  void strings(std::span<const std::string> list);

  /// True while no path was refused.
  bool ok() const { return !error_; }
  /// "path contains invalid UTF-8 characters" when a path was refused.
  auto error() const -> const std::optional<std::string>& { return error_; }
  /// From here on, each time a line begins with at least `chunk` bytes
  /// written, those bytes go to `sink` and leave the writer, which so never
  /// holds more than about `chunk` of a long document; `take` then gives
  /// what is left after the last drain.
  void drain_to(std::function<void(std::string_view)> sink, std::size_t chunk);
  /// The document so far.
  auto take() -> std::string { return std::move(out_); }
  auto view() const -> std::string_view { return out_; }

 private:
  void before_value();
  void newline_indent();
  std::string out_;
  std::function<void(std::string_view)> sink_;
  std::size_t chunk_ = 0;
  std::vector<bool> first_;  ///< per open container: nothing written yet
  bool after_key_ = false;
  std::optional<std::string> error_;
};

/// Appends `s` as a JSON string with only the escapes JSON requires.
void append_quoted(std::string& out, std::string_view s);
/// Shortest decimal text of a finite f32 ("0.95", "1.0", "1e20").
auto format_f32(float v) -> std::string;
/// Compares two paths component by component (so "/a/b" < "/a-b").
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

/// Reads an enumeration by its names (strict: an unknown name fails).
template <class E, std::size_t N>
auto read_enum(Reader& r, const std::array<std::string_view, N>& names, std::string_view expected) -> E {
  auto i = read_variant(r, names, expected);
  return i ? E(*i) : E{};
}

/// Writes an enumeration as its name.
template <class E, std::size_t N>
void write_enum(Writer& w, const std::array<std::string_view, N>& names, E e) {
  w.string(names[std::size_t(e)]);
}

/// Reads null as nothing, anything else with `read`.
template <class F>
auto read_optional(Reader& r, F&& read) -> std::optional<decltype(read(r))> {
  if (r.take_null()) return std::nullopt;
  return read(r);
}

/// Reads a list whose elements are read with `read` (null is refused).
template <class F>
auto read_list(Reader& r, F&& read) -> std::vector<decltype(read(r))> {
  std::vector<decltype(read(r))> out;
  if (!r.begin_array("a sequence")) return out;
  while (r.next_element()) out.push_back(read(r));
  return out;
}

/// Reads a list of exactly N elements: fewer fail with "invalid length n,
/// expected an array of length N", more with "trailing characters".
template <std::size_t N, class F>
auto read_array(Reader& r, F&& read) -> std::array<decltype(read(r)), N>;

/// A list of strings.
auto read_strings(Reader& r) -> std::vector<std::string>;

// ---- template bodies -------------------------------------------------------

namespace detail {
void fail_duplicate(Reader& r, std::string_view key);
void fail_missing(Reader& r, std::string_view key);
void fail_length(Reader& r, std::size_t n, const StructShape& shape);
void fail_trailing(Reader& r);
bool more_elements(Reader& r);

void fail_array_length(Reader& r, std::size_t n, std::size_t want);
void fail_struct_type(Reader& r, const StructShape& shape);
}  // namespace detail

template <std::size_t N, class F>
auto read_array(Reader& r, F&& read) -> std::array<decltype(read(r)), N> {
  std::array<decltype(read(r)), N> out{};
  if (!r.begin_array("an array")) return out;
  std::size_t n = 0;
  while (r.ok() && n < N && r.next_element()) out[n++] = read(r);
  if (!r.ok()) return out;
  if (n < N) detail::fail_array_length(r, n, N);
  else if (detail::more_elements(r)) detail::fail_trailing(r);
  return out;
}

template <class F>
void read_struct(Reader& r, const StructShape& shape, F&& read_field) {
  Kind k = r.peek();
  if (k == Kind::Array) {
    r.begin_array(shape.name);
    std::size_t n = 0;
    while (r.ok() && n < shape.fields.size() && r.next_element()) {
      read_field(n);
      ++n;
    }
    if (!r.ok()) return;
    if (n == shape.fields.size()) {
      // Anything after the last field is refused as serde refuses it.
      if (detail::more_elements(r)) detail::fail_trailing(r);
      return;
    }
    if (n < shape.min_array) detail::fail_length(r, n, shape);
    return;
  }
  if (k != Kind::Object) {
    detail::fail_struct_type(r, shape);
    return;
  }
  if (!r.begin_object(shape.name)) return;
  std::uint64_t seen = 0;
  std::string key;
  std::size_t next = 0;  // keys usually come in declared order: try the one after the last first
  while (r.next_key(key)) {
    std::size_t i = next;
    if (i >= shape.fields.size() || shape.fields[i] != key) {
      i = 0;
      while (i < shape.fields.size() && shape.fields[i] != key) ++i;
    }
    next = i + 1;
    if (i == shape.fields.size()) {
      r.skip_value();
      continue;
    }
    if (seen & (std::uint64_t(1) << i)) {
      detail::fail_duplicate(r, key);
      return;
    }
    seen |= std::uint64_t(1) << i;
    read_field(i);
  }
  if (!r.ok()) return;
  std::uint64_t missing = shape.required & ~seen;
  for (std::size_t i = 0; missing && i < shape.fields.size(); ++i)
    if (missing & (std::uint64_t(1) << i)) {
      detail::fail_missing(r, shape.fields[i]);
      return;
    }
}

}  // namespace tarnwick_core::json
