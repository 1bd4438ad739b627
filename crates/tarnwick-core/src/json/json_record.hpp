#pragma once
// Field tables for stored records. Each record type gets one table, a
// specialisation of `record<R>` with its name and its fields in written
// order; `read_record` and `write_record` both walk that table, so the keys,
// the required members and the written order are said once. Include this
// only in the .cpp file that reads and writes the record.

#include <array>
#include <concepts>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/model/boxed.hpp>
#include <tarnwick_core/model/path_text.hpp>

namespace tarnwick_core::json {

/// Whether a member may be left out, in an object and in the positional
/// (list) form of a record.
enum class Need : std::uint8_t {
  Required,   ///< both forms must give it ("missing field `x`")
  Optional,   ///< an object may leave it out (it keeps its default); a list must still give it
  Defaulted,  ///< either form may leave it out
};

/// The member a field reads and writes: `member<&Project::name>`.
template <auto Ptr>
struct Member {
  static constexpr auto ptr = Ptr;
};
template <auto Ptr>
inline constexpr Member<Ptr> member{};

/// The key of an internally tagged record: skipped when read (the caller
/// chose the record by it) and written as the record's name.
struct Tag {};
inline constexpr Tag tag{};

/// Reads and writes a value by its type (see `read_value`).
struct ByType {};

/// One row of a record's table.
template <class Access, class Codec = ByType>
struct field {
  std::string_view name;
  Access access;
  Need need;
  Codec codec{};
};
template <class A>
field(std::string_view, A, Need) -> field<A, ByType>;
template <class A, class C>
field(std::string_view, A, Need, C) -> field<A, C>;

/// Specialised per record type:
///   static constexpr std::string_view name = "Project";  // messages say "struct Project"
///   static constexpr auto fields = std::tuple{field{...}, ...};
/// and optionally `static void after_read(R&)` for what reading must fix up.
template <class R>
struct record;

template <class R>
concept Record = requires { record<R>::fields; };

// ---- codecs for members whose type alone does not say the form ----------

/// An enumeration stored by name; with a fallback, unknown names read as it.
template <class E>
struct Enum {
  using type = E;
  std::span<const std::string_view> names;
  std::string_view what;  ///< "enum Agent"
  std::optional<E> fallback = std::nullopt;
  void read(Reader& r, E& v) const {
    auto i = read_variant(r, names, what, fallback ? std::optional<std::size_t>(std::size_t(*fallback)) : std::nullopt);
    if (i) v = E(*i);
  }
  void write(Writer& w, E v) const { w.string(names[std::size_t(v)]); }
  /// The key of a map keyed by this enumeration; an unknown name fails.
  auto from_key(Reader& r, std::string_view key) const -> std::optional<E> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == key) return E(i);
    r.fail(unknown_variant(key, names));
    return std::nullopt;
  }
  auto key_of(E v) const -> std::string_view { return names[std::size_t(v)]; }
};

/// A value read and written by a module's own functions
/// (`auto Read(Reader&) -> T`, `void Write(Writer&, T)`).
template <auto Read, auto Write>
struct Via {
  using type = std::remove_cvref_t<decltype(Read(std::declval<Reader&>()))>;
  void read(Reader& r, type& v) const { v = Read(r); }
  void write(Writer& w, const type& v) const { Write(w, v); }
};
template <auto Read, auto Write>
inline constexpr Via<Read, Write> via{};

/// A map whose keys are read with `keys` (an `Enum`) and values with `values`.
template <class KeyCodec, class ValueCodec = ByType>
struct Keyed {
  KeyCodec keys;
  ValueCodec values{};
};
template <class K>
Keyed(K) -> Keyed<K, ByType>;
template <class K, class V>
Keyed(K, V) -> Keyed<K, V>;

// ---- values --------------------------------------------------------------

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_optional<model::Boxed<T>> : std::true_type {};
template <class T> struct is_list : std::false_type {};
template <class T, class A> struct is_list<std::vector<T, A>> : std::true_type {};
template <class T, class A> struct is_list<std::deque<T, A>> : std::true_type {};
template <class T> struct is_set : std::false_type {};
template <class T, class C, class A> struct is_set<std::set<T, C, A>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class K, class V, class C, class A> struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T> struct is_array : std::false_type {};
template <class T, std::size_t N> struct is_array<std::array<T, N>> : std::true_type {};

