/*
 * Decides from a file name whether the viewer can show a file, and turns text clicked in a
 * terminal into such a file's path. resolve drives the flow: clean_candidate strips the decoration
 * and line numbers, kind_of checks the extension, and last the file system is asked whether a
 * regular file is there. The functions keep no state, and the string views they return point into
 * the caller's text, which must outlive them.
 */
#include <tarnwick_core/viewer/doc.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <system_error>

#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_core::doc {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> MARKDOWN = {"md", "markdown"};
constexpr std::array<std::string_view, 6> IMAGE = {"jpeg", "jpg", "png", "gif", "webp", "svg"};
// The formats the document converter reads.
constexpr std::array<std::string_view, 21> CONVERTED = {"doc",  "docx", "docm", "odt",  "pdf",  "ppt", "pps",
                                                        "pot",  "pptx", "pptm", "ppsx", "ppsm", "rtf", "epub",
                                                        "xls",  "xlsx", "xlsm", "xlsb", "ods",  "odp", "csv"};
constexpr std::string_view LEADING = "\"'(<[`";
constexpr std::string_view TRAILING = "\"'),.:;>]`";

// The casts to unsigned char are needed because tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <std::size_t N>
bool among(std::string_view ext, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view known) { return same(ext, known); });
}

std::string_view strip_trailing(std::string_view text) {
  while (!text.empty() && TRAILING.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// Empty text is not a number, so a colon with nothing after it is not taken for a line suffix.
bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<Kind> kind_of(const fs::path& path) {
  const fs::path name = path.filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  const auto dot = text.rfind('.');
  // A dot at position 0 marks a hidden file, not an extension: ".md" has no kind, while "a.md" is
  // Markdown.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view ext = std::string_view(text).substr(dot + 1);
  if (among(ext, MARKDOWN)) return Kind::Markdown;
  if (among(ext, IMAGE)) return Kind::Image;
  // Every entry of CONVERTED has three or four letters, so the length test spares other extensions
  // the search; a longer entry would need it widened.
  if ((ext.size() == 3 || ext.size() == 4) && among(ext, CONVERTED)) return Kind::Document;
  return std::nullopt;
}

std::string_view clean_candidate(std::string_view text) {
  text = agent_text::trim(text);
  while (!text.empty() && LEADING.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  // This comes before the number search so that "a.md:12:" loses its last colon and ends in
  // digits.
  text = strip_trailing(text);
  if (text.empty()) return text;
  // Up to two numeric suffixes go, from the right: "a.md:12:5" becomes "a.md:12" and then "a.md".
  // A colon followed by anything but digits stays, as in "a:b.md".
  if (const auto last = text.rfind(':'); last != std::string_view::npos && digits(text.substr(last + 1))) {
    text = text.substr(0, last);
    if (const auto before = text.rfind(':'); before != std::string_view::npos && digits(text.substr(before + 1))) {
      text = text.substr(0, before);
    }
  }
  // Cutting the numbers can expose punctuation again: "(a.md):12" is "a.md)" at this point.
  return strip_trailing(text);
}

std::optional<fs::path> resolve(const fs::path& base, std::string_view text) {
  const std::string_view clean = clean_candidate(text);
  if (clean.empty()) return std::nullopt;
  const fs::path candidate = clean.front() == '/' ? fs::path(clean) : base / clean;
  if (!kind_of(candidate)) return std::nullopt;
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing. status follows
  // symbolic links, so a link to a regular file is accepted.
  if (!fs::is_regular_file(fs::status(candidate, ec)) || ec) return std::nullopt;
  return candidate;
}

}  // namespace tarnwick_core::doc
