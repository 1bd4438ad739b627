// The running text of a streaming recogniser's results.

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "../Agents/ChatRecords.hpp"

namespace pemma {
namespace {

// Slack for piece times: it widens the overlap test on both sides and lets an old piece end
// slightly after the last new piece starts.
constexpr double TOLERANCE_SECONDS = 0.25;

// Walks by code point, so a surrogate pair advances two units and is not split. Runs of blanks
// give no empty words, because flush skips an empty one.
std::vector<std::string> whiteSpaceWords(const icu::UnicodeString& text) {
  std::vector<std::string> out;
  icu::UnicodeString word;
  auto flush = [&] {
    if (word.isEmpty()) return;
    std::string utf8;
    word.toUTF8String(utf8);
    out.push_back(std::move(utf8));
    word.remove();
  };
  for (std::int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_isUWhiteSpace(c)) flush(); else word.append(c);
    i += U16_LENGTH(c);
  }
  flush();
  return out;
}

std::vector<std::string> whiteSpaceWords(const std::string& text) {
  return whiteSpaceWords(icu::UnicodeString::fromUTF8(text));
}

// The root locale keeps the result independent of the user's language settings, such as Turkish
// casing of I.
std::string lowered(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

std::string DictationTranscript::join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " " + b;
}

// Anything that is neither a letter nor a number becomes a space, then the words are rejoined with
// single spaces: "It's 3 PM." gives "it s 3 pm".
std::string DictationTranscript::normalized(const std::string& text) {
  icu::UnicodeString lower = icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  for (std::int32_t i = 0; i < lower.length();) {
    const UChar32 c = lower.char32At(i);
    kept.append((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) ? c : UChar32(' '));
    i += U16_LENGTH(c);
  }
  std::string out;
  for (const std::string& w : whiteSpaceWords(kept)) out = join(out, w);
  return out;
}

// Tells a fresh utterance from a revision of the old one. "we meet at noon" followed by "then
// lunch" is a restart (4 words against 2, different first word); "We meet" is not, since the first
// words match without regard to case.
bool DictationTranscript::isRestart(const std::string& previous, const std::string& next) {
  const auto before = whiteSpaceWords(previous);
  const auto after = whiteSpaceWords(next);
  return before.size() >= 3 && !after.empty() && before.size() >= 2 * after.size() &&
         lowered(before.front()) != lowered(after.front());
}

// Takes one result in one of three ways: a restart moves the old text to committed, an untimed or
// covering result replaces the old one, and a partial result is merged with the old pieces by
// time. Empty newPieces count as untimed, so back() below is not reached with none.
void DictationTranscript::absorb(const std::string& text, const std::vector<Piece>& newPieces) {
  auto replace = [&] {
    pieces = newPieces;
    current = text;
  };
  if (isRestart(current, text)) {
    committed = join(committed, current);
    replace();
    return;
  }
  const bool timed = std::any_of(newPieces.begin(), newPieces.end(), [](const Piece& p) { return p.end > p.start; });
  if (!timed) return replace();
  // Old pieces ending past this point are dropped as superseded: with the last new piece starting
  // at 4.0, one ending at 4.5 goes.
  const double horizon = newPieces.back().start + TOLERANCE_SECONDS;
  std::vector<Piece> kept;
  for (const Piece& p : pieces) {
    if (p.end <= p.start || p.end > horizon) continue;
    const bool overlaps = std::any_of(newPieces.begin(), newPieces.end(), [&](const Piece& q) {
      return p.start < q.end + TOLERANCE_SECONDS && q.start < p.end + TOLERANCE_SECONDS;
    });
    if (!overlaps) kept.push_back(p);
  }
  if (kept.empty()) return replace();
  std::string keptText;
  for (const Piece& p : kept) keptText = keptText.empty() ? p.text : keptText + " " + p.text;
  // The new text already holds the kept words, so merging would say them twice. Normalising first
  // lets case and punctuation differ; kept text without letters or numbers also ends here.
  if (normalized(text).find(normalized(keptText)) != std::string::npos) return replace();
  kept.insert(kept.end(), newPieces.begin(), newPieces.end());
  // Stable, so at equal starts a kept piece stays before a new one.
  std::stable_sort(kept.begin(), kept.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
  pieces = std::move(kept);
  // Rebuilt from the merged pieces so that current and pieces keep saying the same thing.
  current.clear();
  for (const Piece& p : pieces) current = current.empty() ? p.text : current + " " + p.text;
}

}  // namespace pemma
