/*
 * Averages the channels of each interleaved block into mono, then runs the result through a
 * libsamplerate converter whose state carries over to the next block. Blocks of one stream must
 * therefore arrive in order. The sample count returned can differ from the block's length times
 * the ratio.
 */
#include "Resampler16k.hpp"

#include <samplerate.h>

namespace pemma {

struct Resampler16k::State {
  SRC_STATE* src = nullptr;
  ~State() {
    if (src) src_delete(src);
  }
};

std::optional<Resampler16k> Resampler16k::from(double sampleRate, int channels) {
  // Written as a negation so that a NaN rate is refused too.
  if (!(sampleRate > 0) || channels < 1) return std::nullopt;
  Resampler16k r;
  int error = 0;
  r.state_ = std::make_unique<State>();
  r.state_->src = src_new(SRC_SINC_FASTEST, 1, &error);
  if (!r.state_->src) return std::nullopt;
  r.ratio_ = 16000.0 / sampleRate;
  r.channels_ = channels;
  return r;
}

// Defaulted here because unique_ptr needs the complete State to delete it.
Resampler16k::~Resampler16k() = default;
Resampler16k::Resampler16k(Resampler16k&&) noexcept = default;
Resampler16k& Resampler16k::operator=(Resampler16k&&) noexcept = default;

std::uint32_t Resampler16k::capacity(std::size_t frames) const {
  return std::uint32_t(double(frames) * ratio_) + 64;
}

std::vector<float> Resampler16k::convert(std::span<const float> interleaved) {
  // The division drops a trailing partial frame: 7 floats in 2 channels make 3 frames.
  const std::size_t frames = interleaved.size() / std::size_t(channels_);
  if (frames == 0) return {};
  mono_.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (int c = 0; c < channels_; ++c) sum += interleaved[f * std::size_t(channels_) + std::size_t(c)];
    mono_[f] = sum / float(channels_);
  }
  std::vector<float> out(capacity(frames));
  SRC_DATA data{};
  data.data_in = mono_.data();
  data.input_frames = long(frames);
  data.data_out = out.data();
  data.output_frames = long(out.size());
  data.src_ratio = ratio_;
  data.end_of_input = 0;
  std::size_t produced = 0;
  // The state keeps what it could not finish; a block is fed until used up.
  while (data.input_frames > 0) {
    if (src_process(state_->src, &data) != 0) return {};
    produced += std::size_t(data.output_frames_gen);
    data.data_in += data.input_frames_used;
    data.input_frames -= data.input_frames_used;
    // No input taken and no output made means no progress, so leaving here prevents an endless
    // loop.
    if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
    if (produced >= out.size()) out.resize(out.size() + 64);
    // Taken afresh because the resize may have moved the buffer.
    data.data_out = out.data() + produced;
    data.output_frames = long(out.size() - produced);
  }
  out.resize(produced);
  return out;
}

}  // namespace pemma
