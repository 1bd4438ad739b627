#pragma once
// The look of Pemma's ImGui contexts (the island's, the settings window's):
// ImGui's dark colours, with popups, menus, lists and sheets opaque, so
// nothing drawn under one shows through it.

namespace pemma {

/// Gives the current ImGui context Pemma's style.
void usePemmaStyle();

}  // namespace pemma
