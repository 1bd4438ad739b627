/*
 * Renders a table of pitched notes into 16-bit samples and saves them as WAV files through
 * libsndfile. `writeBuiltInSounds` walks the engine's own name list, has `synthesizeSound` render
 * each name at its default rate, and writes the result. The two lists meet by name alone: an
 * engine name with no row here renders to no samples, and its file is still written, without
 * sound.
 */
#include "SoundSynth.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <system_error>

#include "SoundEngine.hpp"

namespace pemma {

namespace {

struct Note {
  double hz;       ///< start pitch
  double toHz;     ///< end pitch (a glide when it differs)
  double seconds;  ///< length
  double gain;     ///< 0 to 1
};

// A recipe's notes sound one after another without a gap, so the length of the sound is the sum of
// theirs.
struct Recipe {
  std::string_view name;
  std::vector<Note> notes;
};

// One row per name of the engine's table, in the same order.
const std::vector<Recipe>& recipes() {
  static const std::vector<Recipe> table{
      {"peek", {{660, 880, 0.09, 0.7}}},
      {"open", {{523, 523, 0.07, 0.7}, {784, 784, 0.11, 0.7}}},
      {"close", {{784, 784, 0.07, 0.7}, {523, 523, 0.11, 0.7}}},
      {"hover", {{1200, 1300, 0.05, 0.4}}},
      {"blip", {{990, 990, 0.06, 0.6}}},
      {"slap", {{220, 110, 0.08, 0.9}}},
      {"annoyed", {{330, 277, 0.12, 0.7}, {277, 247, 0.14, 0.7}}},
      {"dizzy", {{600, 900, 0.12, 0.6}, {900, 500, 0.18, 0.6}}},
      {"greet", {{523, 523, 0.08, 0.6}, {659, 659, 0.08, 0.6}, {784, 784, 0.14, 0.6}}},
      {"work", {{440, 440, 0.06, 0.5}, {494, 494, 0.08, 0.5}}},
      {"finish", {{659, 659, 0.08, 0.7}, {880, 880, 0.08, 0.7}, {1047, 1047, 0.18, 0.7}}},
      {"error", {{311, 311, 0.12, 0.8}, {233, 233, 0.2, 0.8}}},
      {"approval", {{880, 880, 0.09, 0.8}, {660, 660, 0.09, 0.8}, {880, 880, 0.14, 0.8}}},
      {"question", {{587, 587, 0.09, 0.7}, {740, 880, 0.16, 0.7}}},
      {"approve", {{698, 698, 0.07, 0.7}, {1047, 1047, 0.12, 0.7}}},
      {"gulp", {{300, 180, 0.1, 0.8}, {180, 420, 0.08, 0.6}}},
      {"tick", {{1760, 1760, 0.03, 0.5}}},
      {"send", {{500, 1200, 0.14, 0.6}}},
      {"love", {{784, 784, 0.1, 0.6}, {988, 988, 0.1, 0.6}, {1175, 1175, 0.16, 0.6}}},
      {"pop", {{400, 900, 0.05, 0.8}}},
      {"proud", {{523, 523, 0.08, 0.6}, {784, 784, 0.08, 0.6}, {1047, 1047, 0.2, 0.6}}},
      {"wink", {{880, 1320, 0.06, 0.6}, {1320, 1320, 0.06, 0.5}}},
      {"yawn", {{440, 300, 0.35, 0.5}}},
      {"attach", {{700, 700, 0.05, 0.6}, {1050, 1050, 0.08, 0.6}}},
      {"think", {{392, 392, 0.1, 0.5}, {440, 440, 0.1, 0.5}, {392, 392, 0.12, 0.5}}},
      {"search", {{800, 1000, 0.08, 0.5}, {1000, 800, 0.08, 0.5}}},
      {"rate", {{660, 660, 0.06, 0.6}, {990, 990, 0.1, 0.6}}},
      {"sleep", {{392, 330, 0.2, 0.5}, {330, 262, 0.3, 0.4}}},
      {"greeting", {{523, 523, 0.12, 0.6}, {659, 659, 0.12, 0.6}, {784, 784, 0.12, 0.6}, {1047, 1047, 0.3, 0.6}}},
  };
  return table;
}

}  // namespace

std::vector<std::int16_t> synthesizeSound(std::string_view name, int rate) {
  const auto& table = recipes();
  auto it = std::find_if(table.begin(), table.end(), [&](const Recipe& r) { return r.name == name; });
  std::vector<std::int16_t> out;
  if (it == table.end() || rate <= 0) return out;
  // The phase runs on from sample to sample and across notes. Adding a small step each time lets
  // the pitch glide without jumps in the wave.
  double phase = 0;
  for (const Note& note : it->notes) {
    const int n = int(note.seconds * rate);
    // At 44100 this is 220 samples. The floor of 1 keeps the division by `attack` below valid for
    // rates under 200.
    const int attack = std::max(1, rate / 200);  // 5 ms
    for (int i = 0; i < n; ++i) {
      const double t = double(i) / n;
      const double hz = note.hz + (note.toHz - note.hz) * t;
      phase += 2 * std::numbers::pi * hz / rate;
      // Each note starts at zero, rises over the attack and has decayed to about 5% (e^-3) at its
      // end, which softens the joins between notes.
      const double env = std::min(1.0, double(i) / attack) * std::exp(-3.0 * t);
      // The octave adds at most 0.25 to the sine's 1, so dividing by 1.25 keeps the value within
      // ±1. With gains up to 1 the sample stays within ±30000, inside the 16-bit range.
      const double v = (std::sin(phase) + 0.25 * std::sin(2 * phase)) / 1.25;
      out.push_back(std::int16_t(std::lround(v * env * note.gain * 30000)));
    }
  }
  return out;
}

bool writeBuiltInSounds(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error is not checked here: a folder that could not be made shows up when `sf_open` fails.
  std::filesystem::create_directories(folder, ec);
  for (std::string_view name : SoundEngine::soundNames) {
    const auto samples = synthesizeSound(name);
    SF_INFO info{};
    // Must equal the default rate of `synthesizeSound`, or the sounds play at the wrong pitch and
    // speed.
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const auto file = folder / (std::string(name) + ".wav");
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    if (sf == nullptr) return false;
    const sf_count_t wrote = sf_write_short(sf, samples.data(), sf_count_t(samples.size()));
    sf_close(sf);
    // Checked after the close, so the handle is released on a short write too. Files already
    // written stay in the folder.
    if (wrote != sf_count_t(samples.size())) return false;
  }
  return true;
}

}  // namespace pemma
