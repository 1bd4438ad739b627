#pragma once
// Text helpers of the session layer (git runner, repository scripts, session
// errors): the quoted form of a value inside a message, and the check for
// control characters.

#include <string>
#include <string_view>

namespace tarnwick_core::session_lang {

/// The value between double quotes, with a backslash before each `"` and
/// `\`, and control characters written as \t, \r, \n, \0 or \u{hex}.
std::string quoted(std::string_view text);

/// True when the text holds a code point below 32 or from 127 to 159.
bool has_control_char(std::string_view text);

}  // namespace tarnwick_core::session_lang
