/*
 * Carries voice commands to the music players and the pills. Each transport or volume call picks
 * its target anew: the desktop player while it reports running, otherwise the Spotify controller
 * if there is one. Launches go through the replaceable functions of PlayerLaunch, then wait on the
 * main queue and read the running state again before asking for play. configureLive ties these
 * controls to the shared controllers and installs the language switch.
 */
#include "LiveVoiceControls.hpp"

#include <OlvaneKit/Voice/VoiceBrain.hpp>

#include <gio/gio.h>

#include <cstdlib>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <platform/process.hpp>
#include <platform/text.hpp>
#include <platform/url.hpp>

#include "MusicController.hpp"
#include "../Screens/OpenTargets.hpp"
#include "SpotifyController.hpp"

namespace pemma {

namespace {

constexpr double LAUNCH_WAIT = 1.5;
constexpr int VOLUME_STEP = 25;

}  // namespace

std::string musicSearchURL(std::string_view query) {
  return "https://music.apple.com/search?term=" + platform::url::percent_encode(query);
}

// The outer loop runs over the ids, so the order of ids beats the order of folders:
// "spotify.desktop" in the last folder wins over "com.spotify.Client.desktop" in the first. For
// one id the user's own folder is looked at before the system ones.
std::optional<std::filesystem::path> desktopEntry(const std::vector<std::string>& ids) {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders;
  // An empty XDG_DATA_HOME counts as unset, and then HOME/.local/share is used.
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) folders.emplace_back(home);
  else if (const char* h = std::getenv("HOME")) folders.push_back(fs::path(h) / ".local/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // Empty pieces are skipped, so "/a::/b" gives "/a" and "/b". An empty folder would otherwise
    // turn into the relative path "applications/<id>" and look in the working directory.
    if (auto one = rest.substr(0, colon); !one.empty()) folders.emplace_back(std::string(one));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  for (const std::string& id : ids)
    for (const fs::path& folder : folders) {
      // With the error code, a folder that cannot be read counts as a miss instead of throwing.
      std::error_code ec;
      if (fs::is_regular_file(folder / "applications" / id, ec)) return folder / "applications" / id;
    }
  return std::nullopt;
}

PlayerLaunch PlayerLaunch::system() {
  return {
      .launchEntry =
          [](const std::filesystem::path& entry) {
            return platform::process::spawn_detached({.argv = {"gio", "launch", entry.string()}, .new_session = true})
                .has_value();
          },
      .openURL = [](const std::string& url) {
        (void)platform::process::spawn_detached({.argv = {"xdg-open", url}, .new_session = true});
      },
      .defaultPlayer = []() -> std::optional<std::filesystem::path> {
        GAppInfo* app = g_app_info_get_default_for_type("audio/mpeg", FALSE);
        if (app == nullptr) return std::nullopt;
        // The id belongs to `app` and can be null, so the entry is looked up before the reference
        // is released.
        const char* id = g_app_info_get_id(app);
        auto entry = id ? desktopEntry({id}) : std::nullopt;
        g_object_unref(app);
        return entry;
      },
  };
}

LiveMusicControl::LiveMusicControl(MusicController* music, SpotifyController* spotify, MainQueue& queue,
                                   PlayerLaunch services)
    : music_(music), spotify_(spotify), queue_(queue), services_(std::move(services)) {}

bool LiveMusicControl::isMusicRunning() const { return music_ && music_->isMusicRunning(); }

bool LiveMusicControl::isSpotifyRunning() const { return spotify_ && spotify_->isRunning(); }

// When both players run, the desktop one gets the command. Spotify's controller is called without
// asking whether its client runs; the same choice holds for the other transport calls.
void LiveMusicControl::play() {
  if (isMusicRunning()) music_->play();
  else if (spotify_) spotify_->play();
}

void LiveMusicControl::pause() {
  if (isMusicRunning()) music_->pause();
  else if (spotify_) spotify_->pause();
}

void LiveMusicControl::nextTrack() {
  if (isMusicRunning()) music_->nextTrack();
  else if (spotify_) spotify_->nextTrack();
}

void LiveMusicControl::previousTrack() {
  if (isMusicRunning()) music_->previousTrack();
  else if (spotify_) spotify_->previousTrack();
}

void LiveMusicControl::volumeStep(int delta) {
  if (isMusicRunning()) music_->adjustVolume(delta);
  else if (spotify_) spotify_->setVolume(spotify_->volume + delta);
}

void LiveMusicControl::volumeUp() { volumeStep(VOLUME_STEP); }

void LiveMusicControl::volumeDown() { volumeStep(-VOLUME_STEP); }

void LiveMusicControl::setVolume(int level) {
  if (isMusicRunning()) music_->setVolume(level);
  else if (spotify_) spotify_->setVolume(level);
}

void LiveMusicControl::playSearch(const std::string& query, std::function<void(bool)> done) {
  // Without a running desktop player `done(false)` runs at once, inside this call, and nothing is
  // launched.
  if (!isMusicRunning()) return done(false);
  music_->playSearch(query, std::move(done));
}

void LiveMusicControl::playPlaylist(const std::string& name, std::function<void(bool)> done) {
  if (!isMusicRunning()) return done(false);
  music_->playPlaylist(name, std::move(done));
}

void LiveMusicControl::launchAndPlay(std::function<void()> done) {
  if (isMusicRunning()) {
    music_->play();
    return done();
  }
  // The launch result is not looked at: the wait below starts even when there was no default
  // player, and `done` runs in either case.
  if (auto entry = services_.defaultPlayer ? services_.defaultPlayer() : std::nullopt) services_.launchEntry(*entry);
  // The callback holds a plain `this`, so the control has to outlive the wait. The running state
  // is read again because the player may not have come up in time; play is then left out.
  queue_.after(LAUNCH_WAIT, [this, done = std::move(done)] {
    if (isMusicRunning()) music_->play();
    done();
  });
}

void LiveMusicControl::launchSpotify(std::function<void()> done) {
  if (isSpotifyRunning()) {
    spotify_->play();
    return done();
  }
  if (auto entry = desktopEntry(SPOTIFY_DESKTOP_ENTRIES)) services_.launchEntry(*entry);
  // Same wait as in launchAndPlay, but only Spotify is asked to play, even if the desktop player
  // runs too.
  queue_.after(LAUNCH_WAIT, [this, done = std::move(done)] {
    if (isSpotifyRunning()) spotify_->play();
    done();
  });
}

void LiveMusicControl::openSearch(const std::string& query) {
  const std::string url(platform::text::trim(musicSearchURL(query)));
  // An address that safeWebURL refuses is dropped without any notice to the caller.
  if (!safeWebURL(url)) return;
  services_.openURL(url);
}

std::set<std::string> LivePillControl::activeIds() const { return state_.activeIntegrations(); }

int LivePillControl::activeCount() const { return int(state_.activeIntegrations().size()); }

void LivePillControl::toggleIntegration(const std::string& id) { state_.toggleIntegration(id); }

void LivePillControl::setMainPill(const std::string& id) { state_.setMainPill(id); }

// `state`, `defaults` and `queue` are kept by reference in what is installed here, so they must
// outlive `controls`.
void configureLive(VoiceControls& controls, AppState& state, Defaults& defaults, MainQueue& queue,
                   std::function<void()> resetSession) {
  controls.music = std::make_shared<LiveMusicControl>(MusicController::shared(), SpotifyController::shared(), queue);
  controls.pills = std::make_shared<LivePillControl>(state);
  // The program's own: the on-device session goes, the next turn's speaks the new language.
  if (!resetSession) resetSession = [] { VoiceBrain::shared().sessionBox = nullptr; };
  // The language is stored before the reset, so whatever the reset starts already finds the new
  // value.
  controls.onLanguageSwitch = [&defaults, resetSession = std::move(resetSession)](const std::string& language) {
    defaults.setString("voiceLanguage", language);
    resetSession();
  };
}

}  // namespace pemma
