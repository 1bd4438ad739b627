#pragma once
// The updates block of the general settings pane: the automatic-check
// switch (the stored consent), Install for a newer release already known,
// Check now, the last check's outcome and the running version, in a titled
// box as the pane's other groups are. A view over the shared updater: the
// switch shows the stored consent as it is at each frame, so a consent
// given on the island's question shows here at once.

namespace pemma {

class Bus;
class MacUpdater;

/// The block's own view state: none yet (the switch keeps no copy of the consent).
struct UpdateSettingsSection {};

/// Draws the block into the current ImGui window at the cursor. Returns
/// true when a control changed something (the switch, a button).
bool drawUpdateSettingsSection(UpdateSettingsSection& section, MacUpdater& updater, Bus& bus);

}  // namespace pemma
