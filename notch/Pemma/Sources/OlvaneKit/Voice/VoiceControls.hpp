#pragma once
// What the voice actions reach the players and the pills through: two small
// interfaces, their inert stand-ins (nothing runs, nothing happens) and the
// holder the voice action runner keeps them in. The live implementations
// are installed once, when the island is set up.

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace pemma {

class MusicControlling {
 public:
  virtual ~MusicControlling() = default;
  virtual bool isMusicRunning() const = 0;
  virtual bool isSpotifyRunning() const = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void nextTrack() = 0;
  virtual void previousTrack() = 0;
  virtual void volumeUp() = 0;
  virtual void volumeDown() = 0;
  virtual void setVolume(int level) = 0;
  /// `done` hears whether a matching track started (main thread).
  virtual void playSearch(const std::string& query, std::function<void(bool)> done) = 0;
  virtual void playPlaylist(const std::string& name, std::function<void(bool)> done) = 0;
  /// `done` runs once the launch (and its wait) is over.
  virtual void launchAndPlay(std::function<void()> done) = 0;
  virtual void launchSpotify(std::function<void()> done) = 0;
  virtual void openSearch(const std::string& query) = 0;
};

class PillControlling {
 public:
  virtual ~PillControlling() = default;
  virtual std::set<std::string> activeIds() const = 0;
  virtual int activeCount() const = 0;
  virtual void toggleIntegration(const std::string& id) = 0;
  virtual void setMainPill(const std::string& id) = 0;
};

/// Nothing runs; searches answer false; everything else does nothing.
class InertMusicControl final : public MusicControlling {
 public:
  bool isMusicRunning() const override { return false; }
  bool isSpotifyRunning() const override { return false; }
  void play() override {}
  void pause() override {}
  void nextTrack() override {}
  void previousTrack() override {}
  void volumeUp() override {}
  void volumeDown() override {}
  void setVolume(int) override {}
  void playSearch(const std::string&, std::function<void(bool)> done) override { done(false); }
  void playPlaylist(const std::string&, std::function<void(bool)> done) override { done(false); }
  void launchAndPlay(std::function<void()> done) override { done(); }
  void launchSpotify(std::function<void()> done) override { done(); }
  void openSearch(const std::string&) override {}
};

/// No pill on; switching does nothing.
class InertPillControl final : public PillControlling {
 public:
  std::set<std::string> activeIds() const override { return {}; }
  int activeCount() const override { return 0; }
  void toggleIntegration(const std::string&) override {}
  void setMainPill(const std::string&) override {}
};

/// The voice actions' ways out, the inert ones until the live ones are in.
struct VoiceControls {
  std::shared_ptr<MusicControlling> music = std::make_shared<InertMusicControl>();
  std::shared_ptr<PillControlling> pills = std::make_shared<InertPillControl>();
  /// Called with "fr" or "en" when the user takes the offer of the other language.
  std::function<void(const std::string&)> onLanguageSwitch;
  /// The program's holder.
  static VoiceControls& shared();
};

}  // namespace pemma
