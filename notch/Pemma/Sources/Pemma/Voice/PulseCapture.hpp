#pragma once
// The microphone for the listening engine: one PulseAudio record stream of
// 16 kHz mono floats from the default source (the server resamples), read
// on the capture's own loop thread in 1024-frame buffers. A missing server
// or a default source that is only a monitor counts as no input device; a
// new default source, a moved or killed stream report a configuration
// change. Audio never leaves memory.

#include <memory>
#include <mutex>
#include <string>

#include <OlvaneKit/Voice/CaptureTap.hpp>
#include <OlvaneKit/Voice/VoicePipeline.hpp>

namespace pemma {

class MainQueue;

class PulseCapture final : public VoiceCapture {
 public:
  PulseCapture(MainQueue& queue, std::function<void(const std::string&)> log);
  ~PulseCapture() override;

  std::optional<CaptureError> start() override;
  void stop() override;
  std::vector<AudioChunk> takePreroll() override { return tap_.takePreroll(); }
  void setBypassVAD(bool bypass) override { tap_.bypassVAD = bypass; }
  void requestVADReset() override { tap_.pendingVADReset = true; }
  double lastBufferTime() const override { return tap_.lastBufferTime; }
  double lastVoicedTime() const override { return tap_.lastVoicedTime; }

  struct Pulse;  ///< the server objects (loop thread)

 private:
  friend struct Pulse;
  void deliver(const AudioChunk& chunk);  ///< loop thread
  void post(std::function<void(PulseCapture&)> fn);

  MainQueue& queue_;
  std::function<void(const std::string&)> log_;
  CaptureTap tap_;
  std::unique_ptr<Pulse> pulse_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
