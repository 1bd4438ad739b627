#pragma once
// UTF-8 for the whole program: the one check of well-formed text, repair of
// bytes from paths and programs, decoding one code point and encoding one.
// Well-formed means no overlong forms, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF and no sequence cut off by the end.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::utf8 {

/// Length (1 to 4) of the well-formed sequence that starts at `s[i]`, or 0
/// when the bytes there are ill-formed. `i` must be below `s.size()`.
std::size_t sequence_length(std::string_view s, std::size_t i);

/// True when all of `s` is well-formed UTF-8.
bool valid(std::string_view s);

/// `s` with every ill-formed sequence replaced by U+FFFD: each byte that does
/// not start a well-formed sequence becomes one U+FFFD.
std::string lossy(std::string_view s);

/// Decodes the code point at `s[i]` and moves `i` past it. An ill-formed
/// sequence gives nothing and moves `i` by one byte. `i` must be below
/// `s.size()`.
std::optional<char32_t> next(std::string_view s, std::size_t& i);

/// Appends the UTF-8 form of `cp` (1 to 4 bytes). `cp` is not checked: a
/// surrogate is written in the three-byte pattern, and a value above U+10FFFF
/// gives bytes that are not UTF-8.
void append(std::string& out, char32_t cp);

}  // namespace platform::utf8
