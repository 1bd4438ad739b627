/*
 * Finds the wake phrase in recognised speech and hands back the command after it, and says when a
 * wake must be dropped. `split` cuts the text into words, brings each to its `matchForm`, compares
 * runs of them with the table of phrases, and builds the command from the words as heard. The
 * forms used for matching and the original words share their indexes, which is what lets a match
 * in one be cut from the other. `wakeBlocked` stands apart and looks only at the state of the
 * island.
 */
#include "WakePhrase.hpp"

#include <utf8proc.h>

#include <array>

namespace pemma {

namespace WakePhrase {

namespace {

bool isPunctuation(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
      return true;
    default:
      return false;
  }
}

bool isWhiteSpace(utf8proc_int32_t c) {
  if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return true;
  const auto cat = utf8proc_category(c);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP || c == 0x85;
}

// Used to find where the command really starts; of the numerals, only decimal digits count.
bool isLetterOrDigit(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

/// Decodes one code point at `i` (an invalid byte counts as one character
/// that is neither punctuation nor space) and moves `i` past it.
utf8proc_int32_t next(std::string_view text, std::size_t& i, std::size_t& length) {
  utf8proc_int32_t c = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &c);
  // An invalid byte still moves `i` by one, so the loops that call this always come to an end.
  // Callers must make sure that `i` is inside the text.
  length = n > 0 ? static_cast<std::size_t>(n) : 1;
  i += length;
  return n > 0 ? c : -1;
}

void append(std::string& out, utf8proc_int32_t c) {
  std::array<utf8proc_uint8_t, 4> bytes{};
  const auto n = utf8proc_encode_char(c, bytes.data());
  out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
}

std::string_view trimWhiteSpace(std::string_view text) {
  // Leading: skip code points that are white space.
  std::size_t i = 0, length = 0, start = text.size();
  while (i < text.size()) {
    const std::size_t at = i;
    if (!isWhiteSpace(next(text, i, length))) {
      start = at;
      break;
    }
  }
  if (start == text.size()) return {};
  // `end` is moved past each code point that isn't white space, so after the scan it stands behind
  // the last one. This trims the tail without decoding backwards.
  std::size_t end = start;
  i = start;
  while (i < text.size()) {
    const auto c = next(text, i, length);
    if (!isWhiteSpace(c)) end = i;
  }
  return text.substr(start, end - start);
}

// Each lead word is paired with both forms of the name: "ok olvane", "ok all vane", "hey olvane"
// and "hey all vane". Entries must be in the form `matchForm` gives, or they can't match.
const std::vector<std::vector<std::string>>& phrases() {
  static const std::vector<std::vector<std::string>> table = [] {
    std::vector<std::vector<std::string>> t;
    for (const char* lead : {"ok", "hey"}) {
      t.push_back({lead, std::string(NAME)});
      std::vector<std::string> two{lead};
      for (const auto& w : twoWordName()) two.push_back(w);
      t.push_back(two);
    }
    return t;
  }();
  return table;
}

void replaceAll(std::string& word, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement is not rewritten again by the
  // same rule. `from` must not be empty.
  for (std::size_t at = word.find(from); at != std::string::npos; at = word.find(from, at + to.size()))
    word.replace(at, from.size(), to);
}

}  // namespace

const std::vector<std::string>& twoWordName() {
  static const std::vector<std::string> words{"all", "vane"};
  return words;
}

// `matchForm` applies these in order, each to the result of the one before, so a new replacement
// must not contain a spelling listed after it.
const std::vector<std::pair<std::string, std::string>>& rewrites() {
  static const std::vector<std::pair<std::string, std::string>> table{
      {"carolyn", std::string(NAME)}, {"olvin", std::string(NAME)}, {"olvy", std::string(NAME)}, {"okay", "ok"}};
  return table;
}

const std::vector<std::string>& nearWakeFragments() {
  static const std::vector<std::string> table{"olv", "vane", "vain", "carol", "colin", "olvin"};
  return table;
}

// Because punctuation leaves no gap, "Hey," becomes "hey" but "ok-olvane" becomes "okolvane", a
// single word. Invalid bytes are copied unchanged.
std::string normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0, length = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const auto c = next(text, i, length);
    if (c < 0) {
      out.append(text.substr(at, length));
      continue;
    }
    if (isPunctuation(c)) continue;
    append(out, utf8proc_tolower(c));
  }
  return std::string(trimWhiteSpace(out));
}

