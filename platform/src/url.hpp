#pragma once
// The parts of URLs both programs write and read themselves: percent escapes
// (a query value, a path segment, a mailto field), and the local path a
// "file:" URL names (a drop's uri-list, a shell's working folder, an agent's
// workspace folders). Pemma reads a web address's host with libcurl
// (OlvaneKit/Shared/WebAddress), the transport it sends with.

#include <optional>
#include <string>
#include <string_view>

namespace platform::url {

/// `bytes` with every byte but the unreserved ones of a URI (A-Z, a-z, 0-9,
/// "-", ".", "_", "~") and those of `keep` written as "%XX" (upper-case
/// hexadecimal): one query value, path segment or mailto field.
std::string percent_encode(std::string_view bytes, std::string_view keep = {});

/// `text` with each "%XX" replaced by its byte; none when a "%" is not
/// followed by two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text);

/// The local path of a "file:" URL: the scheme in any case, the host empty or
/// "localhost", the path absolute, a query or fragment cut, escapes decoded.
/// None for another scheme or host, a bad escape, or a path holding a NUL.
std::optional<std::string> file_path(std::string_view url);

}  // namespace platform::url
