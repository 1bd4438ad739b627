#pragma once
// UTF-8 repair for the shared runtime: bytes from paths and programs made
// into text that can be shown or sent.

#include <string>
#include <string_view>

namespace platform::utf8 {

/// `s` with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view s);

}  // namespace platform::utf8
