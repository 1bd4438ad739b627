/*
 * Passes each line to the process-wide log and repeats a failure on standard error before handing
 * it back. Once installed, the sink feeds the shared runtime's lines through the same path.
 */
#include <tarnwick_app/shell/app_log.hpp>

#include <cstdio>

#include <platform/log.hpp>

namespace tarnwick::app_log {

std::expected<void, tarnwick_core::applog::LogError> write(tarnwick_core::applog::Level level, std::string_view text) {
  auto written = tarnwick_core::applog::log(level, text);
  if (!written) std::fprintf(stderr, "tarnwick: could not write the log: %s\n", written.error().text().c_str());
  return written;
}

void install() {
  platform::log::set_sink([](platform::log::Level level, std::string_view text) {
    line(level == platform::log::Level::Error ? tarnwick_core::applog::Level::Error : tarnwick_core::applog::Level::Info,
         text);
  });
}

}  // namespace tarnwick::app_log
