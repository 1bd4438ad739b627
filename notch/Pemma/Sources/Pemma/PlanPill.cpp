/*
 * Gives the Claude pill its colour, label and visibility, with colour and label both drawn from
 * share() so that they rest on one number.
 */
#include "PlanPill.hpp"

#include <cmath>
#include <fmt/format.h>

#include <OlvaneKit/AppState.hpp>

namespace pemma {

namespace {

std::optional<double> share(const std::optional<PlanUsage>& usage, Instant now) {
  if (!usage) return std::nullopt;
  return ClaudePlanGauge::dominantPct(*usage, now);
}

}  // namespace

std::string_view planPillColor(const std::optional<PlanUsage>& usage, Instant now) {
  auto p = share(usage, now);
  if (!p) return "#6B7079";
  // The limits meet the unrounded share: 79.5 stays amber while its label reads "Claude 80%".
  return *p < 50 ? "#22C55E" : *p < 80 ? "#F59E0B" : "#F4505E";
}

std::string planPillLabel(const std::optional<PlanUsage>& usage, Instant now) {
  auto p = share(usage, now);
  if (!p) return "Claude \u2014";
  return fmt::format("Claude {}%", static_cast<long long>(std::round(*p)));
}

bool showsPlanPill(const AppState& state) {
  return state.view == IslandView::overview && state.showPlanInNotch() && state.planRelayInstalled;
}

}  // namespace pemma
