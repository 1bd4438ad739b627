#pragma once
// Base64, the one codec both programs use: the standard alphabet with its
// padding ("aGk="), and the URL-safe one without ("aGk"), for links and
// signed tokens.

#include <optional>
#include <string>
#include <string_view>

namespace platform::base64 {

enum class Alphabet { Standard, UrlNoPadding };

/// `bytes` in base64.
std::string encode(std::string_view bytes, Alphabet alphabet = Alphabet::Standard);

/// The bytes `text` encodes; none unless the whole text is base64 of the
/// alphabet (the standard one padded to a multiple of four, the URL-safe one
/// not padded), with no white space and no stray bits.
std::optional<std::string> decode(std::string_view text, Alphabet alphabet = Alphabet::Standard);

/// The bytes the standard-alphabet base64 at the start of `text` encodes, up
/// to its first other byte (padding included): what a program hands a
/// terminal to put on the clipboard, which is taken as far as it reads.
std::string decode_prefix(std::string_view text);

}  // namespace platform::base64
