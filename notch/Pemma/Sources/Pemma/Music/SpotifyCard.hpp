#pragma once
// The Spotify pill's card: the refused line, the idle state (open or get
// Spotify), or the item now playing with its cover tile, title, "artist ·
// album", the seekable progress line, shuffle, previous, play or pause,
// next, repeat and the volume. Every action is a call on the controller.

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>

namespace pemma {

class CardRegistry;
class SpotifyController;

/// What the card needs of the island's clock after a frame: frames while
/// its cover fades in, and the progress line's next step while playing.
struct SpotifyCardMotion {
  bool moving = false;
  std::optional<double> redrawIn;
};

/// Draws the card from `from` (the mascot's strip skipped) to `right`;
/// `openWeb` opens the download page when Spotify is not installed.
SpotifyCardMotion drawSpotifyCard(ImDrawList* dl, ImVec2 from, float right, SpotifyController* spotify,
                     const std::function<void(const std::string&)>& openWeb);

/// Registers the card for the Spotify pill.
void addSpotifyCards(CardRegistry& cards);

}  // namespace pemma
