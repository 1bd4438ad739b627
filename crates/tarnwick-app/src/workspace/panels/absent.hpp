#pragma once
// Why a reading of the metrics panel is missing: a short reason the card
// shows in the value's place and, when there is more to say, a detail under
// it. Reader errors become one through `absent_from`.

#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_core/metrics/metrics.hpp>

namespace tarnwick::metrics_panel {

/// A missing value: `reason` in the interface language ("could not read"),
/// and the longer `detail` (the full error) when there is one.
struct Absent {
  std::string reason;
  std::optional<std::string> detail;
  bool operator==(const Absent&) const = default;
};

/// The reason by the error's kind ("file not found", "could not read",
/// "command failed", "unrecognized output") with the error's text as detail.
Absent absent_from(const tarnwick_core::metrics::MetricsError& error);

/// "no git" with "The folder is not a git repository": a project with no
/// default branch to compare with.
Absent no_git();

/// A lane's work that failed outside the readers (an exception): "reading
/// failed" with `what` as detail.
Absent failed_work(std::string_view what);

/// The reason followed by the detail, for a log line or a one-line text.
std::string one_line(const Absent& absent);

}  // namespace tarnwick::metrics_panel
