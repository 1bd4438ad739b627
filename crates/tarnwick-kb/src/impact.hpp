#pragma once
// Diff impact: the definitions that a diff's base-side line ranges touch, and
// the other files that use each (none listed when the name is ambiguous).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tarnwick_kb/model.hpp>

namespace tarnwick_kb::impact {

/// One changed file: its base-side path and changed line ranges (inclusive;
/// first = last + 1 marks an insertion between two lines).
struct Changed {
  std::string path;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> line_ranges;
};

/// One touched definition.
struct Touched {
  model::Symbol symbol;
  std::string path;
  std::optional<std::vector<std::string>> user_paths;  ///< absent: the name is ambiguous
  bool operator==(const Touched&) const = default;
};

/// Touched definitions ordered by path bytes, then line, then position in the file.
auto impact(const model::Map& map, const std::vector<Changed>& changes) -> std::vector<Touched>;

}  // namespace tarnwick_kb::impact
