#pragma once
// Audio in any device format made into 16 kHz mono float samples, the form
// the recogniser and the recordings take: channels are mixed down first,
// then libsamplerate converts the rate. One resampler per stream, used by
// one thread at a time (it keeps the stream's state between blocks).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pemma {

class Resampler16k {
 public:
  /// A resampler for interleaved float blocks at `sampleRate` with
  /// `channels` channels; nothing for a rate that is not above 0 or no channel.
  static std::optional<Resampler16k> from(double sampleRate, int channels);
  ~Resampler16k();
  Resampler16k(Resampler16k&&) noexcept;
  Resampler16k& operator=(Resampler16k&&) noexcept;

  /// 16000 ÷ the device rate.
  double ratio() const { return ratio_; }
  /// Room made for the output of a block of `frames`: frames × ratio,
  /// truncated, plus 64.
  std::uint32_t capacity(std::size_t frames) const;
  /// One interleaved block as 16 kHz mono samples (possibly empty).
  std::vector<float> convert(std::span<const float> interleaved);

 private:
  Resampler16k() = default;
  struct State;
  std::unique_ptr<State> state_;
  double ratio_ = 1;
  int channels_ = 1;
  std::vector<float> mono_;
};

}  // namespace pemma
