#pragma once
// The players the listening engine lowers while a command is spoken: the
// Spotify client and the desktop's own player, both over MPRIS through the
// program's music controllers (either may be absent).

#include <OlvaneKit/Voice/VoiceEngine.hpp>

namespace pemma {

class AppState;
class MusicController;
class SpotifyController;

class LiveVoicePlayers final : public VoicePlayers {
 public:
  LiveVoicePlayers(const AppState& state, MusicController* music, SpotifyController* spotify)
      : state_(state), music_(music), spotify_(spotify) {}
  bool spotifyPlaying() override;
  int spotifyVolume() override;
  void setSpotifyVolume(int level) override;
  bool musicPlaying() override;
  void musicVolume(std::function<void(std::optional<int>)> done) override;
  void setMusicVolume(int level) override;

 private:
  const AppState& state_;
  MusicController* music_;
  SpotifyController* spotify_;
};

}  // namespace pemma