// The rewrites also work inside a word: "Olvin's" is normalised to "olvins" and becomes "olvanes",
// which is not the name and so doesn't match.
std::string matchForm(std::string_view word) {
  std::string w = normalise(word);
  for (const auto& [from, to] : rewrites()) replaceAll(w, from, to);
  return w;
}

// Only the space character cuts here, so a tab stays inside its word, unlike in `split`. The views
// point into `text`.
std::vector<std::string_view> spaceWords(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t space = text.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? text.size() : space;
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

SplitResult split(std::string_view text) {
  // Words cut at any white space, as heard.
  std::vector<std::string_view> words;
  {
    std::size_t i = 0, length = 0, start = std::string_view::npos;
    while (i < text.size()) {
      const std::size_t at = i;
      const bool space = isWhiteSpace(next(text, i, length));
      if (space && start != std::string_view::npos) {
        words.push_back(text.substr(start, at - start));
        start = std::string_view::npos;
      } else if (!space && start == std::string_view::npos) {
        start = at;
      }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
  }
  if (words.empty()) return {};
  // One entry per word, even where nothing is left after normalising. In "ok , olvane" the comma
  // becomes an empty word that keeps its place, so the phrase is not found.
  std::vector<std::string> normal;
  normal.reserve(words.size());
  for (auto w : words) normal.push_back(matchForm(w));

  // Holds the index just past the matched phrase that ends last, over all phrases. "ok olvane stop
  // hey olvane play" has matches ending at 2 and 5, so the command is "play".
  std::size_t bestEnd = 0;
  bool found = false;
  for (const auto& phrase : phrases()) {
    const std::size_t n = phrase.size();
    std::size_t start = 0;
    while (start + n <= normal.size()) {
      bool match = true;
      for (std::size_t k = 0; k < n && match; ++k) match = normal[start + k] == phrase[k];
      if (match) {
        found = true;
        bestEnd = std::max(bestEnd, start + n);
        // Goes on behind the match, so a word is not used twice for the same phrase.
        start += n;
      } else {
        ++start;
      }
    }
  }
  if (!found) return {};
  // A phrase with nothing after it is still reported as found, with an empty command, which sets
  // it apart from text without a phrase.
  SplitResult result{.found = true, .command = {}};
  bool first = true;
  for (std::size_t k = bestEnd; k < words.size(); ++k) {
    std::string_view w = words[k];
    // Only the first word after the phrase loses its leading marks. In "ok olvane - play" the dash
    // is cut down to nothing and skipped, and "play" follows as heard. Later words keep their
    // punctuation.
    if (first) {
      std::size_t i = 0, length = 0;
      while (i < w.size()) {
        const std::size_t at = i;
        if (isLetterOrDigit(next(w, i, length))) {
          i = at;
          break;
        }
      }
      w = w.substr(std::min(i, w.size()));
      first = false;
    }
    if (w.empty()) continue;
    // Words are joined with one space each, whatever white space stood between them.
    if (!result.command.empty()) result.command += ' ';
    result.command += w;
  }
  return result;
}

}  // namespace WakePhrase

namespace VoiceWakeFilter {

// A pending approval is tested first and blocks in every mode. The views count only while the
// island is expanded, so a question view in another mode lets the wake through.
std::optional<std::string> wakeBlocked(IslandView view, IslandMode mode, bool pendingApproval) {
  if (pendingApproval) return "approval shown";
  if (mode != IslandMode::expanded) return std::nullopt;
  switch (view) {
    case IslandView::approval:
      return "approval shown";
    case IslandView::question:
      return "question shown";
    case IslandView::prompt:
      return "chat shown";
    default:
      return std::nullopt;
  }
}

}  // namespace VoiceWakeFilter

}  // namespace pemma
