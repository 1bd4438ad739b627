#pragma once
// The parts of URLs both programs read themselves: percent escapes, and the
// local path a "file:" URL names (a drop's uri-list, a shell's working
// folder, an agent's workspace folders).

#include <optional>
#include <string>
#include <string_view>

namespace platform::url {

/// `text` with each "%XX" replaced by its byte; none when a "%" is not
/// followed by two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text);

/// The local path of a "file:" URL: the scheme in any case, the host empty or
/// "localhost", the path absolute, a query or fragment cut, escapes decoded.
/// None for another scheme or host, a bad escape, or a path holding a NUL.
std::optional<std::string> file_path(std::string_view url);

}  // namespace platform::url
