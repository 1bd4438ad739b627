#pragma once
// What the assistant heard in its last twenty turns and how each was
// handled, newest first. In memory only; never written anywhere.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

struct VoiceIntent;

enum class TranscriptOrigin { parser, context, brain, multi, answer, ignored, end };

std::string_view rawValue(TranscriptOrigin origin);
/// The origin named exactly by `text`, or none.
std::optional<TranscriptOrigin> transcriptOriginFrom(std::string_view text);

struct TranscriptEntry {
  std::string id;  ///< a new random identifier
  std::chrono::system_clock::time_point date;
  std::string transcript;
  std::string intent;  ///< the note: given text or the intent's description
  TranscriptOrigin origin = TranscriptOrigin::parser;
};

class VoiceTranscriptHistory {
 public:
  static constexpr std::size_t LIMIT = 20;
  static VoiceTranscriptHistory& shared();

  void record(std::string transcript, std::string note, TranscriptOrigin origin);
  void record(std::string transcript, const VoiceIntent& intent, TranscriptOrigin origin);

  const std::vector<TranscriptEntry>& entries() const { return entries_; }

 private:
  std::vector<TranscriptEntry> entries_;
};

}  // namespace pemma

namespace pemma {
/// An intent as one line of text: its case and its payload, such as
/// "pillAdd(claude)", "musicSetVolume(40)" or "pillReplace(codex → claude)".
std::string describe(const VoiceIntent& intent);
}  // namespace pemma
