#pragma once
// Texts written the way our messages show a value: in double quotes with
// escapes ("a\"b\n"), bytes that are not UTF-8 as \xNN, lists in brackets.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::quoted {

/// `text` in double quotes: `"` and `\` escaped, \t \r \n \0 by name, other
/// control characters as \u{NN}, bytes that are not UTF-8 as \xNN.
std::string debug(std::string_view text);

/// The list as `["a", "b"]`, each item written with `debug`.
std::string debug_list(const std::vector<std::string>& items);

}  // namespace tarnwick_core::quoted
