#pragma once
// Shared test data: a state that uses every record and member, and access to
// the golden files in tests/data.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/store/state.hpp>

namespace tarnwick_core::test {

/// A state with every record kind and non-default values throughout.
auto full_state() -> store::State;
/// The content of tests/data/<name>.
auto golden(std::string_view name) -> std::string;
/// The written object turned into the positional array of its member values.
auto as_positional(std::string_view object_doc) -> std::string;

/// Reads one value with `read` and checks that nothing follows; the error
/// is the reader's message without its position.
template <class F>
auto read_one(std::string_view text, F&& read)
    -> std::expected<decltype(read(std::declval<json::Reader&>())), std::string> {
  json::Reader r(text);
  auto v = read(r);
  r.finish();
  if (!r.ok()) return std::unexpected(r.error().message);
  return v;
}

/// The written form of one value.
template <class F, class T>
auto write_one(F&& write, const T& value) -> std::string {
  json::Writer w;
  write(w, value);
  return w.take();
}

/// The written form compacted to one line: `{"a": 1, "b": [2]}`.
auto compact(std::string_view pretty) -> std::string;

}  // namespace tarnwick_core::test
