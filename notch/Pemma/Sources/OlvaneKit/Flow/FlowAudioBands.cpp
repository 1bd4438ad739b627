/*
 * Windows the end of an audio buffer into the plan's input array, transforms it with FFTW, sums
 * the power of the bins in each band and publishes decibel-based levels. Both consume overloads
 * end in analyse and differ in how they scale samples. The plan's arrays, power_, ranges_ and
 * rate_ are used without a lock, so one object's consume calls must not overlap; levels and reset
 * touch just levels_, under lock_, and can run on other threads. If no plan could be made, consume
 * does nothing and the levels stay at zero.
 */
#include "FlowAudioBands.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pemma {

namespace FlowBands {

// Neighbouring edges differ by a constant ratio: nine bands from 90 to 7000 give about 1.622, so
// the edges start 90, 146, 237.
std::vector<double> edges(int count, double low, double high) {
  std::vector<double> out;
  for (int i = 0; i <= count; ++i) out.push_back(low * std::pow(high / low, static_cast<double>(i) / count));
  return out;
}

// Ranges do not overlap, since each band starts no earlier than the previous one's end while bins
// remain. At 48 kHz and 1024 points a bin is 46.875 Hz wide: band 0 (90 to 146 Hz) gets [1, 4),
// and band 1 (to 237 Hz) would start at bin 3 but is pushed to [4, 6).
std::vector<std::pair<int, int>> binRanges(int fftSize, double sampleRate, int count) {
  std::vector<std::pair<int, int>> out;
  if (count <= 0) return out;
  const std::vector<double> e = edges(count, 90, 7000);
  const double width = sampleRate / fftSize;
  const int cap = fftSize / 2;
  // Starting at 1 keeps the DC bin out of the lowest band.
  int limit = 1;
  for (int i = 0; i < count; ++i) {
    // Below about 8.7 kHz the top bands would start past the last bin: they
    // keep the last bin instead, so every range stays inside the spectrum.
    const int first = std::min(std::max(limit, static_cast<int>(std::floor(e[i] / width))), cap - 1);
    // A band narrower than a bin still gets one. As first is at most cap - 1, first + 1 stays
    // within cap.
    const int end = std::min(std::max(first + 1, static_cast<int>(std::ceil(e[i + 1] / width))), cap);
    out.emplace_back(first, end);
    limit = end;
  }
  return out;
}

}  // namespace FlowBands

struct FlowAudioBands::Plan {
  float* frame = nullptr;
  fftwf_complex* spectrum = nullptr;
  fftwf_plan plan = nullptr;
};

namespace {
/// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& plannerLock() {
  static std::mutex m;
  return m;
}
}  // namespace

FlowAudioBands::FlowAudioBands() {
  // Dividing by SIZE rather than SIZE - 1 makes the window periodic: 0 at n = 0, 1 at n = 512.
  for (int n = 0; n < SIZE; ++n)
    window_[static_cast<std::size_t>(n)] = static_cast<float>(0.5 * (1 - std::cos(2 * std::numbers::pi * n / SIZE)));
  std::lock_guard guard(plannerLock());
  auto* p = new Plan;
  p->frame = fftwf_alloc_real(SIZE);
  p->spectrum = fftwf_alloc_complex(SIZE / 2 + 1);
  if (p->frame && p->spectrum) p->plan = fftwf_plan_dft_r2c_1d(SIZE, p->frame, p->spectrum, FFTW_ESTIMATE);
  // Reached after a failed allocation as well as a failed plan. Leaving plan_ null is what makes
  // consume and the destructor return early.
  if (!p->plan) {
    fftwf_free(p->frame);
    fftwf_free(p->spectrum);
    delete p;
    return;
  }
  plan_ = p;
}

FlowAudioBands::~FlowAudioBands() {
  if (!plan_) return;
  // Destroying a plan needs the planner's lock too; in FFTW only execution may run in parallel.
  std::lock_guard guard(plannerLock());
  fftwf_destroy_plan(plan_->plan);
  fftwf_free(plan_->frame);
  fftwf_free(plan_->spectrum);
  delete plan_;
}

void FlowAudioBands::consume(const float* samples, std::size_t frames, double sampleRate) {
  if (!plan_ || samples == nullptr || frames < SIZE) return;
  const float* last = samples + (frames - SIZE);
  for (int n = 0; n < SIZE; ++n) plan_->frame[n] = last[n] * window_[static_cast<std::size_t>(n)];
  analyse(sampleRate);
}

// Dividing by 32768 maps 16-bit samples to -1 up to just under 1, the scale of the float overload,
// so both give the same levels.
void FlowAudioBands::consume(const short* samples, std::size_t frames, double sampleRate) {
  if (!plan_ || samples == nullptr || frames < SIZE) return;
  const short* last = samples + (frames - SIZE);
  for (int n = 0; n < SIZE; ++n)
    plan_->frame[n] = static_cast<float>(last[n]) / 32768.0f * window_[static_cast<std::size_t>(n)];
  analyse(sampleRate);
}

// Expects plan_ to be set and its frame already filled with windowed samples.
void FlowAudioBands::analyse(double sampleRate) {
  // Band ranges depend only on the rate, so they are rebuilt just when it changes; rate_ starts at
  // 0, so the first real rate builds them.
  if (sampleRate != rate_) {
    rate_ = sampleRate;
    ranges_ = FlowBands::binRanges(SIZE, sampleRate, BANDS);
  }
  fftwf_execute(plan_->plan);
  // The levels are scaled for a packed real transform that gives twice the
  // mathematical one, with the Nyquist term beside DC in bin 0: the power is
  // four times |X|².
  const fftwf_complex* x = plan_->spectrum;
  power_[0] = 4 * (x[0][0] * x[0][0] + x[SIZE / 2][0] * x[SIZE / 2][0]);
  for (int k = 1; k < SIZE / 2; ++k) power_[static_cast<std::size_t>(k)] = 4 * (x[k][0] * x[k][0] + x[k][1] * x[k][1]);
  Levels next{};
  for (int i = 0; i < BANDS; ++i) {
    const auto [first, end] = ranges_[static_cast<std::size_t>(i)];
    double sum = 0;
    for (int k = first; k < end && k < SIZE / 2; ++k) sum += power_[static_cast<std::size_t>(k)];
    // The floor keeps the logarithm finite: silence becomes -120 dB, which clamps to level 0.
    const double p = std::max(1e-12, sum / 1048576.0);
    // Maps a 48 dB span to 0..1, with 2.2 dB more lift per band. Band 0 runs from -78 dB to -30
    // dB, band 8 from -95.6 dB to -47.6 dB.
    const double level = (2.2 * i + 10 * std::log10(p) + 78) / 48;
    next[static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(level, 0.0, 1.0));
  }
  // The lock covers the copy alone, so readers do not wait for the transform.
  std::lock_guard guard(lock_);
  levels_ = next;
}

void FlowAudioBands::reset() {
  std::lock_guard guard(lock_);
  levels_.fill(0);
}

FlowAudioBands::Levels FlowAudioBands::levels() const {
  std::lock_guard guard(lock_);
  return levels_;
}

}  // namespace pemma
