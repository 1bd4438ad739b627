#pragma once
// The Claude plan gauge: readings of the five-hour and seven-day rate-limit
// windows that Claude Code hands its status line, folded together so that a
// window's share never goes down, and the one percentage the gauges show.

#include <OlvaneKit/Shared/Instant.hpp>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pemma {

/// One rate-limit window.
struct PlanWindow {
  double usedPct = 0;  ///< percent used, 0 to 100 in every parsed reading
  Instant resetsAt{};  ///< when the next window begins
  bool operator==(const PlanWindow&) const = default;
};

/// One reading of the Claude plan.
struct PlanUsage {
  std::optional<PlanWindow> fiveHour;
  std::optional<PlanWindow> sevenDay;
  Instant updatedAt{};  ///< when the newest status line in it was parsed
  bool operator==(const PlanUsage&) const = default;
};

namespace ClaudePlanGauge {

/// How far ahead a reset may lie (400 days, in seconds).
inline constexpr double maxResetAhead = 34'560'000;
/// An unchanged reading is published again at most this often (seconds).
inline constexpr double republishAfter = 30;

/// The reading in a relayed status-line payload ("rate_limits"."five_hour"
/// and "seven_day"); nothing when it holds no usable window.
std::optional<PlanUsage> parse(const nlohmann::json& payload, Instant now);

/// The last reading with a new one folded in: per window the later reset
/// wins, and within one window the higher share; a missing window never
/// erases a stored one. `updatedAt` is the new reading's.
PlanUsage merge(const std::optional<PlanUsage>& last, const PlanUsage& with);

/// The share the gauges show: the larger live share of the two windows (a
/// window whose reset has passed counts 0); nothing without a window.
std::optional<double> dominantPct(const PlanUsage& usage, Instant now);

/// "#RRGGBB" of a share: grey without one, green below 50, amber below 80, red.
std::string_view levelColor(std::optional<double> pct);

/// Whether a merged reading must be published over the current one: always,
/// unless both windows are unchanged and the current one is under 30 s old.
bool publishes(const std::optional<PlanUsage>& current, const PlanUsage& merged);

/// What one relayed status line changes: the merged reading to publish (and
/// store), or nothing when it holds no reading or changes nothing yet.
std::optional<PlanUsage> statusLineUpdate(const std::optional<PlanUsage>& current, const nlohmann::json& payload,
                                          Instant now);

/// The stored form kept in the user defaults ("claudePlanUsage"): instants
/// as seconds since 1 January 2001 UTC, absent windows left out.
std::string encode(const PlanUsage& usage);
/// Reads the stored form; nothing when it cannot be read.
std::optional<PlanUsage> decode(std::string_view stored);

}  // namespace ClaudePlanGauge

/// True when a Claude Code settings object holds the relay among its
/// "SessionStart" hooks (a command containing "/Pemma/").
bool olvaneHooksPresent(const nlohmann::json& inSettings);

}  // namespace pemma
