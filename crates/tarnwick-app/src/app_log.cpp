/*
 * Passes the text to the core log and returns its result unchanged; a failed write is also
 * reported on stderr.
 */
#include <tarnwick_app/app_log.hpp>

#include <cstdio>

namespace tarnwick::app_log {

std::expected<void, tarnwick_core::applog::LogError> write(tarnwick_core::applog::Level level, std::string_view text) {
  auto written = tarnwick_core::applog::log(level, text);
  if (!written) std::fprintf(stderr, "tarnwick: could not write the log: %s\n", written.error().text().c_str());
  return written;
}

}  // namespace tarnwick::app_log
