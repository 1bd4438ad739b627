#pragma once
// The interface sounds. Until the sound subsystem lands this records what was
// asked to play, so the island's logic can be checked without audio.

#include <string>
#include <string_view>
#include <vector>

namespace pemma {

class SoundEngine {
 public:
  static SoundEngine& shared();
  /// Plays the interface sound `name` ("open", "close", "peek", "blip", …).
  void play(std::string_view name) { plays_.emplace_back(name); }
  const std::vector<std::string>& plays() const { return plays_; }
  void clear() { plays_.clear(); }

 private:
  std::vector<std::string> plays_;
};

inline SoundEngine& SoundEngine::shared() {
  static SoundEngine engine;
  return engine;
}

}  // namespace pemma
