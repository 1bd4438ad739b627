#pragma once
// Words written for a POSIX shell, for the few places where a command line
// is handed to a shell or an agent as text (hook commands, launch lines,
// scripts typed into tmux); our own children get argument vectors.

#include <string>
#include <string_view>

namespace platform::shell {

/// `text` as one shell word: always between single quotes, each ' inside
/// written '\''; every other byte kept as it is ("" gives '').
std::string quote(std::string_view text);

}  // namespace platform::shell
