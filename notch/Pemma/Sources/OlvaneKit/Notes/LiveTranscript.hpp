#pragma once
// The rough transcript kept while a meeting is recorded: each channel's
// audio since its last cut waits in a live buffer; once a second the loop
// cuts a chunk at a pause (or when it grows long), and the recogniser's
// text of a chunk becomes a line of the recording note.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Notes/NoteModels.hpp>

namespace pemma::NoteLive {

inline constexpr double SAMPLE_RATE = 16000;
inline constexpr double SHORTEST_CHUNK = 4;    ///< seconds of pending audio
inline constexpr double LONGEST_CHUNK = 18;    ///< cut whatever the tail
inline constexpr std::size_t TAIL = 8000;      ///< the last half second
inline constexpr float PAUSE_LEVEL = 0.012f;   ///< a quieter tail is a pause
inline constexpr float SILENCE_LEVEL = 0.004f; ///< a quieter chunk is dropped

float rms(std::span<const float> samples);

/// A cut piece of one channel: where it starts from the recording's origin.
struct Chunk {
  double start = 0;
  std::vector<float> samples;
  double end() const { return start + double(samples.size()) / SAMPLE_RATE; }
};

/// One channel's audio since its last cut. `pendingStart` plus the pending
/// samples is always `total` (all samples since the origin, the aligning
/// silence included).
struct LiveBuffer {
  std::vector<float> pending;
  double pendingStart = 0;
  std::int64_t total = 0;

  void append(std::span<const float> samples);
  /// The pending audio as a chunk when it holds `shortest` seconds or more
  /// (4 s unless said) and ends in a pause, or holds 18 s or more; the buffer
  /// then starts afresh at `total` (keeping its storage).
  std::optional<Chunk> cut(double shortest = SHORTEST_CHUNK);
};

/// Adds the recogniser's `text` for `chunk` as a line of `speaker` ("me" or
/// "others"), keeping the lines in start order; false (nothing added) when
/// the text is blank.
bool appendLiveLine(Note& recording, std::string_view speaker, const Chunk& chunk, const std::string& text);

}  // namespace pemma::NoteLive
