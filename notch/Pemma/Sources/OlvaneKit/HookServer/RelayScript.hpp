#pragma once
// The relay texts: `lk-hook`, a POSIX shell wrapper that runs `lk-hook.py`
// with python3 and prints the agent's neutral answer when that gives none,
// and the Python script that talks to the hook socket.

#include <string_view>

namespace pemma {

extern const std::string_view lkHookShellWrapper;
extern const std::string_view lkHookPython;

}  // namespace pemma
