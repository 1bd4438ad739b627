// Voice gender by name and the user's first name.
#include "VoiceNames.hpp"

#include <pwd.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <platform/text.hpp>
#include <platform/utf8.hpp>

namespace pemma {

namespace {

bool containsText(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Lower case without accents: case folding, marks stripped, composed again.
std::string foldedWord(std::string_view word) {
  // utf8proc_map allocates the result with malloc, so it is copied into a string and then freed
  // here. "Amélie" comes out as "amelie", the spelling the name tables use.
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(word.data()), static_cast<utf8proc_ssize_t>(word.size()), &folded,
      static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STRIPMARK | UTF8PROC_CASEFOLD));
  // A negative count is an error code, for example for invalid UTF-8. The fallback only lowers the
  // case, so accents remain.
  if (n < 0) return platform::text::lower(word);
  std::string out(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
  std::free(folded);
  return out;
}

std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> out;
  // A position that yields no value becomes U+FFFD. That is a symbol, not a letter, so a first
  // name containing it is refused later.
  for (std::size_t i = 0; i < text.size();) out.push_back(platform::utf8::next(text, i).value_or(U'\uFFFD'));
  return out;
}

utf8proc_category_t category(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)); }

bool isLetter(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool isNumeric(char32_t c) {
  const auto k = category(c);
  return k == UTF8PROC_CATEGORY_ND || k == UTF8PROC_CATEGORY_NL || k == UTF8PROC_CATEGORY_NO;
}

bool isSpaceOrLineBreak(char32_t c) {
  const auto k = category(c);
  // Tab, the line breaks and U+0085 are control characters in Unicode, so the separator categories
  // below would miss them.
  return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085' ||
         k == UTF8PROC_CATEGORY_ZS || k == UTF8PROC_CATEGORY_ZL || k == UTF8PROC_CATEGORY_ZP;
}

// One word with no space that has no capital letter, or carries a digit or
// one of the marks handles are made of, is a login name, not a person's.
bool looksLikeLoginHandle(std::string_view text) {
  // Any space settles it as a name, even in lower case. "Anna-Lena Berg" therefore passes, while
  // "Anna-Lena" alone goes on and is refused for its hyphen.
  if (containsText(text, " ")) return false;
  if (platform::text::lower(text) == text) return true;
  for (char32_t c : codePoints(text)) {
    if (isNumeric(c) || c == U'.' || c == U'_' || c == U'-' || c == U'@') return true;
  }
  return false;
}

}  // namespace

namespace VoiceGenderNames {

// Entries must be lower case and without accents, because gender() looks up the folded word. A
// hyphen stays, since names are split only at spaces and opening brackets.
const std::unordered_set<std::string>& female() {
  static const std::unordered_set<std::string> names{
      "ava",     "allison", "samantha", "susan",   "victoria", "zoe",       "karen",    "kate",    "moira",
      "serena",  "tessa",   "fiona",    "veena",   "isha",     "catherine", "nicky",    "joelle",  "noelle",
      "kathy",   "vicki",   "agnes",    "shelley", "sandy",    "flo",       "grandma",  "martha",  "stephanie",
      "siobhan", "matilda", "lee-ann",  "princess", "kyoko",   "sara",      "helena",   "amelie",  "audrey",
      "aurelie", "marie",   "virginie", "chantal", "juliette", "julie",     "celine",   "charlotte", "louise"};
  return names;
}

const std::unordered_set<std::string>& male() {
  static const std::unordered_set<std::string> names{
      "alex",  "aaron", "arthur", "daniel", "evan",   "fred",    "gordon",  "lee",    "malcolm",  "nathan", "oliver",
      "reed",  "rishi", "ralph",  "tom",    "jamie",  "junior",  "rocko",   "eddy",   "albert",   "bruce",  "grandpa",
      "james", "noah",  "thomas", "nicolas", "jacques", "henri", "felix",   "antoine", "sebastien"};
  return names;
}

// The identifier outranks the name. The male markers need a separator in front, so the "male"
// inside "female" cannot match them.
std::optional<std::string> gender(std::string_view name, std::string_view identifier) {
  const std::string id = platform::text::lower(identifier);
  if (containsText(id, "female")) return "female";
  if (containsText(id, "_male") || containsText(id, ".male") || containsText(id, "-male")) return "male";

  std::string_view first = name;
  // Takes the first non-empty piece between spaces and opening brackets: " Amélie (Enhanced)"
  // skips the empty piece at 0 and gives "Amélie". If every piece is empty, the whole name is
  // looked up.
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t end = std::min(name.find_first_of(" (", i), name.size());
    if (end > i) {
      first = name.substr(i, end - i);
      break;
    }
    i = end + 1;
  }
  const std::string word = foldedWord(first);
  if (female().contains(word)) return "female";
  if (male().contains(word)) return "male";
  return std::nullopt;
}

}  // namespace VoiceGenderNames

std::optional<std::string> firstNameFromFullName(std::string_view fullName) {
  std::vector<char32_t> points = codePoints(fullName);
  std::size_t from = 0, to = points.size();
  while (from < to && isSpaceOrLineBreak(points[from])) ++from;
  while (to > from && isSpaceOrLineBreak(points[to - 1])) --to;
  // The limit of 32 counts code points after trimming, not bytes.
  if (from == to || to - from > 32) return std::nullopt;
  std::string trimmed;
  for (std::size_t k = from; k < to; ++k) platform::utf8::append(trimmed, points[k]);
  // Must see the trimmed text: a login name with a space after it would otherwise pass as a full
  // name.
  if (looksLikeLoginHandle(trimmed)) return std::nullopt;

  const std::size_t start = trimmed.find_first_not_of(' ');
  if (start == std::string::npos) return std::nullopt;
  // With no further space, find gives npos and substr cuts the oversized count to the rest of the
  // string.
  const std::string first = trimmed.substr(start, trimmed.find(' ', start) - start);
  for (char32_t c : codePoints(first)) {
    // One bad character refuses the whole name; "Dr. Anna Berg" gives none instead of moving on to
    // "Anna".
    if (!isLetter(c) && c != U'\'' && c != U'-') return std::nullopt;
  }
  return first;
}

std::string accountFullName() {
  // sysconf gives -1 when there is no fixed limit, hence the 16384 fallback.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small. It doubles until the call fits or has failed with at
  // least 1 MiB.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_gecos == nullptr) return {};
  const std::string_view gecos = found->pw_gecos;
  // Keeps the part before the first comma: "Anna Berg,Room 4" gives "Anna Berg". The copy is
  // needed because gecos points into the local buffer.
  return std::string(gecos.substr(0, gecos.find(',')));
}

std::optional<std::string> resolveUserFirstName() { return firstNameFromFullName(accountFullName()); }

}  // namespace pemma
