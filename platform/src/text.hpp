#pragma once
// Small text helpers every module needs: trimming ASCII white space (or a
// named set of bytes) and lower-casing, by ASCII letters only or by code
// point. Unicode white space is the agent text module's (agent_text::trim);
// percent escapes are the URL module's (url.hpp).

#include <string>
#include <string_view>

namespace platform::text {

/// The ASCII white space of C's isspace: space, \t, \n, \v, \f and \r.
inline constexpr std::string_view SPACE = " \t\n\v\f\r";
/// The blanks of C's isblank: space and \t.
inline constexpr std::string_view BLANK = " \t";

/// `text` without ASCII white space (`SPACE`) at either end.
std::string_view trim(std::string_view text);
/// `text` without ASCII white space at its start.
std::string_view trim_start(std::string_view text);
/// `text` without ASCII white space at its end.
std::string_view trim_end(std::string_view text);
/// `text` without the bytes of `set` at either end.
std::string_view trim(std::string_view text, std::string_view set);

/// `text` with the ASCII letters A-Z lowered; every other byte kept as it is.
std::string ascii_lower(std::string_view text);
/// `text` with each code point lowered by Unicode's simple mapping (one code
/// point for one); each byte that does not start a well-formed sequence
/// becomes U+FFFD.
std::string lower(std::string_view text);

}  // namespace platform::text
