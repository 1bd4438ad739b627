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

/// True when `text` is valid UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view text);

/// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace tarnwick_core::quoted
