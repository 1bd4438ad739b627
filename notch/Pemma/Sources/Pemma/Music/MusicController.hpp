#pragma once
// The music player's now-playing state for the island's music pill: on Linux
// the MPRIS players of the session bus stand in for the Mac's music
// application. A thread of its own follows the players (their names coming
// and going, their PlaybackStatus and Metadata) and hands what the current
// player says to the main queue, where it becomes the published title, artist
// and album, `AppState.musicPlaying` and the pill's name. Without a session
// bus there is simply no player.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <OlvaneKit/Music/TrackText.hpp>

namespace pemma {

class AppState;
class Bus;
class MainQueue;

/// The music pill's id.
inline constexpr std::string_view MUSIC_PILL_ID = "integration_music";
/// Remembers whether the last call the player answered was allowed.
inline constexpr std::string_view MUSIC_GRANTED_KEY = "olvane.musicAutomationGranted";

enum class MprisCallStatus;

/// What one player says about its track, as its properties carry it.
struct PlayerInfo {
  std::string busName;      ///< the player's well-known name ("org.mpris.MediaPlayer2.<name>")
  std::string playerState;  ///< "Playing", "Paused" or "Stopped"
  std::optional<std::string> name;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  bool operator==(const PlayerInfo&) const = default;
};

class MusicController {
 public:
  /// Follows the session bus's players when `watchBus` (and a session bus is
  /// there); becomes `shared()` until it goes.
  MusicController(AppState& state, Bus& bus, MainQueue& queue, bool watchBus = true);
  ~MusicController();
  MusicController(const MusicController&) = delete;
  MusicController& operator=(const MusicController&) = delete;

  /// The program's controller; none when it has none (the pill then knows no track).
  static MusicController* shared();

  // Published, main thread: the current track; absent when none is known.
  std::optional<std::string> trackTitle;
  std::optional<std::string> artist;
  std::optional<std::string> album;

  /// A player is on the bus.
  bool isMusicRunning() const { return player_.has_value(); }
  /// Toggles play and pause of the current player; nothing without one. The
  /// call does not wait: the new state arrives later through the player's news.
  void playPause();
  /// Skips to the next track the same way.
  void nextTrack();
  void previousTrack();
  void play();
  void pause();
  /// Sets the player's volume to `level` (held to 0…100).
  void setVolume(int level);
  /// Moves the player's volume by `delta` points of 0…100, from what it says
  /// now, held to its range.
  void adjustVolume(int delta);
  /// The player's volume in 0…100; none without a player or an answer.
  /// `done` runs on the main thread.
  void getVolume(std::function<void(std::optional<int>)> done);
  /// Has the current player open a search for `query` (OpenUri with the
  /// search address of a scheme it takes, "spotify:search:…"); `done` hears
  /// true when it took it, false at once without a player and after one
  /// that takes no such scheme or refused. Main thread.
  void playSearch(const std::string& query, std::function<void(bool)> done);
  /// Starts the current player's playlist that `name` means (its playlists
  /// interface: GetPlaylists, then ActivatePlaylist of the best match);
  /// `done` hears true when the player started it, false without a player,
  /// the interface or a match.
  void playPlaylist(const std::string& name, std::function<void(bool)> done);

  /// The current player's news (none: the last player left), main thread.
  /// While the music pill is on (a task "integration_music" exists) it sets
  /// the track, `AppState.musicPlaying` and the pill's name, and posts
  /// "lumkin.musicReveal" when playing starts; a player leaving clears
  /// everything whether the pill is on or not.
  void handlePlayerInfo(const std::optional<PlayerInfo>& info);
  /// Re-reads whether the pill is on: switched on, the last news applies;
  /// switched off, the state clears. The controller calls it on every change
  /// of the central state.
  void pillsChanged();

  /// True once the bus thread has subscribed and listed the players (tests).
  bool ready() const;

 private:
  struct Watch;
  bool pillOn() const;
  void apply(const PlayerInfo& info);
  void clearState();
  void syncTaskName();
  void call(const char* method);
  void record(MprisCallStatus status);
  void fetch();

  AppState& state_;
  Bus& bus_;
  std::optional<PlayerInfo> player_;  ///< the current player's last news
  bool pillWasOn_ = false;
  std::set<std::string> lastIntegrations_;  ///< the switched-on set last seen
  std::shared_ptr<bool> alive_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace pemma
