#pragma once
// Window glass. This desktop offers the window no native blur and no native
// glass panes, so the Glass theme paints its own backdrop (a four-colour
// gradient with soft colour blobs) and the panes' edges; the pane requests of
// each frame are taken and dropped.

#include <imgui.h>

#include <optional>
#include <string>

namespace tarnwick::vibrancy {

/// Why the window has no native blur; logged once at window creation.
inline constexpr const char* NO_BLUR_REASON = "the X11 window has no compositor blur to attach to";

/// Paints the Glass theme's own backdrop over the rectangle.
void paint_backdrop(ImDrawList* draw, ImVec2 min, ImVec2 max);

/// Takes this frame's glass-pane requests; without native panes they are dropped.
void sync_panes();

}  // namespace tarnwick::vibrancy
