#pragma once
// The Claude plan pill of the island's header: its colour by the share of
// the plan used, its label, and whether the header shows it.

#include <optional>
#include <string>

#include <OlvaneKit/Instant.hpp>
#include <OlvaneKit/PlanUsage.hpp>

namespace pemma {

class AppState;

/// "#22C55E" under 50 %, "#F59E0B" under 80 %, "#F4505E" above; "#6B7079" without a share.
std::string_view planPillColor(const std::optional<PlanUsage>& usage, Instant now);
/// "Claude 42%" (rounded, halves away from zero), or "Claude —" without a share.
std::string planPillLabel(const std::optional<PlanUsage>& usage, Instant now);
/// The header shows the pill on the overview when the gauge is switched on and the relay installed.
bool showsPlanPill(const AppState& state);

}  // namespace pemma
