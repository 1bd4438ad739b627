#pragma once
// Nine level bars of the dictation audio: a Hann-windowed 1024-point FFT of
// each microphone buffer's last 1024 samples, summed into nine geometric
// bands from 90 Hz to 7 kHz, each as a level from 0 to 1. `consume` runs on
// the audio thread without allocating; readers copy the levels under a lock.

#include <array>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace pemma {

namespace FlowBands {
/// `count` + 1 edges from `low` to `high`, geometric.
std::vector<double> edges(int count, double low, double high);
/// One [first, end) range of FFT bins per band, from 90 to 7000 Hz.
std::vector<std::pair<int, int>> binRanges(int fftSize, double sampleRate, int count);
}  // namespace FlowBands

class FlowAudioBands {
 public:
  static constexpr int SIZE = 1024;
  static constexpr int BANDS = 9;
  using Levels = std::array<float, BANDS>;

  FlowAudioBands();
  ~FlowAudioBands();
  FlowAudioBands(const FlowAudioBands&) = delete;
  FlowAudioBands& operator=(const FlowAudioBands&) = delete;

  /// One buffer of mono float samples; fewer than 1024 change nothing.
  void consume(const float* samples, std::size_t frames, double sampleRate);
  /// The same for 16-bit samples (the recogniser's buffers).
  void consume(const short* samples, std::size_t frames, double sampleRate);
  void reset();
  Levels levels() const;

 private:
  void analyse(double sampleRate);

  struct Plan;
  Plan* plan_ = nullptr;
  std::array<float, SIZE> window_{};
  std::array<float, SIZE / 2> power_{};
  std::vector<std::pair<int, int>> ranges_;
  double rate_ = 0;
  mutable std::mutex lock_;
  Levels levels_{};
};

}  // namespace pemma
