#pragma once
// The transport symbols of the music controls, drawn as shapes: play,
// pause, next and previous, centred on a point, `half` points from the
// centre to the top.

#include <imgui.h>

namespace pemma {

enum class TransportGlyph { play, pause, forward, backward };

void drawTransportGlyph(ImDrawList* dl, TransportGlyph glyph, ImVec2 centre, ImU32 color, float half = 4);

}  // namespace pemma
