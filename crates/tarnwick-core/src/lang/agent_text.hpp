#pragma once
// Small text helpers shared by the agent and process-host modules: code points read with U+FFFD for ill-formed
// bytes, the quoted debug form of a value shown in an error, white-space trimming and UUIDs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick_core::agent_text {

/// The value between double quotes with backslash escapes for quotes,
/// backslashes and control characters (\t, \r, \n, \0, \u{..}).
std::string debug_quoted(std::string_view text);

/// The text as a JSON string: double quotes; quote, backslash and control
/// characters escaped; every other character kept (ill-formed bytes as U+FFFD).
std::string json_quote(std::string_view text);

/// A code point below 32 or from 127 to 159.
bool is_control(char32_t cp);

/// True when the (lossily decoded) text holds a control character.
bool has_control(std::string_view text);

/// True for a Unicode white-space code point.
bool is_space(char32_t cp);

/// Decodes the code point at `i` (advancing it); ill-formed bytes give U+FFFD.
char32_t next_code_point(std::string_view text, size_t& i);

/// Number of code points (ill-formed bytes count one each).
size_t code_points(std::string_view text);

/// The text without Unicode white space at both ends.
std::string_view trim(std::string_view text);

/// The text without Unicode white space at its end.
std::string_view trim_end(std::string_view text);

using Uuid = std::array<std::uint8_t, 16>;

/// Reads a UUID in the simple (32 hex digits), hyphenated, braced or URN
/// ("urn:uuid:") form, hexadecimal digits of either case.
std::optional<Uuid> parse_uuid(std::string_view text);

/// Reads only the hyphenated 36-character form (either case).
std::optional<Uuid> parse_hyphenated_uuid(std::string_view text);

/// The hyphenated lower-case form.
std::string format_uuid(const Uuid& id);

/// The 32 lower-case hexadecimal digits without hyphens.
std::string format_uuid_simple(const Uuid& id);

/// A fresh random version-4 UUID.
Uuid new_uuid_v4();

/// The hyphenated lower-case form of `text` when it parses as a UUID.
std::optional<std::string> normalize_uuid(std::string_view text);

}  // namespace tarnwick_core::agent_text
