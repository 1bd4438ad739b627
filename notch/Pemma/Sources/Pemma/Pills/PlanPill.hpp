#pragma once
// The plan pill of the island's header: the Claude plan's, or in its Codex
// form the Codex plan's; its colour by the share of the plan used, its
// label, which form the header shows, and what a tap does (it opens,
// switches or closes the plan detail over the overview's left card).

#include <optional>
#include <string>

#include <OlvaneKit/Shared/Instant.hpp>
#include <OlvaneKit/Agents/PlanUsage.hpp>

namespace pemma {

class AppState;

/// "#22C55E" under 50 %, "#F59E0B" under 80 %, "#F4505E" above; "#6B7079" without a share.
std::string_view planPillColor(const std::optional<PlanUsage>& usage, Instant now);
/// "Claude 42%" (rounded, halves away from zero), or "Claude —" without a share.
std::string planPillLabel(const std::optional<PlanUsage>& usage, Instant now);
/// Which pill the header shows, on the overview only: the Claude pill when
/// its gauge is on and the relay installed, else the Codex pill when its
/// gauge is on, else none.
enum class PlanPillForm { none, claude, codex };
PlanPillForm shownPlanPill(const AppState& state);
/// The pill's colour and label in its form; the Claude pill shows demo
/// mode's usage in place of the real one.
std::string planPillColorOf(const AppState& state, bool codex, Instant now);
std::string planPillLabelOf(const AppState& state, bool codex, Instant now);
/// The pill is lit while its own detail is open, else while hovered.
bool planPillActive(const AppState& state, bool codex, bool hovered);
/// A tap: closes the pill's open detail, else opens it (switching from the
/// other plan's); the Codex pill also asks for a fresh reading.
void tapPlanPill(AppState& state, bool codex);

}  // namespace pemma
