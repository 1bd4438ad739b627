#pragma once
// The updates block of the general settings pane: the automatic-check
// switch (the stored consent), Install for a newer release already known,
// Check now, the last check's outcome and the running version, in a titled
// box as the pane's other groups are. A view over the shared updater; it
// keeps only the switch's position.

#include <optional>

namespace pemma {

class Bus;
class MacUpdater;

struct UpdateSettingsSection {
  /// The switch; read from the consent when the block is first drawn.
  std::optional<bool> enabled;
};

/// Draws the block into the current ImGui window at the cursor. Returns
/// true when a control changed something (the switch, a button).
bool drawUpdateSettingsSection(UpdateSettingsSection& section, MacUpdater& updater, Bus& bus);

}  // namespace pemma
