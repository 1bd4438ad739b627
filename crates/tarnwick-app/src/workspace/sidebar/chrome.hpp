#pragma once
// The sidebar around its list: the brand row (logo and wordmark), the
// navigation buttons under it, and the card's foot (the update button,
// the status error and the footer with the count of active sessions).

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_app/workspace/sidebar/actions.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick::sidebar {

/// Draws the logo at `logo` points and the wordmark beside it, from the cursor.
void brand(float logo);

/// The navigation buttons, top to bottom; the one clicked in this frame.
/// The guided-project button shows in the vibecoding mode only, the mode
/// switch whenever a mode is set.
std::optional<SidebarAction> nav_buttons(std::optional<tarnwick_core::settings::AppMode> mode);

/// "1 active" for one active session, else the count and " active" (Spanish "activa"/"activas").
std::string active_text(std::size_t active);

/// The height the card's foot takes below the list: separator, status error
/// wrapped to `width`, update button and footer.
float foot_height(const std::optional<std::string>& status_error, bool update, float width);

/// Draws the foot below the list; a click on the update button gives `ShowUpdate`.
std::optional<SidebarAction> foot(const std::optional<std::string>& status_error,
                                  const std::optional<std::string>& update_version, std::size_t active);

}  // namespace tarnwick::sidebar
