#pragma once
// The weekly recap's group of the general settings: recording on or off,
// project names hidden in shared images, and clearing the history.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>

namespace pemma {

/// Draws the group in the current window. The switches write "recapEnabled"
/// and "recapHideProjects" at once (the second is greyed out while recording
/// is off and keeps its value); "Clear history" empties the recap and
/// deletes its file at once, without asking. True in the frame it did.
bool recapSettingsGroup(Defaults& defaults, RecapStore& recap);

}  // namespace pemma
