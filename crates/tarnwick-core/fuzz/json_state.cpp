// The strict JSON reader against nlohmann-json (strict, no comments): it may
// refuse more (duplicate keys, deep nesting, numbers out of range), but never
// accepts what nlohmann refuses, and where both accept, the values match.
// The state document reader, built on it, is held to the same rule.

#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/store/state.hpp>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

namespace json = tarnwick_core::json;
using Json = nlohmann::json;

namespace {

/// Reads a number's text with the typed readers, each on a reader of its own
/// (a failure sticks), and checks it against nlohmann's value.
bool same_number(std::string_view text, const Json& theirs) {
  json::Reader u(text);
  std::uint64_t as_u = u.read_u64();
  u.finish();
  if (u.ok()) return theirs.is_number_unsigned() ? theirs.get<std::uint64_t>() == as_u
                                                 : theirs.is_number_integer() && theirs.get<std::int64_t>() >= 0 &&
                                                       std::uint64_t(theirs.get<std::int64_t>()) == as_u;
  json::Reader i(text);
  std::int64_t as_i = i.read_i64();
  i.finish();
  if (i.ok()) return theirs.is_number_integer() && theirs.get<std::int64_t>() == as_i;
  json::Reader f(text);
  float as_f = f.read_f32();
  f.finish();
  if (f.ok()) {
    float want = float(theirs.get<double>());
    return as_f == want || (std::isnan(as_f) && std::isnan(want));
  }
  return true;  // out of every range we read: a refusal of ours, allowed
}

/// A value as the public reader gives it; numbers keep their text.
struct Value {
  json::Kind kind = json::Kind::Null;
  bool boolean = false;
  std::string text;  ///< a string's value, a number's text
  std::vector<Value> items;
  std::vector<std::string> keys;  ///< objects: one per item, the last of duplicates kept
};

Value read_value(json::Reader& r, std::string_view input) {
  Value v;
  v.kind = r.peek();
  switch (v.kind) {
    case json::Kind::Null: r.take_null(); break;
    case json::Kind::Bool: v.boolean = r.read_bool(); break;
    case json::Kind::String: v.text = r.read_string(); break;
    case json::Kind::Number: {
      std::size_t start = r.mark().pos;
      r.skip_value();
      if (r.ok()) v.text = std::string(input.substr(start, r.mark().pos - start));
      break;
    }
    case json::Kind::Array:
      if (!r.begin_array("an array")) break;
      while (r.ok() && r.next_element()) v.items.push_back(read_value(r, input));
      break;
    case json::Kind::Object: {
      if (!r.begin_object("a map")) break;
      std::string key;
      while (r.ok() && r.next_key(key)) {
        Value item = read_value(r, input);
        std::size_t i = 0;
        while (i < v.keys.size() && v.keys[i] != key) ++i;
        if (i == v.keys.size()) {
          v.keys.push_back(key);
          v.items.push_back(std::move(item));
        } else {
          v.items[i] = std::move(item);
        }
      }
      break;
    }
    default: r.skip_value(); break;
  }
  return v;
}

bool same(const Value& ours, const Json& theirs) {
  switch (ours.kind) {
    case json::Kind::Null: return theirs.is_null();
    case json::Kind::Bool: return theirs.is_boolean() && theirs.get<bool>() == ours.boolean;
    case json::Kind::String: return theirs.is_string() && theirs.get_ref<const std::string&>() == ours.text;
    case json::Kind::Number: return theirs.is_number() && same_number(ours.text, theirs);
    case json::Kind::Array:
      if (!theirs.is_array() || theirs.size() != ours.items.size()) return false;
      for (std::size_t i = 0; i < ours.items.size(); ++i)
        if (!same(ours.items[i], theirs[i])) return false;
      return true;
    case json::Kind::Object:
      if (!theirs.is_object() || theirs.size() != ours.items.size()) return false;
      for (std::size_t i = 0; i < ours.items.size(); ++i) {
        auto it = theirs.find(ours.keys[i]);
        if (it == theirs.end() || !same(ours.items[i], *it)) return false;
      }
      return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Json theirs = Json::parse(input, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  const bool they_accept = !theirs.is_discarded();

  json::Reader r(input);
  Value ours = read_value(r, input);
  r.finish();
  if (r.ok() && !they_accept) fuzz_support::fault("json_state", "the reader accepted what nlohmann refuses", input);
  if (r.ok() && !same(ours, theirs)) fuzz_support::fault("json_state", "the reader and nlohmann read different values", input);

  auto state = tarnwick_core::store::parse(input);
  if (state && !they_accept) fuzz_support::fault("json_state", "the state reader accepted what nlohmann refuses", input);
  return 0;
}
