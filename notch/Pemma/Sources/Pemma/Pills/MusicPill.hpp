#pragma once
// The music pill of the overview's pills: the mini mascot (dancing while
// music plays) and the pill's name in a capsule; while the pointer rests on
// it and a track is known, play or pause and next-track buttons slide in at
// its right end. The rest of the capsule focuses the pill like any other.

#include <imgui.h>

#include <functional>
#include <string>

namespace pemma {

struct AgentTask;
class AppState;
class MusicController;
class SpotifyController;

/// The player behind a music pill, as the pill sees it this frame.
struct PillPlayer {
  bool trackKnown = false;  ///< brings the buttons on hover
  bool playing = false;     ///< the mascot dances, the button shows pause
  bool running = false;     ///< the buttons reach the player
  std::function<void()> playPause;
  std::function<void()> nextTrack;
};
/// The desktop player's side (none: no track known).
PillPlayer musicPillPlayer(const AppState& state, MusicController* music);
/// Spotify's side (none: no track known).
PillPlayer spotifyPillPlayer(SpotifyController* spotify);

/// A button's command, sent to the player.
enum class MusicCommand { none, playPause, nextTrack };

/// What one frame of the pill did.
struct MusicPillFrame {
  bool tapped = false;  ///< the capsule (not a button) was clicked
  MusicCommand command = MusicCommand::none;  ///< sent to the running player this frame
  bool moving = false;  ///< a spring still moves: draw another frame
  bool operator==(const MusicPillFrame&) const = default;
};

/// The capsule's height, points.
inline constexpr float MUSIC_PILL_HEIGHT = 28;

/// A colour from "#RRGGBB" with `amount` added to each channel (capped), opaque.
ImU32 lighterColor(const std::string& hex, float amount);

/// Draws the pill for `task` at `at`, `width` wide, inside the current ImGui
/// window. Its hover state lives under the task's id in the window; while
/// `swapping` hover changes are dropped. `music` may be none (no track known).
/// A button click reaches `music` only while its player runs.
MusicPillFrame drawMusicPill(ImDrawList* dl, const AgentTask& task, const AppState& state, MusicController* music,
                             ImVec2 at, float width, bool swapping);
/// The same pill for any player.
MusicPillFrame drawMusicPill(ImDrawList* dl, const AgentTask& task, const PillPlayer& player, ImVec2 at, float width,
                             bool swapping);

}  // namespace pemma