template <class C, class T>
concept codec_for = requires { typename C::type; } && std::same_as<typename C::type, T>;

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_unsigned_v<T>) {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  } else {
    if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  }
}

template <class C>
constexpr auto value_codec(const C& c) -> const auto& {
  if constexpr (requires { c.values; }) return c.values;
  else return c;
}
}  // namespace detail

template <Record R>
void read_record_into(Reader& r, R& v);
template <Record R>
void write_record(Writer& w, const R& v);

/// Reads `v` by its type: bool, string, path (or its text), integers (range-checked),
/// f32, optionals and boxed records (null is none), lists, sets, fixed-size arrays, maps keyed
/// by string or path (or by `Keyed` keys), and records with a table. `c`
/// overrides the form of the innermost values it names.
template <class T, class C = ByType>
void read_value(Reader& r, T& v, const C& c = {}) {
  if constexpr (detail::codec_for<C, T>) {
    c.read(r, v);
  } else if constexpr (detail::is_optional<T>::value) {
    if (r.take_null()) v.reset();
    else read_value(r, v.emplace(), c);
  } else if constexpr (detail::is_list<T>::value) {
    v.clear();
    if (!r.begin_array("a sequence")) return;
    while (r.next_element()) read_value(r, v.emplace_back(), c);
  } else if constexpr (detail::is_set<T>::value) {
    v.clear();
    if (!r.begin_array("a sequence")) return;
    while (r.next_element()) {
      typename T::value_type x{};
      read_value(r, x, c);
      v.insert(std::move(x));
    }
  } else if constexpr (detail::is_array<T>::value) {
    v = read_array<std::tuple_size_v<T>>(r, [&](Reader& rr) {
      typename T::value_type x{};
      read_value(rr, x, c);
      return x;
    });
  } else if constexpr (detail::is_map<T>::value) {
    using K = typename T::key_type;
    v.clear();
    if (!r.begin_object("a map")) return;
    std::string key;
    while (r.next_key(key)) {
      if constexpr (std::same_as<K, std::string>) {
        read_value(r, v[key], c);
      } else if constexpr (std::same_as<K, std::filesystem::path>) {
        read_value(r, v[std::filesystem::path(key)], c);
      } else {
        auto k = c.keys.from_key(r, key);
        if (!k) return;
        auto& slot = v[*k];
        slot = {};  // a repeated key keeps the later value
        read_value(r, slot, c.values);
      }
    }
  } else if constexpr (Record<T>) {
    read_record_into(r, v);
  } else if constexpr (std::same_as<T, bool>) {
    v = r.read_bool();
  } else if constexpr (std::same_as<T, std::string>) {
    v = r.read_string();
  } else if constexpr (std::same_as<T, std::filesystem::path>) {
    v = r.read_path();
  } else if constexpr (std::same_as<T, model::PathText>) {
    v = model::PathText(r.read_path_text());
  } else if constexpr (std::same_as<T, float>) {
    v = r.read_f32();
  } else if constexpr (std::is_unsigned_v<T>) {
    v = T(r.read_uint(std::numeric_limits<T>::max(), detail::int_name<T>()));
  } else {
    static_assert(std::is_signed_v<T> && std::is_integral_v<T>, "no JSON form for this member type");
    v = T(r.read_int(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), detail::int_name<T>()));
  }
}

