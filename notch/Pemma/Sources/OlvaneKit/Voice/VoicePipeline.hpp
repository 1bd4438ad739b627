#pragma once
// What the listening engine drives: one audio capture and one wake spotter
// per pipeline. The Linux forms are PulseAudio and pocketsphinx; tests use
// stand-ins. Callbacks are set by the engine; all but `onBuffer` (the
// capture's own thread) arrive on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SpotterWindow.hpp"

namespace pemma {

/// One buffer of 16 kHz mono samples (or the device's own, unconverted).
struct AudioChunk {
  std::vector<float> samples;
  int sampleRate = 16000;
  int channels = 1;
};

struct CaptureError {
  std::string domain;  ///< "VoiceAudio" for the capture's own failures
  int code = 0;
  std::string description;
};

class VoiceCapture {
 public:
  virtual ~VoiceCapture() = default;
  /// Starts capturing; an error when there is no input or the server fails.
  virtual std::optional<CaptureError> start() = 0;
  virtual void stop() = 0;
  /// The last half second of audio; the ring is left empty.
  virtual std::vector<AudioChunk> takePreroll() = 0;
  /// True while a command window is open: every buffer goes on.
  virtual void setBypassVAD(bool bypass) = 0;
  /// The next buffer drops the detector's open segment without an event.
  virtual void requestVADReset() = 0;
  /// Steady-clock seconds of the last buffer and of the last loud one.
  virtual double lastBufferTime() const = 0;
  virtual double lastVoicedTime() const = 0;

  std::function<void()> onVoiceStart;
  std::function<void()> onVoiceEnd;
  std::function<void(const AudioChunk&)> onBuffer;  ///< the capture's thread
  std::function<void(double)> onMicLevel;
  std::function<void()> onConfigChange;
};

class VoiceSpotter {
 public:
  virtual ~VoiceSpotter() = default;
  /// Opens a window fed first with `preroll`; false when refused.
  virtual bool beginWindow(const std::string& locale, std::vector<AudioChunk> preroll, bool commandPhase) = 0;
  virtual WindowStats endWindow() = 0;
  virtual bool active() = 0;
  virtual SpotterWindow::Phase phase() = 0;
  /// Hands one live buffer to the open window (any thread).
  virtual void append(const AudioChunk& chunk) = 0;

  std::vector<std::string> additionalContextualStrings;  ///< command-phase hints
  std::function<void(const std::string&)> onWake;
  std::function<void(const std::string&)> onCommandUpdate;
  std::function<void()> onCommandEnd;
  std::function<void(bool unexpected)> onWakeWindowEnded;
};

}  // namespace pemma
