#pragma once
// Pemma's settings window content, drawn into the current window: the
// section title and the general pane, of which only the weekly recap's group
// is built. No window hosts it yet: the tray's "Settings…" opens Tarnwick's
// settings at the notch section.

#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/RecapStore.hpp>

namespace pemma {

/// Draws the title "General" and, in a scrolling pane below it, the machine
/// vitals' switch (while the vitals run) and the weekly recap's group box: its switches write "recapEnabled" and
/// "recapHideProjects" at once and "Clear history" empties the recap and
/// deletes its file. True in the frame the history was cleared.
bool settingsWindowContent(Defaults& defaults, RecapStore& recap);

}  // namespace pemma
