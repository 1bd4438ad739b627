#pragma once
// The interface sounds. Until the sound subsystem lands this records the
// latest sounds asked to play, so the island's logic can be checked without
// audio; a long run keeps only the last few.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

class SoundEngine {
 public:
  /// How many of the latest sounds are kept.
  static constexpr std::size_t KEPT = 64;

  static SoundEngine& shared();
  /// Plays the interface sound `name` ("open", "close", "peek", "blip", …).
  void play(std::string_view name) {
    if (plays_.size() >= KEPT) plays_.erase(plays_.begin());
    plays_.emplace_back(name);
  }
  /// The latest sounds, oldest first, at most KEPT.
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
