#pragma once
// Shared test data: a state that uses every record and member, and access to
// the golden files in tests/data.

#include <string>
#include <string_view>

#include "state.hpp"

namespace tarnwick_core::test {

/// A state with every record kind and non-default values throughout.
auto full_state() -> store::State;
/// The content of tests/data/<name>.
auto golden(std::string_view name) -> std::string;
/// The written object turned into the positional array of its member values.
auto as_positional(std::string_view object_doc) -> std::string;

}  // namespace tarnwick_core::test
