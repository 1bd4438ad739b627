// Character classes, trimming and accent-blind folding of spoken text.
#include "VoiceText.hpp"

#include <utf8proc.h>

#include <cstdlib>

namespace pemma::VoiceText {

namespace {

utf8proc_category_t category(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)); }

// The result may be longer or shorter than the input: "É" gives "e", "ß" gives "ss", and a
// combining mark on its own gives nothing.
std::string foldCodePoint(char32_t c) {
  // The typographic apostrophe becomes the plain one, so both spellings of a word such as "l'eau"
  // fold alike.
  if (c == U'\u2019') return "'";
  std::string one;
  platform::utf8::append(one, c);
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(one.data()), static_cast<utf8proc_ssize_t>(one.size()), &folded,
      static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STRIPMARK | UTF8PROC_CASEFOLD));
  // Where utf8proc reports an error, the code point is kept unfolded.
  if (n < 0) return one;
  std::string out(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
  // `utf8proc_map` allocates the result with `malloc` and leaves it to the caller to release.
  std::free(folded);
  return out;
}

}  // namespace

bool isLetter(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// Title-case letters, such as the single code point "ǅ", count as capitals too.
bool isUpper(char32_t c) { return category(c) == UTF8PROC_CATEGORY_LU || category(c) == UTF8PROC_CATEGORY_LT; }

// Symbols such as "+" or "$" belong to other Unicode categories, so trimming punctuation leaves
// them in place.
bool isPunctuation(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF: case UTF8PROC_CATEGORY_PO:
      return true;
    default:
      return false;
  }
}

// Unicode files the tab under control characters, not space separators, so it needs its own test.
bool isHorizontalSpace(char32_t c) { return c == U'\t' || category(c) == UTF8PROC_CATEGORY_ZS; }

bool isSpaceOrLineBreak(char32_t c) {
  return isHorizontalSpace(c) || (c >= U'\n' && c <= U'\r') || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

std::u32string codePoints(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out.push_back(platform::utf8::next(text, i).value_or(U'\uFFFD'));
  return out;
}

std::size_t length(std::string_view text) { return codePoints(text).size(); }

// This and the other trimming functions return a view into `text`, which must outlive the result.
std::string_view trimmed(std::string_view text) { return trimIf(text, isSpaceOrLineBreak); }

std::string_view trimmed(std::string_view text, std::u32string_view extra) {
  return trimIf(text, [extra](char32_t c) { return isSpaceOrLineBreak(c) || extra.find(c) != std::u32string_view::npos; });
}

std::string_view trimmedHorizontal(std::string_view text, std::u32string_view extra) {
  return trimIf(text, [extra](char32_t c) { return isHorizontalSpace(c) || extra.find(c) != std::u32string_view::npos; });
}

std::string_view trimmedPunctuation(std::string_view text) {
  return trimIf(text, [](char32_t c) { return isSpaceOrLineBreak(c) || isPunctuation(c); });
}

std::string_view trimmedPunctuationHorizontal(std::string_view text) {
  return trimIf(text, [](char32_t c) { return isHorizontalSpace(c) || isPunctuation(c); });
}

std::string_view trimmedBlanks(std::string_view text) {
  return trimIf(text, [](char32_t c) { return c == U' ' || c == U'\t'; });
}

// Counts code points, not bytes, so a letter is never cut in half. A `count` beyond the end gives
// an empty view.
std::string_view dropFirst(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < count && i < text.size(); ++k) platform::utf8::next(text, i);
  return text.substr(i);
}

// Folds each code point as `Folded::of` does, so a needle folded here can be searched for in
// `Folded::text`.
std::string fold(std::string_view text) {
  std::string out;
  for (char32_t c : codePoints(text)) out += foldCodePoint(c);
  return out;
}

// For "ßa" the text is "ssa", `origin` is 0, 0, 2, 3 and `boundary` is true, false, true, true. A
// match that starts at the second "s" thus begins inside a source letter, which `boundary` shows.
// A code point that folds to nothing adds no entry.
Folded Folded::of(std::string_view source) {
  Folded f;
  for (std::size_t i = 0; i < source.size();) {
    const std::size_t at = i;
    const std::string piece = foldCodePoint(platform::utf8::next(source, i).value_or(U'\uFFFD'));
    for (std::size_t k = 0; k < piece.size(); ++k) {
      f.origin.push_back(at);
      f.boundary.push_back(k == 0);
    }
    f.text += piece;
  }
  // The extra entry lets the end of a match that reaches the end of the text be mapped back like
  // any other offset.
  f.origin.push_back(source.size());
  f.boundary.push_back(true);
  return f;
}

// Only the first code point changes, and the rest keep their case: "éCOLE" gives "ÉCOLE".
// Ill-formed bytes come back as U+FFFD.
std::string capitalised(std::string_view text) {
  std::u32string cps = codePoints(text);
  if (cps.empty()) return {};
  cps[0] = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cps[0])));
  std::string out;
  for (char32_t c : cps) platform::utf8::append(out, c);
  return out;
}

}  // namespace pemma::VoiceText
