#pragma once
// What the microphone capture does with each buffer, apart from the sound
// server: the time stamps, the half-second pre-roll ring, the energy
// detector (retuned to the real buffer rate) in detector mode, and the
// smoothed level in bypass mode. `process` runs on the capture's thread;
// the flags, time stamps and `takePreroll` may be used from any thread.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EnergyVAD.hpp"
#include "VoicePipeline.hpp"

namespace pemma {

/// The mean of the squared samples over all channels (0 for no samples).
double meanSquarePower(const AudioChunk& chunk);

class CaptureTap {
 public:
  /// What one buffer led to; the owner posts the callbacks.
  struct Result {
    bool voiceStart = false;
    bool voiceEnd = false;
    bool forward = false;          ///< hand the buffer to the recogniser
    std::optional<double> level;   ///< a level to publish (bypass mode, every second buffer)
    std::optional<std::string> log;
  };

  Result process(const AudioChunk& chunk, double now);

  /// The ring's buffers, oldest first; the ring is left empty.
  std::vector<AudioChunk> takePreroll();
  std::size_t prerollCapacity() const;

  /// At stop: closes an open segment; true when that needs a voice end.
  bool closeSegment();

  std::atomic<bool> bypassVAD{false};
  std::atomic<bool> pendingVADReset{false};
  std::atomic<double> lastBufferTime{-1e300};
  std::atomic<double> lastVoicedTime{-1e300};

  // Capture thread only.
  EnergyVAD vad;
  double smoothedLevel = 0;
  int levelFrameCount = 0;
  std::size_t tunedFrameLength = 0;

 private:
  mutable std::mutex prerollLock_;
  std::vector<AudioChunk> preroll_;
  std::size_t prerollCapacity_ = 22;
};

}  // namespace pemma
