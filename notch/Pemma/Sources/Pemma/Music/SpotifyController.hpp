#pragma once
// Pemma's link to the Spotify desktop client, which owns
// "org.mpris.MediaPlayer2.spotify" on the session bus. It mirrors the
// client's item, playing state, position (an anchor and the moment it was
// taken: nothing polls), shuffle, repeat and volume, names the Spotify pill
// after the item, and sends the client its commands. It works while the
// pill "integration_spotify" is switched on; commands need only a running
// client.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <OlvaneKit/Music/ArtworkCache.hpp>
#include <OlvaneKit/Music/MprisProps.hpp>
#include <OlvaneKit/Music/SpotifyPlayback.hpp>

#include "SpotifyArtwork.hpp"

namespace pemma {

class AppState;
class Bus;
class Defaults;
class MainQueue;
class MprisLink;
struct MprisReply;

inline constexpr std::string_view SPOTIFY_PILL_ID = "integration_spotify";
inline constexpr const char* SPOTIFY_BUS_NAME = "org.mpris.MediaPlayer2.spotify";
/// Remembers whether the last call the client answered was allowed.
inline constexpr std::string_view SPOTIFY_GRANTED_KEY = "olvane.spotifyAutomationGranted";

class SpotifyController {
 public:
  /// Follows the client on the session bus when `watchBus`; becomes `shared()`.
  /// Covers are looked up by `covers` (none: the program's, over the network).
  SpotifyController(AppState& state, Defaults& defaults, Bus& bus, MainQueue& queue, bool watchBus = true,
                    CoverFetcher::Fetch covers = {});
  ~SpotifyController();
  SpotifyController(const SpotifyController&) = delete;
  SpotifyController& operator=(const SpotifyController&) = delete;

  static SpotifyController* shared();

  // Published, main thread.
  std::optional<SpotifyTrack> track;
  bool isPlaying() const { return anchor_.playing; }
  double positionAnchor() const { return anchor_.anchor; }
  bool shuffling = false;
  bool repeating = false;
  int volume = 50;  ///< 0…100
  bool automationDenied = false;
  /// The cover of `track`, or none.
  SpotifyCover artwork;

  /// The position at clock time `now` (the main queue's clock).
  double position(double now) const;
  double positionNow() const;
  /// The clock positions are read on (the main queue's).
  double clock() const;

  /// The client owns its bus name.
  bool isRunning() const;
  /// The client's desktop entry is installed.
  bool isInstalled() const;
  /// Brings the client forward (Raise), or starts it from its desktop entry.
  void openSpotify();
  /// A full read of the client's state, when the pill is on and it runs.
  void refresh();
  void playPause();
  void play();
  void pause();
  void nextTrack();
  void previousTrack();
  void seek(double seconds);
  void setShuffling(bool on);
  void setRepeating(bool on);
  /// Clamped to 0…100, shown at once, sent coalesced: the first level at
  /// once, then the newest one per answer plus 0.12 s.
  void setVolume(int level);

  /// What the client's news say (main thread); the bus side calls it, tests too.
  void handleNotification(std::optional<std::string> state, std::optional<std::string> trackId,
                          std::optional<std::string> name, std::optional<std::string> artist,
                          std::optional<std::string> album, std::optional<double> durationMs,
                          std::optional<double> position);
  /// Applies a full query's answer (main thread).
  void applyQuery(MprisCallStatus status, const std::vector<ScriptValue>& values);
  /// Re-reads whether the pill is on (every change of the central state).
  void pillsChanged();

  /// True once the bus side has looked for the client (tests).
  bool ready() const;

  /// Shows the cached cover of `t`, or starts looking for one unless a
  /// lookup for its id runs already; returns at once.
  void loadArtwork(const SpotifyTrack& t);
  /// Keeps `cover` for `id`, the oldest beyond twelve dropped.
  void cacheArtwork(SpotifyCover cover, const std::string& id);
  const ArtworkCache<SpotifyCover>& artworkCache() const { return artworkCache_; }
  const std::optional<std::string>& artworkLoadingId() const { return artworkLoadingId_; }

 private:
  bool pillOn() const;
  bool granted() const;
  void record(MprisCallStatus status);
  void setTrack(SpotifyTrack t);
  void setPlaying(bool playing);
  void clearState();
  void syncTaskName();
  void command(const char* method, bool refreshAfter);
  void sendVolume();
  void onPresence(bool owned);
  void onChanged(const MprisProps& change);
  void notifyFrom(const MprisProps& change);

  AppState& state_;
  Defaults& defaults_;
  Bus& bus_;
  MainQueue& queue_;
  PlaybackAnchor anchor_;
  std::optional<bool> wasOn_;
  MprisProps seen_;        ///< everything the client's news said so far
  std::string trackPath_;  ///< the client's own id of the item, for seeks
  std::optional<int> pendingVolume_;
  bool volumeSending_ = false;
  bool runningOverride_ = false;  ///< no bus watched: tests say whether it runs
  ArtworkCache<SpotifyCover> artworkCache_;
  std::optional<std::string> artworkLoadingId_;
  std::shared_ptr<bool> alive_;
  std::unique_ptr<CoverFetcher> covers_;
  std::unique_ptr<MprisLink> link_;

 public:
  /// Without a bus (tests): whether the client counts as running.
  void setRunningForTests(bool running) { runningOverride_ = running; }
};

}  // namespace pemma
