#pragma once
// The records of a recorded meeting: the note, its speakers, lines and
// to-dos, the two working records transcripts are built from, and the one
// file every note folder holds, "note.json". Plain values: copying a note
// copies all of it.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Shared/Instant.hpp>
#include <OlvaneKit/Shared/Uuid.hpp>

namespace pemma {

/// The instant in UTC, whole seconds (a fraction is dropped, toward the past).
std::string internetDate(Instant at);

enum class NoteStatus { recording, processing, ready, failed };
std::string_view rawValue(NoteStatus status);
std::optional<NoteStatus> noteStatusFrom(std::string_view text);

struct NoteSpeaker {
  std::string id;  ///< "me", or "p" and a number
  std::string name;
  std::int64_t color = 0;
  bool isMe = false;
  bool operator==(const NoteSpeaker&) const = default;
};

struct NoteLine {
  Uuid id = Uuid::random();
  std::string speaker;
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<std::string> raw;  ///< the text as first heard, once corrected
  bool operator==(const NoteLine&) const = default;
};

struct NoteTodo {
  Uuid id = Uuid::random();
  std::string text;
  std::optional<std::string> owner;
  std::optional<std::string> due;
  bool done = false;
  bool operator==(const NoteTodo&) const = default;
};

struct Note {
  Uuid id = Uuid::random();
  std::string title;
  std::optional<bool> titleEdited;
  Instant start{};
  std::optional<Instant> end;
  std::optional<std::string> app;
  NoteStatus status = NoteStatus::recording;
  std::vector<NoteSpeaker> speakers;
  std::vector<NoteLine> lines;
  std::optional<std::string> summary;
  std::vector<std::string> keyPoints;
  std::vector<NoteTodo> todos;
  std::optional<std::string> error;
  bool operator==(const Note&) const = default;

  /// The first speaker whose id is `id`.
  const NoteSpeaker* speaker(std::string_view id) const;
};

/// One recognised word, seconds from the start of its audio file.
struct TimedWord {
  std::string text;
  double start = 0;
  double end = 0;
  bool operator==(const TimedWord&) const = default;
};

/// One stretch of audio spoken by one voice.
struct SpeakerTurn {
  std::string speaker;
  double start = 0;
  double end = 0;
  std::vector<float> embedding;
  bool operator==(const SpeakerTurn&) const = default;
};

/// Who writes a note's summary.
enum class NoteSummaryEngine { claude, apple, off };
std::string_view rawValue(NoteSummaryEngine engine);
std::optional<NoteSummaryEngine> noteSummaryEngineFrom(std::string_view text);

/// "note.json" of a note: pretty-printed, absent optional members left out,
/// empty lists written as empty arrays.
std::string encodeNote(const Note& note);
/// Reads "note.json". A missing or mistyped required member, a malformed
/// UUID or date, or an unknown status fails with the reader's message; a
/// list member that is missing reads as empty (so a note written without
/// one is not lost); null or a missing optional member reads as absent;
/// unknown members are ignored.
std::expected<Note, std::string> decodeNote(std::string_view text);

}  // namespace pemma
