#pragma once
// The voice actions' live ways to the players and the pills. The player a
// command goes to is chosen on every call: the desktop's own player when one
// runs, else Spotify's client. Searches and playlists are the desktop
// player's only; a launch waits 1.5 s for the player before asking it to play.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Voice/VoiceControls.hpp>

namespace pemma {

class AppState;
class Defaults;
class MainQueue;
class MusicController;
class SpotifyController;

/// The web search page for `query`: every byte outside the unreserved set
/// (letters, digits, "-", ".", "_", "~") percent-encoded.
std::string musicSearchURL(std::string_view query);

/// The Spotify client's desktop entries, in the order they are looked for.
inline const std::vector<std::string> SPOTIFY_DESKTOP_ENTRIES = {"spotify.desktop", "com.spotify.Client.desktop"};

/// The path of the first of the desktop entries `ids` found in the
/// applications folders of the XDG data folders; none when none is.
std::optional<std::filesystem::path> desktopEntry(const std::vector<std::string>& ids);

/// How a player is started and a page opened (tests record them).
struct PlayerLaunch {
  /// Starts the desktop entry at the path ("gio launch"); false when it could not.
  std::function<bool(const std::filesystem::path&)> launchEntry;
  /// Opens a web address with the desktop's handler ("xdg-open").
  std::function<void(const std::string&)> openURL;
  /// The desktop entry of the default player of "audio/mpeg"; none without one.
  std::function<std::optional<std::filesystem::path>()> defaultPlayer;
  /// The ones the program uses: child processes in their own group, detached.
  static PlayerLaunch system();
};

class LiveMusicControl final : public MusicControlling {
 public:
  LiveMusicControl(MusicController* music, SpotifyController* spotify, MainQueue& queue,
                   PlayerLaunch services = PlayerLaunch::system());
  bool isMusicRunning() const override;
  bool isSpotifyRunning() const override;
  void play() override;
  void pause() override;
  void nextTrack() override;
  void previousTrack() override;
  void volumeUp() override;
  void volumeDown() override;
  void setVolume(int level) override;
  void playSearch(const std::string& query, std::function<void(bool)> done) override;
  void playPlaylist(const std::string& name, std::function<void(bool)> done) override;
  void launchAndPlay(std::function<void()> done) override;
  void launchSpotify(std::function<void()> done) override;
  void openSearch(const std::string& query) override;

 private:
  void volumeStep(int delta);
  MusicController* music_;
  SpotifyController* spotify_;
  MainQueue& queue_;
  PlayerLaunch services_;
};

class LivePillControl final : public PillControlling {
 public:
  explicit LivePillControl(AppState& state) : state_(state) {}
  std::set<std::string> activeIds() const override;
  int activeCount() const override;
  void toggleIntegration(const std::string& id) override;
  void setMainPill(const std::string& id) override;

 private:
  AppState& state_;
};

/// Installs the live controls into `controls`, with a language switch that
/// stores "voiceLanguage" and then runs `resetSession` (none: the shared
/// voice brain's session goes, so the on-device model starts afresh in the
/// new language).
void configureLive(VoiceControls& controls, AppState& state, Defaults& defaults, MainQueue& queue,
                   std::function<void()> resetSession = {});

}  // namespace pemma
