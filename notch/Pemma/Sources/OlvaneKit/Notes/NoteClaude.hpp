#pragma once
// What the note taker asks Claude and how it reads the answers: the
// summary (title, summary, key points, to-dos) and the transcript
// correction (misheard words fixed line by line, speakers named). The
// requests are built and the answers read here; sending is the program's.
// Answers are data: every reader tolerates prose and code fences around
// the JSON and ignores what it does not know.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <OlvaneKit/Notes/NoteModels.hpp>

namespace pemma::NoteClaude {

inline constexpr std::string_view KEY_ACCOUNT = "anthropic-api-key";
inline constexpr std::string_view DEFAULT_MODEL = "claude-sonnet-4-6";
inline constexpr std::string_view FALLBACK_MODEL = "claude-haiku-4-5";
inline constexpr std::string_view API_VERSION = "2023-06-01";
inline constexpr std::int64_t SUMMARY_TOKENS = 2048;
inline constexpr std::int64_t CORRECTION_TOKENS = 8000;
inline constexpr std::size_t TRANSCRIPT_LIMIT = 400000;
inline constexpr std::int64_t BATCH_WORDS = 2500;
inline constexpr std::size_t VOCABULARY_LIMIT = 400;
inline constexpr int REQUEST_SECONDS = 180;

/// The instructions of a summary.
std::string_view summaryInstructions();
/// The instructions of a part of a long transcript (on-device model only).
std::string_view partInstructions();
/// The instructions of a correction.
std::string_view correctionInstructions();

/// The chosen model, or the default one when none is chosen.
std::string modelOr(std::string_view chosen);

/// "<transcript>\n" + the first 400000 characters + "\n</transcript>".
std::string summaryUser(std::string_view transcript);

/// The Messages request body: model, max_tokens, system and one user message.
std::string messagesBody(std::string_view model, std::int64_t maxTokens, std::string_view system, std::string_view user);
/// The text of a Messages answer: the "text" of every content block joined;
/// nothing for a status other than 200, an unreadable body or no text.
std::optional<std::string> messagesText(long status, std::string_view body);

/// One Messages request with one model: its text, or nothing.
using SendOne = std::function<std::optional<std::string>(const std::string& model, const std::string& body)>;
/// The request with `model`, then once more with the fallback model when it
/// gave nothing (unless `model` is the fallback already).
std::optional<std::string> ask(const SendOne& send, std::string_view system, std::string_view user,
                               std::string_view model, std::int64_t maxTokens);

// ---- summary ----------------------------------------------------------------

struct Summary {
  std::optional<std::string> title;
  std::string summary;
  std::vector<std::string> keyPoints;
  std::vector<NoteTodo> todos;
};

/// The object between the first "{" and the last "}" of an answer, read
/// tolerantly; nothing when there is none, or it says nothing.
std::optional<Summary> parseSummary(std::string_view answer);
/// Writes an answer into the note: a readable object replaces summary, key
/// points and to-dos (and the title unless the user edited it); any other
/// answer becomes the summary, trimmed.
void applySummary(Note& note, std::string_view answer);

// ---- correction -------------------------------------------------------------

struct Correction {
  std::map<std::int64_t, std::string> lines;
  std::map<std::string, std::string> speakers;
};

/// Half-open ranges of line positions, each closing at the line that brings
/// it to `words` words or more.
std::vector<std::pair<std::size_t, std::size_t>> batches(const std::vector<NoteLine>& lines, std::int64_t words);
/// "[i] Speaker: words" per line of the range, numbered over the whole note.
std::string numberedTranscript(const Note& note, std::pair<std::size_t, std::size_t> range);
/// The note taker's vocabulary then the dictation words, a word repeated in
/// other letter case dropped.
std::vector<std::string> mergedVocabulary(const std::vector<std::string>& noteWords,
                                          const std::vector<std::string>& dictationWords);
/// The vocabulary block (when there are words) and the transcript block.
std::string correctionUser(const std::vector<std::string>& vocabulary, const Note& note,
                           std::pair<std::size_t, std::size_t> range);
std::optional<Correction> parseCorrection(std::string_view reply);

/// Levenshtein distance over user-perceived characters.
std::size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b);
/// The user-perceived characters of a text (canonically composed first).
std::vector<std::string> characters(std::string_view text);
/// Whether a proposed text stays close enough to what was heard.
bool plausibleFix(std::string_view heard, std::string_view proposed);

struct Applied {
  Note note;
  std::int64_t fixed = 0;
};
Applied applying(const Correction& correction, const Note& to, const std::function<std::string(std::int64_t)>& personName);

}  // namespace pemma::NoteClaude
