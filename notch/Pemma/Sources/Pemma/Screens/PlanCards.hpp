#pragma once
// The plan usage cards of the open island: the Claude plan card (a header
// with the level dot, the title and the reading's age, a gauge row for the
// five-hour and the weekly window, and on request a Codex row that opens
// the Codex card) and the Codex plan card (its windows and its reset
// credits). Each card keeps a clock that moves every 30 seconds while it is
// on screen; the gauge rows are shared. The overview draws them.

#include <imgui.h>

#include <optional>
#include <string>

#include <OlvaneKit/Agents/CodexPlanGauge.hpp>
#include <OlvaneKit/Agents/PlanUsage.hpp>

namespace pemma {

/// A card's clock: the instant it shows, moved to the real time on every
/// 30-second tick after it was first drawn.
struct PlanCardClock {
  std::optional<Instant> now;
  std::optional<Instant> nextTick;
  /// The card's instant at `real` (first drawing: `real` itself).
  Instant at(Instant real);
};

/// The Claude card's header age: "Waiting for Claude Code…", "just now",
/// "N min ago", "N h ago".
std::string planSubtitleText(const std::optional<PlanUsage>& usage, Instant now);
/// A row's reset text: "resetting", a weekly row's "Mon 9:05" (local time),
/// else "in 3 h 7 min" or "in 0 min".
std::string planResetLabel(const PlanWindow& window, Instant now, bool weekly);
/// The Codex row's window: the live-larger of the two, or the one present.
std::optional<PlanWindow> codexDominantWindow(const std::optional<CodexPlanUsage>& usage, Instant now);
/// The Codex card's header: "Asking Codex…", "pro · 5 min ago", "just now".
std::string codexSubtitleText(const std::optional<CodexPlanUsage>& usage, Instant now);
/// The Codex card's reset line: "—", "0 available", "3 available · until Jun 4".
std::string codexResetText(const std::optional<CodexPlanUsage>& usage);
/// A percentage as shown ("43%", halves away from zero).
std::string planPercentText(double pct);

/// One gauge row from `at`, `width` wide (18 high): its label, then "—" or
/// the bar, the percentage and the reset. `real` is the time the live share
/// is read at, `now` the card's clock.
void drawGaugeRow(ImDrawList* dl, ImVec2 at, float width, std::string_view label, const std::optional<PlanWindow>& window,
                  Instant now, Instant real, bool weekly);

struct ClaudePlanCardInput {
  std::optional<PlanUsage> usage;
  bool codexRow = false;
  std::optional<CodexPlanUsage> codexUsage;
};
/// Draws the Claude card in [a, b]; true when the Codex row was clicked.
bool drawClaudePlanCard(ImDrawList* dl, ImVec2 a, ImVec2 b, const ClaudePlanCardInput& input, PlanCardClock& clock,
                        Instant real);
void drawCodexPlanCard(ImDrawList* dl, ImVec2 a, ImVec2 b, const std::optional<CodexPlanUsage>& usage, PlanCardClock& clock,
                       Instant real);

}  // namespace pemma
