#pragma once
// The update card on the island: the consent question, the release on
// offer, the download's progress and the install's steps, a copy that
// cannot be replaced in place, a failure, or up to date. A view over the
// updater's phase; each button calls one of its actions.

#include <imgui.h>

#include <string>

namespace pemma {

struct UpdatePhase;
class MacUpdater;

/// The download's percentage: the fraction times 100, halves away from zero.
int downloadPercent(double fraction);
/// The grey line under a release's title: its headline, then what is running.
std::string updateHeaderLine(const UpdatePhase& phase, const std::string& running);

/// Draws the card for the updater's phase in [a, b] and runs the action of
/// a pressed button.
void drawUpdateCard(ImDrawList* dl, ImVec2 a, ImVec2 b, MacUpdater& updater);

}  // namespace pemma
