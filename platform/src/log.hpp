#pragma once
// Where the shared runtime's log lines go: each program installs its own log
// once at start-up; until then (and in unit tests that install nothing) a
// line goes to standard error as "tarnwick: <text>".

#include <string_view>

namespace platform::log {

/// How bad a line is.
enum class Level { Info, Error };

/// Writes one line; called from any thread, so it must be thread-safe.
using Sink = void (*)(Level level, std::string_view text);

/// Installs `sink` for every later line (null: back to standard error).
void set_sink(Sink sink);

/// Writes one line through the installed sink.
void line(Level level, std::string_view text);
inline void info(std::string_view text) { line(Level::Info, text); }
inline void error(std::string_view text) { line(Level::Error, text); }

}  // namespace platform::log
