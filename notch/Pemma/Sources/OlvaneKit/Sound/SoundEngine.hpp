#pragma once
// The interface sounds: 29 named WAVs shipped in the "sounds" folder beside
// the program, each replaceable by a file of the same name in
// $XDG_DATA_HOME/Lumkin/Sounds. Every sound is decoded before it is needed,
// three players per name, so `play` only picks a player and starts it on
// the sound output (PulseAudio, else ALSA's aplay, else silence). The names
// asked for are kept, the latest few, so the island's logic is checked by
// name. Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

/// A decoded sound: interleaved 16-bit samples.
struct SoundPcm {
  int rate = 44100;
  int channels = 1;
  std::vector<std::int16_t> samples;
  /// Seconds the sound lasts.
  double seconds() const { return rate > 0 && channels > 0 ? double(samples.size()) / channels / rate : 0; }
};

/// Where sounds are heard. `start` must not block on a process or a file;
/// its id names the voice for the other calls. Voices end by themselves.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  /// Starts `pcm` at the linear gain `volume` (0 to 1); 0 when it cannot.
  virtual std::uint64_t start(std::shared_ptr<const SoundPcm> pcm, float volume) = 0;
  virtual void stop(std::uint64_t voice) = 0;
  virtual void setVolume(std::uint64_t voice, float volume) = 0;
  /// The voice still sounds (not yet drained or stopped); outputs that
  /// cannot tell say false.
  virtual bool isPlaying(std::uint64_t /*voice*/) { return false; }
  /// What plays the sounds ("pulseaudio", "aplay", "silence").
  virtual std::string_view name() const = 0;
};

/// The output of this machine: a PulseAudio server that answers, else
/// ALSA's aplay when installed, else silence (logged once through `log`).
std::unique_ptr<SoundOutput> systemSoundOutput(std::function<void(const std::string&)> log);

/// Reads a sound file; none when it is not a regular file of at most
/// `SoundEngine::MAX_CUSTOM_BYTES` or does not decode.
std::optional<SoundPcm> decodeSoundFile(const std::filesystem::path& file);

class SoundEngine {
 public:
  /// How many of the latest sounds are kept.
  static constexpr std::size_t KEPT = 64;
  /// Players per name: a fourth quick play restarts the first.
  static constexpr std::size_t PLAYERS = 3;
  /// A custom sound file larger than this is not read.
  static constexpr std::uintmax_t MAX_CUSTOM_BYTES = 5u << 20;
  static constexpr std::array<std::string_view, 29> soundNames{
      "peek",  "open",  "close", "hover", "blip",  "slap", "annoyed", "dizzy",  "greet",    "work",
      "finish", "error", "approval", "question", "approve", "gulp", "tick", "send", "love", "pop",
      "proud", "wink",  "yawn",  "attach", "think", "search", "rate", "sleep", "greeting"};
  static constexpr std::array<std::string_view, 6> customExtensions{"wav", "aiff", "aif", "caf", "m4a", "mp3"};

  static SoundEngine& shared();
  /// The user's folder of replacement sounds: $XDG_DATA_HOME/Lumkin/Sounds.
  static std::filesystem::path customFolder();
  /// The built-in sounds: the "sounds" folder beside the running program.
  static std::filesystem::path builtInFolder();

  /// `play` does nothing while false.
  bool enabled = true;
  /// The central state's sound switch (none: on).
  std::function<bool()> soundEnabled;
  /// Clock for "is this player still sounding" (seconds; steady by default).
  std::function<double()> clock;

  /// Plays the sound `name`; a name outside the table plays nothing.
  void play(std::string_view name);
  /// The master gain, 0.12 at first; a change reaches every player at once.
  float volume() const { return volume_; }
  void setVolume(float v);
  /// Fades the playing instances of `name` out over `seconds`, then stops
  /// them; `after` runs the fade's steps (none: the steps run at once).
  void fadeOut(std::string_view name, double seconds);
  std::function<void(double seconds, std::function<void()>)> after;
  /// Rebuilds the players from the custom folder and the built-in folder.
  void preload();
  /// Uses `output` for what plays from now on (none: nothing is heard).
  void useOutput(std::unique_ptr<SoundOutput> output);
  SoundOutput* output() const { return output_.get(); }
  /// The names whose sound comes from the custom folder, in table order.
  const std::vector<std::string>& customized() const { return customized_; }
  /// How many players `name` has (0: it plays nothing).
  std::size_t playerCount(std::string_view name) const;
  /// The decoded sound `name` plays (none without players).
  std::shared_ptr<const SoundPcm> sound(std::string_view name) const;
  /// Creates the custom folder and shows it, selected, in the file manager
  /// through `reveal`.
  void revealCustomFolder();
  /// Shows a folder selected in the file manager without blocking the
  /// caller (the program's; none: nothing is shown).
  std::function<void(const std::filesystem::path&)> reveal;

  /// The latest sounds asked for, oldest first, at most KEPT.
  const std::vector<std::string>& plays() const { return plays_; }
  void clear() { plays_.clear(); }

  /// Overrides where preload looks (tests); empty: the defaults.
  std::filesystem::path customFolderOverride;
  std::filesystem::path builtInFolderOverride;

 private:
  struct Player {
    std::uint64_t voice = 0;
    double endsAt = 0;  ///< on `clock`; playing while now is before it
  };
  struct Sound {
    std::shared_ptr<const SoundPcm> pcm;
    std::vector<Player> players;
  };
  double now() const;

  float volume_ = 0.12f;
  std::map<std::string, Sound, std::less<>> sounds_;
  std::vector<std::string> customized_;
  std::unique_ptr<SoundOutput> output_;
  std::vector<std::string> plays_;
};

}  // namespace pemma
