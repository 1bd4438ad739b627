/*
 * Keeps a short list in memory of what was heard, each entry with a note on how it was handled. A
 * turn arrives through one of the two `record` overloads; the one given an intent turns it into
 * text with `describe` and passes it to the other, which stamps the entry and trims the list.
 * Origins and intent kinds get their names from tables indexed by enum value, so tables and enums
 * must change together.
 */
#include "VoiceTranscriptHistory.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "../Shared/Uuid.hpp"
#include "VoiceIntent.hpp"

namespace pemma {

namespace {

// Must keep the order of `TranscriptOrigin`, because `rawValue` and `transcriptOriginFrom` both
// turn position into value and back.
constexpr std::array<std::string_view, 7> ORIGIN_NAMES{"parser", "context", "brain", "multi",
                                                       "answer", "ignored", "end"};

// Must follow the order of `VoiceIntent::Kind`. A name too many fails to compile, but one too few
// leaves an empty name at the end, and a swapped pair gives wrong names without any error.
constexpr std::array<std::string_view, 21> KIND_NAMES{
    "musicPlay", "musicPlaySearch", "musicPlayPlaylist", "musicSetVolume", "pillAdd", "pillAddMultiple",
    "pillRemove", "pillRemoveMultiple", "pillSetMain", "pillReplace", "pillOnly", "query", "mail", "openApp",
    "webSearch", "musicPause", "musicNext", "musicPrevious", "musicVolumeUp", "musicVolumeDown", "unknown"};

}  // namespace

std::string_view rawValue(TranscriptOrigin origin) { return ORIGIN_NAMES[static_cast<std::size_t>(origin)]; }

std::optional<TranscriptOrigin> transcriptOriginFrom(std::string_view text) {
  for (std::size_t i = 0; i < ORIGIN_NAMES.size(); ++i)
    if (ORIGIN_NAMES[i] == text) return static_cast<TranscriptOrigin>(i);
  return std::nullopt;
}

std::string describe(const VoiceIntent& intent) {
  using K = VoiceIntent::Kind;
  const std::string_view name = KIND_NAMES[static_cast<std::size_t>(intent.kind)];
  switch (intent.kind) {
    // Without a chosen player the note is the bare "musicPlay"; with one it is, for example,
    // "musicPlay(spotify)".
    case K::musicPlay:
      if (!intent.target) return std::string(name);
      return fmt::format("{}({})", name, *intent.target == MusicTarget::spotify ? "spotify" : "appleMusic");
    case K::musicPlaySearch:
    case K::musicPlayPlaylist:
    case K::openApp:
    case K::webSearch:
      return fmt::format("{}({})", name, intent.text);
    case K::musicSetVolume:
      return fmt::format("{}({})", name, intent.volume);
    case K::pillAdd:
    case K::pillRemove:
    case K::pillSetMain:
      return fmt::format("{}({})", name, intent.id);
    case K::pillReplace:
      return fmt::format("{}({} \u2192 {})", name, intent.oldId, intent.id);
    case K::pillAddMultiple:
    case K::pillRemoveMultiple:
    case K::pillOnly:
      return fmt::format("{}({})", name, fmt::join(intent.ids, ", "));
    case K::query:
      // The topic is written as its enum number, so the note changes if the topics are reordered.
      return fmt::format("{}({})", name, static_cast<int>(intent.topic));
    case K::mail:
      // Of the mail, only the recipient goes into the note.
      return fmt::format("{}({})", name, intent.mail.recipient);
    default:
      return std::string(name);
  }
}

VoiceTranscriptHistory& VoiceTranscriptHistory::shared() {
  static VoiceTranscriptHistory history;
  return history;
}

void VoiceTranscriptHistory::record(std::string transcript, std::string note, TranscriptOrigin origin) {
  // Inserting at the front keeps the newest entry first. It also shifts the vector that
  // `entries()` refers to, so iterators and element references into it don't survive a call.
  entries_.insert(entries_.begin(), TranscriptEntry{Uuid::random().text(), std::chrono::system_clock::now(),
                                                    std::move(transcript), std::move(note), origin});
  // The list holds one entry too many for a moment, and the cut at the end drops the oldest.
  if (entries_.size() > LIMIT) entries_.resize(LIMIT);
}

void VoiceTranscriptHistory::record(std::string transcript, const VoiceIntent& intent, TranscriptOrigin origin) {
  record(std::move(transcript), describe(intent), origin);
}

}  // namespace pemma
