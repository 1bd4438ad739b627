#pragma once
// A way for tests and trials to speak to the program without a microphone:
// when PEMMA_TEST_VOICE_COMMANDS names a FIFO, each line written to it
// (up to 4 KiB) is one direct command window: "lumkin.voiceWoke" with
// "direct", then "lumkin.voiceFinished" with the line, posted on the main
// queue, the two in one step. The FIFO is opened again at each end of file. Off unless the
// variable is set.

#include <memory>

namespace pemma {

class Bus;
class MainQueue;

class VoiceCommandSeam {
 public:
  /// Nothing when the variable is unset or empty.
  static std::unique_ptr<VoiceCommandSeam> fromEnvironment(Bus& bus, MainQueue& queue);
  ~VoiceCommandSeam();
  struct State;

 private:
  explicit VoiceCommandSeam(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace pemma
