#include "FlowText.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cctype>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>

#include <fmt/format.h>

namespace pemma::FlowText {
namespace {

bool letterOrDigit(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

/// Calls `fn(codePoint, byteStart, byteEnd)` for each code point; bad bytes
/// count as U+FFFD.
template <typename Fn>
void eachCodePoint(std::string_view text, Fn&& fn) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) c = 0xFFFD;
    fn(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i));
  }
}

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

std::optional<Code> compiled(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &error, &offset, nullptr);
  if (code == nullptr) return std::nullopt;
  return Code(code);
}

/// Quotes every character that is not an ASCII letter or digit or beyond ASCII.
std::string escaped(std::string_view token) {
  std::string out;
  for (char ch : token) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x80 && !std::isalnum(u)) out += '\\';
    out += ch;
  }
  return out;
}

std::optional<Code> pattern(std::string_view phrase) {
  const std::vector<std::string> parts = tokens(phrase);
  if (parts.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += "[^\\p{L}\\p{N}]+";
    joined += escaped(parts[i]);
  }
  return compiled("(?<![\\p{L}\\p{N}])" + joined + "(?![\\p{L}\\p{N}])");
}

/// Every match of `code` in `text` replaced by `with`, literally.
std::string substitute(const pcre2_code* code, const std::string& text, std::string_view with) {
  std::string out(text.size() + with.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE size = out.size();
    const int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                    PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL |
                                        PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                                    nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(with.data()), with.size(),
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &size);
    if (rc >= 0) {
      out.resize(size);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) return text;
    out.assign(size, '\0');
  }
  return text;
}

}  // namespace

std::string placeholder(std::size_t position) { return fmt::format("\u27E6{}\u27E7", position); }

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  constexpr std::size_t none = std::string_view::npos;
  std::size_t start = none;
  std::size_t end = 0;
  eachCodePoint(text, [&](UChar32 c, std::size_t from, std::size_t to) {
    if (letterOrDigit(c)) {
      if (start == none) start = from;
      end = to;
    } else if (start != none) {
      out.emplace_back(text.substr(start, end - start));
      start = none;
    }
  });
  if (start != none) out.emplace_back(text.substr(start, end - start));
  return out;
}

std::string replacePhrase(std::string_view text, std::string_view phrase, std::string_view with) {
  const auto code = pattern(phrase);
  if (!code) return std::string(text);
  return substitute(code->get(), std::string(text), with);
}

bool isPlainWord(std::string_view word) {
  int alnum = 0;
  bool plain = true;
  eachCodePoint(word, [&](UChar32 c, std::size_t, std::size_t) {
    if (letterOrDigit(c))
      ++alnum;
    else if (c != ' ' && c != '-' && c != '\'' && c != 0x2019)
      plain = false;
  });
  return plain && alnum >= 2;
}

Prepared prepare(std::string_view text, const std::vector<std::string>& words,
                 const std::vector<FlowReplacement>& replacements, const std::vector<FlowSnippet>& snippets) {
  Prepared result;
  std::string current(text);
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    const FlowSnippet& snippet = snippets[i];
    if (snippet.text.empty()) continue;
    const std::string mark = placeholder(i + 1);
    std::string next = replacePhrase(current, snippet.trigger, mark);
    if (next != current) {
      result.placeholders[mark] = snippet.text;
      current = std::move(next);
    }
  }
  for (const FlowReplacement& r : replacements) {
    if (r.to.empty()) continue;
    current = replacePhrase(current, r.from, r.to);
  }
  for (const std::string& word : words) {
    if (!isPlainWord(word)) continue;
    current = replacePhrase(current, word, word);
  }
  result.text = std::move(current);
  return result;
}

int wordCount(std::string_view text) {
  int count = 0;
  bool inPiece = false;
  bool pieceHasWord = false;
  eachCodePoint(text, [&](UChar32 c, std::size_t, std::size_t) {
    if (u_isUWhiteSpace(c)) {
      if (inPiece && pieceHasWord) ++count;
      inPiece = pieceHasWord = false;
      return;
    }
    inPiece = true;
    if (letterOrDigit(c)) pieceHasWord = true;
  });
  if (inPiece && pieceHasWord) ++count;
  return count;
}

std::string dayKey(Instant at) {
  const std::time_t whole = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm local{};
  if (::localtime_r(&whole, &local) == nullptr) return "0000-00-00";
  return fmt::format("{:04d}-{:02d}-{:02d}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string shortCount(std::int64_t count, const char* locale) {
  double value = static_cast<double>(count);
  bool thousands = false;
  if (count >= 10000) {
    const double x = value / 1000.0;
    value = x >= 100 ? std::round(x) : std::round(x * 10.0) / 10.0;
    thousands = true;
  }
  UErrorCode status = U_ZERO_ERROR;
  UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, locale, nullptr, &status);
  std::string out;
  if (U_SUCCESS(status)) {
    unum_setAttribute(format, UNUM_MAX_FRACTION_DIGITS, thousands ? 1 : 0);
    unum_setAttribute(format, UNUM_MIN_FRACTION_DIGITS, 0);
    UChar wide[64];
    const std::int32_t n = unum_formatDouble(format, value, wide, 64, nullptr, &status);
    char narrow[192];
    std::int32_t bytes = 0;
    if (U_SUCCESS(status) && n > 0 && n < 64) u_strToUTF8(narrow, sizeof narrow, &bytes, wide, n, &status);
    if (U_SUCCESS(status) && bytes > 0) out.assign(narrow, static_cast<std::size_t>(bytes));
    unum_close(format);
  }
  if (out.empty()) out = thousands ? fmt::format("{:g}", value) : fmt::format("{}", count);
  return thousands ? out + " k" : out;
}

}  // namespace pemma::FlowText
