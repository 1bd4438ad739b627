#pragma once
// The island's one-text screens: the note that reports an outcome (a chat
// error, a sent mail), and later the searching line and the result card.

struct ImDrawList;
struct ImVec2;

namespace pemma {

class AppState;

/// `state.noteMessage` on a plain card, 15-point semibold, wrapped.
void drawNote(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state);

}  // namespace pemma
