#pragma once
// The Apple Music pill's card: the playing title and artist with previous,
// play or pause and next; or, when the player refused a call, a line that
// says so. It shows while a title is known or a call was refused.

#include <imgui.h>

namespace pemma {

class AppState;
class CardRegistry;
class MusicController;

/// What the card's buttons did this frame (tests read it).
enum class MusicCardPress { none, previous, playPause, next };

/// Draws the card from `from` (its top-left, the mascot's strip already
/// skipped); every press goes to `music` (none: nothing).
MusicCardPress drawMusicCard(ImDrawList* dl, ImVec2 from, const AppState& state, MusicController* music);

/// Registers the card for the Apple Music pill.
void addMusicCards(CardRegistry& cards);

}  // namespace pemma
