#pragma once
// The window side's way to write one log line: through the process-wide log,
// and onto standard error when the log cannot be written.

#include <expected>
#include <string_view>

#include <tarnwick_core/store/applog.hpp>

namespace tarnwick::app_log {

/// Writes one line at `level`. On failure also writes "tarnwick: could not
/// write the log: <error>" and a line feed to standard error, and returns
/// the log's error.
std::expected<void, tarnwick_core::applog::LogError> write(tarnwick_core::applog::Level level, std::string_view text);

/// The same, for callers that go on whatever the log did.
inline void line(tarnwick_core::applog::Level level, std::string_view text) { (void)write(level, text); }

/// Sends the shared runtime's log lines (platform::log) through `write`.
void install();

/// Shorthands for the two levels start-up and the services use.
inline void info(std::string_view text) { (void)write(tarnwick_core::applog::Level::Info, text); }
inline void error(std::string_view text) { (void)write(tarnwick_core::applog::Level::Error, text); }

}  // namespace tarnwick::app_log
