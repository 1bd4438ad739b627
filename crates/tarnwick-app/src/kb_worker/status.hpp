#pragma once
// A project's knowledge-base build status as the frame loop keeps it: what
// the sidebar's badge, the metrics panel and the graph view show.

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace tarnwick::kb_worker {

/// The map's candidate files left out, by reason.
struct Skipped {
  std::uint32_t too_large = 0;
  std::uint32_t unsupported = 0;
  std::uint32_t parse_error = 0;
  bool operator==(const Skipped&) const = default;
};

/// A request was handed to the thread and no result has come back.
struct Building {
  bool operator==(const Building&) const = default;
};
/// The last build succeeded, with its figures.
struct Ready {
  std::uint32_t files = 0;
  std::uint64_t symbols = 0;
  Skipped skipped;
  bool truncated = false;
  bool operator==(const Ready&) const = default;
};
/// The build's error, or the text of a thread that ended.
struct BuildFailed {
  std::string text;
  bool operator==(const BuildFailed&) const = default;
};
using KbStatus = std::variant<Building, Ready, BuildFailed>;
using KbStatuses = std::map<std::string, KbStatus>;

}  // namespace tarnwick::kb_worker
