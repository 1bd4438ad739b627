/*
 * Keeps the sink in one atomic pointer, loaded once for each line, so it can be changed while
 * other threads are logging.
 */
#include <platform/log.hpp>

#include <atomic>
#include <cstdio>

namespace platform::log {
namespace {

std::atomic<Sink> installed{nullptr};

}  // namespace

void set_sink(Sink sink) { installed.store(sink, std::memory_order_release); }

void line(Level level, std::string_view text) {
  if (Sink sink = installed.load(std::memory_order_acquire)) return sink(level, text);
  // The precision bounds the print, as a string_view need not be terminated.
  std::fprintf(stderr, "tarnwick: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace platform::log
