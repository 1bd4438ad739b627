#pragma once
// Character classes and trimming the voice module's readers share: Unicode
// letters, capitals, punctuation and white space, and comparison of spoken
// text without regard to case or accents, mapped back to the text as heard.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pemma::VoiceText {

bool isLetter(char32_t c);
bool isUpper(char32_t c);
bool isPunctuation(char32_t c);
/// Space separators and the tab.
bool isHorizontalSpace(char32_t c);
/// Horizontal space and the line breaks (U+000A to U+000D, U+0085, U+2028, U+2029).
bool isSpaceOrLineBreak(char32_t c);

/// The code points of `text` (ill-formed bytes as U+FFFD).
std::u32string codePoints(std::string_view text);
std::size_t length(std::string_view text);  ///< in code points

/// `text` without, at either end, the code points for which `drop` holds.
template <typename Pred>
std::string_view trimIf(std::string_view text, Pred drop);
/// White space and line breaks off both ends.
std::string_view trimmed(std::string_view text);
/// White space, line breaks and the code points of `extra` off both ends.
std::string_view trimmed(std::string_view text, std::u32string_view extra);
/// Horizontal white space and the code points of `extra` off both ends.
std::string_view trimmedHorizontal(std::string_view text, std::u32string_view extra);
/// White space, line breaks and Unicode punctuation off both ends.
std::string_view trimmedPunctuation(std::string_view text);
/// Horizontal white space and Unicode punctuation off both ends.
std::string_view trimmedPunctuationHorizontal(std::string_view text);
/// Spaces and tabs off both ends.
std::string_view trimmedBlanks(std::string_view text);

/// `text` without its first `count` code points.
std::string_view dropFirst(std::string_view text, std::size_t count);

/// Lower case without accents (case folding, marks removed).
std::string fold(std::string_view text);

/// A folded copy of a text that remembers where each of its bytes came from.
struct Folded {
  std::string text;
  std::vector<std::size_t> origin;  ///< byte offset in the source, one per byte, plus the end
  std::vector<bool> boundary;       ///< whether a byte starts the fold of a source code point, plus the end
  static Folded of(std::string_view source);
};

/// Upper-cases the first code point.
std::string capitalised(std::string_view text);

}  // namespace pemma::VoiceText

#include <platform/utf8.hpp>

namespace pemma::VoiceText {

template <typename Pred>
std::string_view trimIf(std::string_view text, Pred drop) {
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t next = from;
    const char32_t c = platform::utf8::next(text, next).value_or(U'\uFFFD');
    if (!drop(c)) break;
    from = next;
  }
  std::size_t to = text.size();
  while (to > from) {
    std::size_t start = to - 1;
    while (start > from && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    const char32_t c = platform::utf8::next(text, probe).value_or(U'\uFFFD');
    if (!drop(c)) break;
    to = start;
  }
  return text.substr(from, to - from);
}

}  // namespace pemma::VoiceText
