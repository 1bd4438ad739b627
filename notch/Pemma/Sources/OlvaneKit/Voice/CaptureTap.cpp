/*
 * Turns each microphone buffer into a Result that says whether to forward it and what to announce.
 * A buffer first retunes the detector if its length changed, then applies a pending reset, then
 * enters the pre-roll ring, and only then is its power judged. That order means the ring already
 * holds the buffer that starts a segment. The ring has its own lock because other threads may
 * empty it, while the detector has none.
 */
#include "CaptureTap.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace pemma {

double meanSquarePower(const AudioChunk& chunk) {
  if (chunk.samples.empty() || chunk.channels <= 0) return 0;
  double sum = 0;
  for (float s : chunk.samples) sum += static_cast<double>(s) * s;
  return sum / static_cast<double>(chunk.samples.size());
}

CaptureTap::Result CaptureTap::process(const AudioChunk& chunk, double now) {
  Result out;
  lastBufferTime = now;
  const std::size_t frames = chunk.channels > 0 ? chunk.samples.size() / static_cast<std::size_t>(chunk.channels) : 0;
  if (frames > 0 && chunk.sampleRate > 0) {
    const double moved = std::abs(static_cast<double>(frames) - static_cast<double>(tunedFrameLength));
    // Lengths within 5% of the tuned one are ignored, so small jitter does not retune or log on
    // every buffer.
    if (tunedFrameLength == 0 || moved > 0.05 * static_cast<double>(tunedFrameLength)) {
      tunedFrameLength = frames;
      const double perSecond = static_cast<double>(chunk.sampleRate) / static_cast<double>(frames);
      vad.setFrameRate(perSecond);
      {
        std::lock_guard lock(prerollLock_);
        // Half a second of buffers, at least 2: 1024 frames at 48000 Hz are 46.875 buffers a
        // second, so 24.
        prerollCapacity_ = std::max<std::size_t>(2, static_cast<std::size_t>(std::ceil(0.5 * perSecond)));
      }
      out.log = fmt::format("[Voice] tap buffers: {} frames ({}/s)", frames, std::lround(perSecond));
    }
  }
  if (pendingVADReset.exchange(false)) {
    vad.abandonSegment();
    smoothedLevel = 0;
    levelFrameCount = 0;
  }
  {
    std::lock_guard lock(prerollLock_);
    while (!preroll_.empty() && preroll_.size() >= prerollCapacity_) preroll_.erase(preroll_.begin());
    preroll_.push_back(chunk);
  }
  const double power = meanSquarePower(chunk);
  // The detector is not fed here, so its noise estimate stays where it was.
  if (bypassVAD) {
    out.forward = true;
    if (power > 5 * vad.noisePower) lastVoicedTime = now;
    smoothedLevel = 0.4 * power + 0.6 * smoothedLevel;
    if (++levelFrameCount % 2 == 0) out.level = std::min(2000 * smoothedLevel, 1.0);
    return out;
  }
  if (power > 5 * vad.noisePower) lastVoicedTime = now;
  switch (vad.feed(power)) {
    case EnergyVAD::Event::voiceStart:
      out.voiceStart = true;
      break;
    case EnergyVAD::Event::voiceEnd:
      out.voiceEnd = true;
      break;
    case EnergyVAD::Event::none:
      break;
  }
  // Read after feed: the buffer that starts a segment is forwarded, the one that ends it is not.
  out.forward = vad.isActive;
  return out;
}

std::vector<AudioChunk> CaptureTap::takePreroll() {
  std::lock_guard lock(prerollLock_);
  return std::exchange(preroll_, {});
}

std::size_t CaptureTap::prerollCapacity() const {
  std::lock_guard lock(prerollLock_);
  return prerollCapacity_;
}

// Touches the detector without a lock, so process must not be running at the same time.
bool CaptureTap::closeSegment() {
  {
    std::lock_guard lock(prerollLock_);
    preroll_.clear();
  }
  if (!vad.isActive) return false;
  vad.abandonSegment();
  return true;
}

}  // namespace pemma