/// Writes `v` in the form `read_value` reads.
template <class T, class C = ByType>
void write_value(Writer& w, const T& v, const C& c = {}) {
  if constexpr (detail::codec_for<C, T>) {
    c.write(w, v);
  } else if constexpr (detail::is_optional<T>::value) {
    if (v) write_value(w, *v, c);
    else w.null();
  } else if constexpr (detail::is_list<T>::value || detail::is_set<T>::value || detail::is_array<T>::value) {
    w.begin_array();
    for (const auto& x : v) write_value(w, x, c);
    w.end_array();
  } else if constexpr (detail::is_map<T>::value) {
    using K = typename T::key_type;
    w.begin_object();
    for (const auto& [k, x] : v) {
      if constexpr (std::same_as<K, std::string>) w.key(k);
      else if constexpr (std::same_as<K, std::filesystem::path>) w.path_key(k);
      else w.key(c.keys.key_of(k));
      write_value(w, x, detail::value_codec(c));
    }
    w.end_object();
  } else if constexpr (Record<T>) {
    write_record(w, v);
  } else if constexpr (std::same_as<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::same_as<T, std::string>) {
    w.string(v);
  } else if constexpr (std::same_as<T, std::filesystem::path>) {
    w.path(v);
  } else if constexpr (std::same_as<T, model::PathText>) {
    w.path_text(v.native());
  } else if constexpr (std::same_as<T, float>) {
    w.f32(v);
  } else if constexpr (std::is_unsigned_v<T>) {
    w.u64(v);
  } else {
    w.i64(v);
  }
}

// ---- records -------------------------------------------------------------

namespace detail {
template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cv_t<decltype(record<R>::fields)>>;

template <class R>
constexpr auto field_names() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
                    record<R>::fields);
}

template <class R>
constexpr auto field_needs() {
  return std::apply([](const auto&... f) { return std::array<Need, sizeof...(f)>{f.need...}; }, record<R>::fields);
}

template <class R>
struct Shape {
  static_assert(field_count<R> <= 64, "a record table holds at most 64 fields");
  static constexpr auto names = field_names<R>();
  static constexpr auto needs = field_needs<R>();
  static constexpr std::uint64_t required() {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < needs.size(); ++i)
      if (needs[i] == Need::Required) bits |= std::uint64_t(1) << i;
    return bits;
  }
  // A list may stop after the last member it must give.
  static constexpr std::size_t min_array() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < needs.size(); ++i)
      if (needs[i] != Need::Defaulted) n = i + 1;
    return n;
  }
  static constexpr StructShape layout{record<R>::name, names, required(), min_array()};
};

template <class R, class A, class C>
void read_field(Reader& r, R& v, const field<A, C>& f) {
  if constexpr (std::same_as<A, Tag>) r.skip_value();
  else read_value(r, v.*A::ptr, f.codec);
}

template <class R, std::size_t... I>
void read_field_at(Reader& r, R& v, std::size_t i, std::index_sequence<I...>) {
  (void)((i == I && (read_field(r, v, std::get<I>(record<R>::fields)), true)) || ...);
}

template <class R, class A, class C, class F>
void visit_field(const R& v, const field<A, C>& f, F& fn) {
  if constexpr (!std::same_as<A, Tag>) fn(f.name, v.*A::ptr);
}

template <class R, class A, class C>
void write_field(Writer& w, const R& v, const field<A, C>& f) {
  w.key(f.name);
  if constexpr (std::same_as<A, Tag>) w.string(record<R>::name);
  else write_value(w, v.*A::ptr, f.codec);
}
}  // namespace detail

/// Reads the record's members into `v` (which holds the defaults): an object
/// in any order (unknown keys skipped; duplicate and missing required keys
/// fail) or the positional list form.
template <Record R>
void read_record_into(Reader& r, R& v) {
  read_struct(r, detail::Shape<R>::layout, [&](std::size_t i) {
    detail::read_field_at(r, v, i, std::make_index_sequence<detail::field_count<R>>{});
  });
  if constexpr (requires { record<R>::after_read(v); }) record<R>::after_read(v);
}

/// A record read from its defaults.
template <Record R>
auto read_record(Reader& r) -> R {
  R v{};
  read_record_into(r, v);
  return v;
}

/// Writes every member, in table order.
template <Record R>
void write_record(Writer& w, const R& v) {
  w.begin_object();
  std::apply([&](const auto&... f) { (detail::write_field(w, v, f), ...); }, record<R>::fields);
  w.end_object();
}

/// Calls `fn(name, member)` for each member of `v`, in table order.
template <Record R, class F>
void for_each_field(const R& v, F&& fn) {
  std::apply([&](const auto&... f) { (detail::visit_field(v, f, fn), ...); }, record<R>::fields);
}

}  // namespace tarnwick_core::json
