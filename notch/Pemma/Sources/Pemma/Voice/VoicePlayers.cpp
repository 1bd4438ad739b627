/*
 * Answers the voice engine's questions about two players and passes volume changes to their
 * controllers. A null controller counts as an absent player: not playing, volume 0 or no value,
 * and setting does nothing.
 */
#include "VoicePlayers.hpp"

#include <OlvaneKit/Shared/AppState.hpp>

#include "../Music/SpotifyController.hpp"
#include "../Music/MusicController.hpp"

namespace pemma {

bool LiveVoicePlayers::spotifyPlaying() { return spotify_ != nullptr && spotify_->isRunning() && spotify_->isPlaying(); }

int LiveVoicePlayers::spotifyVolume() { return spotify_ != nullptr ? spotify_->volume : 0; }

void LiveVoicePlayers::setSpotifyVolume(int level) {
  if (spotify_ != nullptr) spotify_->setVolume(level);
}

// The playing flag comes from the shared state here, not from the controller as with Spotify.
bool LiveVoicePlayers::musicPlaying() { return music_ != nullptr && music_->isMusicRunning() && state_.musicPlaying; }

void LiveVoicePlayers::musicVolume(std::function<void(std::optional<int>)> done) {
  if (music_ == nullptr) return done(std::nullopt);
  music_->getVolume(std::move(done));
}

void LiveVoicePlayers::setMusicVolume(int level) {
  if (music_ != nullptr) music_->setVolume(level);
}

}  // namespace pemma
