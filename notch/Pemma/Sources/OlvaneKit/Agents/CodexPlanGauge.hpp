#pragma once
// The Codex plan gauge: how much of the user's Codex subscription is used,
// read by starting `codex app-server` once and asking it over JSON-RPC on
// its standard input and output (initialize, initialized,
// account/rateLimits/read). Nothing is cached; every failure is no reading.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "PlanUsage.hpp"

namespace pemma {

class MainQueue;

struct CodexPlanUsage {
  std::optional<PlanWindow> fiveHour;  ///< a window of at most 1440 minutes
  std::optional<PlanWindow> sevenDay;  ///< any other window
  std::optional<long long> resetCredits;
  std::optional<Instant> resetCreditExpiresAt;
  std::optional<std::string> planType;
  Instant updatedAt{};
  bool operator==(const CodexPlanUsage&) const = default;
};

namespace CodexPlanGauge {

/// The three messages sent at once, one line each.
extern const std::string_view REQUEST;

/// The reading in the "result" of the rate-limits reply; none without a
/// window that has both numbers.
std::optional<CodexPlanUsage> parse(const nlohmann::json& result, Instant now);

/// The first executable `codex` of the known install folders under `home`.
std::optional<std::filesystem::path> codexExecutable(const std::filesystem::path& home);

/// The blocking exchange with `codex app-server`: no reading when the server
/// does not answer id 2 within `limit`, or once `stop` is raised (seen
/// within a fifth of a second). The server is terminated, waited for, and
/// killed when it does not go within a second. Its PATH starts with the
/// codex's folder, then `inheritedPath` (none: this thread reads PATH).
std::optional<CodexPlanUsage> readRateLimits(const std::filesystem::path& codex,
                                             std::chrono::milliseconds limit = std::chrono::seconds(15),
                                             const std::atomic<bool>* stop = nullptr,
                                             std::optional<std::string> inheritedPath = std::nullopt);

/// One reading (blocks its worker thread; none without a codex).
std::optional<CodexPlanUsage> fetch(const std::filesystem::path& home, std::optional<std::string> inheritedPath = std::nullopt,
                                    const std::atomic<bool>* stop = nullptr);
/// `fetch` on one of `queue`'s workers ("pemma-codex-plan"), which the
/// queue's `stopWork` stops and joins; `done` gets the reading on `queue`
/// (none as well when no worker could start). PATH is read here.
void fetchLater(MainQueue& queue, std::filesystem::path home,
                std::function<void(std::optional<CodexPlanUsage>)> done);

/// The larger live share of the reading's windows.
std::optional<double> dominantPct(const std::optional<CodexPlanUsage>& usage, Instant now);
/// "#RRGGBB": grey without a share, green below 50, amber below 80, red.
std::string color(const std::optional<CodexPlanUsage>& usage, Instant now);
/// "Codex 43%", or "Codex —".
std::string pillLabel(const std::optional<CodexPlanUsage>& usage, Instant now);

}  // namespace CodexPlanGauge

}  // namespace pemma
