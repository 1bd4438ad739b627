/*
 * Works out what the header's plan pill looks like and does, from the app state alone.
 * shownPlanPill picks the form, and the functions ending in Of take that form as a flag and go to
 * the Codex gauge or to the Claude functions here. Both Claude functions start from share(), so
 * colour and label rest on the same number.
 */
#include "PlanPill.hpp"

#include <cmath>
#include <fmt/format.h>

#include <OlvaneKit/Shared/AppState.hpp>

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
  // Compares the share before rounding: 49.6 is still green although the label reads "Claude 50%".
  return *p < 50 ? "#22C55E" : *p < 80 ? "#F59E0B" : "#F4505E";
}

std::string planPillLabel(const std::optional<PlanUsage>& usage, Instant now) {
  auto p = share(usage, now);
  if (!p) return "Claude \u2014";
  return fmt::format("Claude {}%", static_cast<long long>(std::round(*p)));
}

PlanPillForm shownPlanPill(const AppState& state) {
  if (state.view != IslandView::overview) return PlanPillForm::none;
  // Claude goes first, so with both gauges on the Codex pill shows only while the relay is not
  // installed.
  if (state.showPlanInNotch() && state.planRelayInstalled) return PlanPillForm::claude;
  if (state.showCodexPlanInNotch()) return PlanPillForm::codex;
  return PlanPillForm::none;
}

std::string planPillColorOf(const AppState& state, bool codex, Instant now) {
  if (codex) return CodexPlanGauge::color(state.codexPlanUsage, now);
  return std::string(planPillColor(state.demoPlanUsageOverride ? state.demoPlanUsageOverride : state.claudePlanUsage, now));
}

std::string planPillLabelOf(const AppState& state, bool codex, Instant now) {
  if (codex) return CodexPlanGauge::pillLabel(state.codexPlanUsage, now);
  return planPillLabel(state.demoPlanUsageOverride ? state.demoPlanUsageOverride : state.claudePlanUsage, now);
}

bool planPillActive(const AppState& state, bool codex, bool hovered) {
  if (state.showingPlanDetail && state.planDetailIsCodex == codex) return true;
  return hovered;
}

void tapPlanPill(AppState& state, bool codex) {
  // Worked out before the next lines overwrite both fields; with Claude's detail open, a Codex tap
  // gives true and switches.
  const bool open = !(state.showingPlanDetail && state.planDetailIsCodex == codex);
  state.planDetailIsCodex = codex;
  state.showingPlanDetail = open;
  state.signalChange();
  // Asked on a closing tap as well as on an opening one.
  if (codex) state.refreshCodexPlanUsage();
}

}  // namespace pemma
