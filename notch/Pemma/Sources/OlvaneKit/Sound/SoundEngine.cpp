/*
 * Decodes each named sound into memory up front and plays it through a replaceable output.
 * `preload` fills the map of sounds, each with its own set of players; `play` picks a player,
 * starts a voice and notes when it should end. That predicted end, measured on the engine's clock,
 * is how `play`, `setVolume` and `fadeOut` tell a busy player from a free one. Until `preload` has
 * run, `play` only records the name.
 */
#include "SoundEngine.hpp"

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include <platform/paths.hpp>

namespace pemma {

namespace fs = std::filesystem;

std::optional<SoundPcm> decodeSoundFile(const fs::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link is refused even when it leads to a
  // regular file.
  if (!fs::is_regular_file(fs::symlink_status(file, ec)) || ec) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec || size > SoundEngine::MAX_CUSTOM_BYTES) return std::nullopt;
  SF_INFO info{};
  SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
  if (sf == nullptr) return std::nullopt;
  SoundPcm pcm;
  pcm.rate = info.samplerate;
  pcm.channels = info.channels;
  // Checked before the buffer is sized, so the header cannot ask for an unbounded one: at 48000 Hz
  // a file must have fewer than 2880000 frames, under a minute.
  bool ok = info.channels > 0 && info.channels <= 8 && info.samplerate > 0 && info.frames > 0 &&
            info.frames < sf_count_t(info.samplerate) * 60;
  if (ok) {
    pcm.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    const sf_count_t got = sf_readf_short(sf, pcm.samples.data(), info.frames);
    ok = got > 0;
    // A short read keeps only the frames that arrived; an error, if negative, counts as zero.
    pcm.samples.resize(std::size_t(std::max<sf_count_t>(got, 0)) * std::size_t(info.channels));
  }
  sf_close(sf);
  if (!ok) return std::nullopt;
  return pcm;
}

SoundEngine& SoundEngine::shared() {
  static SoundEngine engine;
  return engine;
}

fs::path SoundEngine::customFolder() { return platform::paths::application_support("Lumkin/Sounds"); }

fs::path SoundEngine::builtInFolder() {
  std::error_code ec;
  // The link names the running executable, so the folder is found beside it whatever the working
  // directory. Only when the link cannot be read does the relative path apply.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("sounds") : exe.parent_path() / "sounds";
}

