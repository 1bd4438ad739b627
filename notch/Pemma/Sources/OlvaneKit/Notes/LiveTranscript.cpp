/*
 * Collects one channel's samples, cuts them into chunks at quiet moments and files the recognised
 * text in the note. A chunk's start comes from the running sample count, so line times follow the
 * audio received and not a clock.
 */
#include "LiveTranscript.hpp"

#include <algorithm>
#include <cmath>

namespace pemma::NoteLive {

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += double(s) * double(s);
  return float(std::sqrt(sum / double(samples.size())));
}

void LiveBuffer::append(std::span<const float> samples) {
  pending.insert(pending.end(), samples.begin(), samples.end());
  total += std::int64_t(samples.size());
}

std::optional<Chunk> LiveBuffer::cut(double shortest) {
  const double seconds = double(pending.size()) / SAMPLE_RATE;
  if (seconds < shortest) return std::nullopt;
  // Under 18 s the last half second must be quiet; from 18 s on the cut happens even in mid-word.
  if (seconds < LONGEST_CHUNK) {
    const std::size_t n = std::min(TAIL, pending.size());
    if (rms(std::span(pending).last(n)) >= PAUSE_LEVEL) return std::nullopt;
  }
  Chunk chunk{pendingStart, std::vector<float>(pending.begin(), pending.end())};
  pendingStart = double(total) / SAMPLE_RATE;
  pending.clear();
  return chunk;
}

bool appendLiveLine(Note& recording, std::string_view speaker, const Chunk& chunk, const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  NoteLine line;
  line.speaker = std::string(speaker);
  line.start = chunk.start;
  line.end = chunk.end();
  line.text = text;
  recording.lines.push_back(std::move(line));
  // A chunk of the other channel may be recognised late; the stable sort puts its line in place
  // and keeps equal starts in arrival order.
  std::stable_sort(recording.lines.begin(), recording.lines.end(),
                   [](const NoteLine& a, const NoteLine& b) { return a.start < b.start; });
  return true;
}

}  // namespace pemma::NoteLive
