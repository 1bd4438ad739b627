#pragma once
// Timing of the frame's phases, kept while TARNWICK_PERF is "1": each
// phase's total and longest time over five seconds, then one log line.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

namespace tarnwick::app {

/// Each phase's time over the current five-second window.
struct PhaseTimes {
  struct Spent {
    std::chrono::nanoseconds total{0};
    std::chrono::nanoseconds max{0};
  };
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  std::uint32_t frames = 0;
  std::map<std::string_view, Spent> phases;  ///< by phase name (static texts)
};

/// Phase timing when TARNWICK_PERF is exactly "1", else none.
std::unique_ptr<PhaseTimes> phase_times_from_environment();

/// Adds one phase's time.
void add_phase_time(PhaseTimes& times, std::string_view phase, std::chrono::nanoseconds spent);

/// Counts a finished frame; after five seconds logs one line with every
/// phase's mean and longest time and starts a new window.
void end_frame_times(PhaseTimes& times, std::chrono::steady_clock::time_point now);

}  // namespace tarnwick::app