double SoundEngine::now() const {
  if (clock) return clock();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SoundEngine::useOutput(std::unique_ptr<SoundOutput> output) {
  output_ = std::move(output);
  // Voice numbers belong to the output that gave them, so the players forget theirs when it is
  // replaced.
  for (auto& [name, sound] : sounds_)
    for (Player& p : sound.players) p = {};
}

// Decoding happens here, never in `play`: each name gets its custom file
// (the first readable extension in order) or its built-in WAV.
void SoundEngine::preload() {
  const fs::path custom = customFolderOverride.empty() ? customFolder() : customFolderOverride;
  const fs::path builtIn = builtInFolderOverride.empty() ? builtInFolder() : builtInFolderOverride;
  std::map<std::string, Sound, std::less<>> sounds;
  std::vector<std::string> customized;
  for (std::string_view name : soundNames) {
    std::optional<SoundPcm> pcm;
    for (std::string_view ext : customExtensions) {
      const fs::path file = custom / (std::string(name) + "." + std::string(ext));
      if (::access(file.c_str(), R_OK) != 0) continue;
      pcm = decodeSoundFile(file);
      break;  // the first readable file is the custom one, whether it decodes or not
    }
    // A custom file that fails to decode falls back to the built-in sound and is not listed as
    // customized.
    if (pcm) customized.emplace_back(name);
    else pcm = decodeSoundFile(builtIn / (std::string(name) + ".wav"));
    if (!pcm) continue;
    sounds.emplace(std::string(name), Sound{std::make_shared<const SoundPcm>(std::move(*pcm)),
                                            std::vector<Player>(PLAYERS)});
  }
  // Voices are stopped before the map is replaced, since their numbers are lost with the old
  // players.
  for (auto& [name, sound] : sounds_)
    for (Player& p : sound.players)
      if (p.voice != 0 && output_) output_->stop(p.voice);
  sounds_ = std::move(sounds);
  customized_ = std::move(customized);
}

void SoundEngine::play(std::string_view name) {
  // The name is recorded before the checks below, so muted and unknown sounds are listed too; the
  // oldest entry makes room.
  if (plays_.size() >= KEPT) plays_.erase(plays_.begin());
  plays_.emplace_back(name);
  if (!enabled || (soundEnabled && !soundEnabled())) return;
  auto it = sounds_.find(name);
  if (it == sounds_.end()) return;
  Sound& sound = it->second;
  const double t = now();
  // Stays the choice when all players are busy: its sound is then cut off and restarted. With ends
  // at 3.0 and 2.0 and the time at 2.5, the second player is taken instead.
  Player* chosen = &sound.players.front();
  for (Player& p : sound.players)
    if (p.endsAt <= t) {
      chosen = &p;
      break;
    }
  if (!output_) return;
  if (chosen->voice != 0 && chosen->endsAt > t) output_->stop(chosen->voice);
  chosen->voice = output_->start(sound.pcm, volume_);
  // A voice of 0 means nothing started, and an end of 0 leaves the player free for the next call.
  chosen->endsAt = chosen->voice != 0 ? t + sound.pcm->seconds() : 0;
}

void SoundEngine::setVolume(float v) {
  // Kept even without an output, because later plays start at this volume.
  volume_ = v;
  if (!output_) return;
  const double t = now();
  for (auto& [name, sound] : sounds_)
    for (Player& p : sound.players)
      if (p.voice != 0 && p.endsAt > t) output_->setVolume(p.voice, v);
}

void SoundEngine::fadeOut(std::string_view name, double seconds) {
  auto it = sounds_.find(name);
  if (it == sounds_.end() || !output_) return;
  const double t = now();
  constexpr int STEPS = 10;
  for (Player& p : it->second.players) {
    if (p.voice == 0 || p.endsAt <= t) continue;
    const std::uint64_t voice = p.voice;
    for (int i = 1; i <= STEPS; ++i) {
      // Over 2 seconds at volume 0.5, step 3 comes at 0.6 s and sets 0.35; step 10 stops the
      // voice.
      const double at = seconds * i / STEPS;
      // Captures the voice and the name, not the player, because `preload` may replace the map
      // before a delayed step runs. The bare `this` means the engine must outlive the steps still
      // queued.
      auto step = [this, voice, i, sname = std::string(name)] {
        auto found = sounds_.find(sname);
        if (found == sounds_.end() || !output_) return;
        for (Player& q : found->second.players) {
          // A player that has since been given another voice is left alone.
          if (q.voice != voice) continue;
          if (i < STEPS) {
            output_->setVolume(voice, volume_ * float(STEPS - i) / STEPS);
          } else {
            output_->stop(voice);
            q = {};
          }
        }
      };
      // Without a scheduler the steps run at once, so the sound stops immediately.
      if (after) after(at, std::move(step));
      else step();
    }
  }
}

std::size_t SoundEngine::playerCount(std::string_view name) const {
  auto it = sounds_.find(name);
  return it == sounds_.end() ? 0 : it->second.players.size();
}

std::shared_ptr<const SoundPcm> SoundEngine::sound(std::string_view name) const {
  auto it = sounds_.find(name);
  return it == sounds_.end() ? nullptr : it->second.pcm;
}

void SoundEngine::revealCustomFolder() {
  const fs::path folder = customFolderOverride.empty() ? customFolder() : customFolderOverride;
  std::error_code ec;
  fs::create_directories(folder, ec);  // not made: the file manager is still asked
  if (reveal) reveal(folder);
}

}  // namespace pemma
