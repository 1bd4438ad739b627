#pragma once
// The general pane of Pemma's settings window, drawn into the current
// window: the machine vitals' group and the weekly recap's group.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>

namespace pemma {

/// Draws the machine vitals' switch (while the vitals run) and the weekly
/// recap's group box, each carrying its search anchor ("general.vitals",
/// "general.recap"): the recap's switches write "recapEnabled" and
/// "recapHideProjects" at once and "Clear history" empties the recap and
/// deletes its file. True in the frame the history was cleared.
bool settingsWindowContent(Defaults& defaults, RecapStore& recap);

/// The two groups alone, each in its box with its anchor: the vitals' (only
/// while the vitals run) and the weekly recap's (true in the frame the
/// history was cleared).
void vitalsSettingsBox();
bool recapSettingsBox(Defaults& defaults, RecapStore& recap);

/// The space between two groups of the general pane.
void settingsGroupGap();

}  // namespace pemma
