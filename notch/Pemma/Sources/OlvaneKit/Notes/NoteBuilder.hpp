#pragma once
// From recognised words to a note's speakers and lines: echo removal in
// three stages (by level, by word runs, by whole lines), the folding of
// short voice fragments into the real speakers, and the small text
// functions the pill, the summary and the correction share.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <OlvaneKit/Notes/NoteModels.hpp>

namespace pemma {

/// Echo measured by sound level: one level value per 20 ms frame.
namespace NoteEcho {

struct Analysis {
  std::int64_t lag = 0;  ///< system frame s is microphone frame s + lag
  float ratio = 0;       ///< microphone level per unit of system level
  float gate = 0;        ///< system level above which the far side speaks
  float micFloor = 0;
  std::vector<float> mic;
  std::vector<float> sys;
};

/// Root mean square of each 20 ms frame (the last may be shorter).
std::vector<float> levels(std::span<const float> samples, double sampleRate);
/// The value at index ⌊p × (count − 1)⌋ of the sorted list; 0 when empty.
float percentile(std::span<const float> values, double p);
std::optional<Analysis> analyze(std::span<const float> mic, std::span<const float> sys);
/// One flag per microphone word: true for echo.
std::vector<bool> echoWords(std::span<const TimedWord> words, const Analysis& analysis);

struct Removal {
  std::vector<TimedWord> words;
  std::int64_t removed = 0;
};
Removal removing(std::span<const TimedWord> words, std::span<const float> micLevels, std::span<const float> sysLevels);

}  // namespace NoteEcho

namespace NoteBuilder {

/// A word and the speaker label it was given.
struct LabelledWord {
  std::string speaker;
  TimedWord word;
};

struct Built {
  std::vector<NoteSpeaker> speakers;
  std::vector<NoteLine> lines;
};

/// The filler words of English and French speech.
const std::set<std::string>& fillers();

/// Lower-cased runs of letters and numbers.
std::vector<std::string> tokens(std::string_view text);

/// Microphone words that repeat a run of system words within `window`.
std::vector<TimedWord> removingEchoWords(std::span<const TimedWord> words, std::span<const TimedWord> others,
                                         double window, std::int64_t minRun);
std::vector<NoteLine> lines(std::span<const LabelledWord> from);
std::vector<LabelledWord> assign(std::span<const TimedWord> words, std::span<const SpeakerTurn> turns,
                                 std::string_view fallback);
std::vector<NoteLine> removingEcho(std::span<const NoteLine> mine, std::span<const NoteLine> others);

using PersonName = std::function<std::string(std::int64_t)>;
Built build(std::span<const TimedWord> mine, std::span<const TimedWord> others, std::span<const SpeakerTurn> turns,
            std::string_view meName, const PersonName& personName);
Built buildRoom(std::span<const TimedWord> words, std::span<const SpeakerTurn> turns, const PersonName& personName);

std::vector<SpeakerTurn> mergingFragments(std::span<const SpeakerTurn> turns);
std::vector<float> normalized(std::span<const float> values);

/// "m:ss", or "h:mm:ss" from an hour on.
std::string clock(double seconds);
/// "Name: words" per line, joined by line feeds.
std::string plainTranscript(const Note& note);

}  // namespace NoteBuilder

}  // namespace pemma
