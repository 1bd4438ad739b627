/*
 * Picks the newest usable release out of a JSON release list, and holds the version, notes and
 * host rules that go with it. `latest` drives most of it: it filters the entries, takes the
 * version from the tag with `macVersion`, ranks candidates with `isNewer` and adds a one-line
 * summary from `headline`. Nothing here touches the network: `releasesURL` only builds the
 * address, and `latest` works on a body already fetched. `latest` requires that each address has a
 * host but does not call `allowedHost`, which is a separate check.
 */
#include "MacUpdate.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include <nlohmann/json.hpp>

#include "../Shared/WebAddress.hpp"

namespace pemma {

namespace {

/// The numbers of a dotted version, each field's leading digits; empty
/// fields are dropped, so "1..2" reads as "1.2" (not as 1.0.2).
std::vector<long> versionNumbers(std::string_view v) {
  std::vector<long> numbers;
  while (true) {
    const auto dot = v.find('.');
    const std::string_view field = v.substr(0, dot);
    if (!field.empty()) {
      long n = 0;
      // Reading stops at the first non-digit, so "12b3" gives 12 and "beta" gives 0. The bound on
      // `n` stops very long digit runs from growing without limit.
      for (std::size_t i = 0; i < field.size() && std::isdigit(static_cast<unsigned char>(field[i])) && n < 1'000'000'000; ++i)
        n = n * 10 + (field[i] - '0');
      numbers.push_back(n);
    }
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return numbers;
}

}  // namespace

// Compares field by field as numbers, so "1.10" is newer than "1.9". Missing fields count as 0:
// "1.2" and "1.2.0" are equal, and equal versions are not newer.
bool MacUpdate::isNewer(std::string_view version, std::string_view than) {
  const auto a = versionNumbers(version), b = versionNumbers(than);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const long x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string_view MacUpdate::releaseRepository() { return PEMMA_RELEASE_REPOSITORY; }

std::string MacUpdate::releasesURL(std::string_view apiOrigin) {
  return std::string(apiOrigin) + "/repos/" + std::string(releaseRepository()) + "/releases?per_page=20";
}

// Accepts "v" followed by two to four numbers: "v1.2.3" gives "1.2.3", while "v1" and "v1.2-beta"
// give none. Empty pieces are not counted but stay in the result, and `versionNumbers` drops them
// when comparing.
std::optional<std::string> MacUpdate::macVersion(std::string_view tag) {
  if (!tag.starts_with('v')) return std::nullopt;
  const std::string_view rest = tag.substr(1);
  int pieces = 0;
  for (std::size_t start = 0; start <= rest.size();) {
    // Without a further dot the piece runs to the end, and the next `start` then lies past the
    // size, which ends the loop.
    const std::size_t dot = std::min(rest.find('.', start), rest.size());
    const std::string_view piece = rest.substr(start, dot - start);
    if (!piece.empty()) {
      if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
      ++pieces;
    }
    start = dot + 1;
  }
  if (pieces < 2 || pieces > 4) return std::nullopt;
  return std::string(rest);
}

namespace {

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

/// The notes' lines, split at every line feed and carriage return (and the
/// Unicode line and paragraph separators).
std::vector<std::string_view> lines(std::string_view text) {
  // The pieces are views into `text`, which must outlive them. "\r\n" splits twice and leaves an
  // empty line between, which `headline` passes over.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t width = 0;
    if (text[i] == '\n' || text[i] == '\r' || text[i] == '\v' || text[i] == '\f') width = 1;
    else if (text.compare(i, 2, "\xC2\x85") == 0) width = 2;
    else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) width = 3;
    if (width == 0) continue;
    out.push_back(text.substr(start, i - start));
    start = i + width;
    // The loop's own `++i` covers the last byte of the separator.
    i += width - 1;
  }
  out.push_back(text.substr(start));
  return out;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so an accented letter stored
// in two bytes counts once.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

/// The first `n` characters of `text`.
std::string_view firstCharacters(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  // Cuts just before the lead byte of character `n` + 1, so a multi-byte character is never split.
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((text[i] & 0xC0) != 0x80 && seen++ == n) return text.substr(0, i);
  return text;
}

}  // namespace

// Takes the first bullet below the first heading that starts with "## what" in any case. None when
// there are no notes, no such heading, or no bullet before the next "## " heading; a "### "
// subheading does not end the search.
std::optional<std::string> MacUpdate::headline(const std::optional<std::string>& notes) {
  if (!notes) return std::nullopt;
  const auto all = lines(*notes);
  auto heading = std::find_if(all.begin(), all.end(), [](std::string_view line) {
    std::string lower(trimmed(line));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.starts_with("## what");
  });
  if (heading == all.end()) return std::nullopt;
  for (auto it = std::next(heading); it != all.end(); ++it) {
    const std::string_view line = trimmed(*it);
    if (line.starts_with("## ")) return std::nullopt;
    if (!line.starts_with("- ") && !line.starts_with("* ")) continue;
    const std::string_view item = line.substr(2);
    // A bullet that opens in bold is cut to the bold part: "- **Faster start** on login" gives
    // "Faster start". Without closing asterisks it falls through to the plain text below.
    if (item.starts_with("**"))
      if (const auto close = item.find("**", 2); close != std::string_view::npos) return std::string(item.substr(2, close - 2));
    std::string plain;
    for (char c : item)
      if (c != '*') plain += c;
    // Up to 70 characters pass whole; a longer text becomes 68 and an ellipsis, 69 in all.
    if (characters(plain) <= 70) return plain;
    return std::string(firstCharacters(plain, 68)) + "\u2026";
  }
  return std::nullopt;
}

std::string MacUpdate::hostOf(std::string_view url) {
  const auto address = webAddress(url);
  return address ? address->host : std::string();
}

// Hosts are compared in lower case and in full, except for the subdomain rule. Its leading dot
// matters: without it, another domain merely ending in the same letters would match.
bool MacUpdate::allowedHost(const std::optional<std::string>& host, std::string_view extraHost) {
  if (!host || host->empty()) return false;
  std::string h = *host;
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string extra(extraHost);
  std::transform(extra.begin(), extra.end(), extra.begin(), [](unsigned char c) { return std::tolower(c); });
  return h == "github.com" || h == "api.github.com" || h.ends_with(".githubusercontent.com") || (!extra.empty() && h == extra);
}

std::optional<MacUpdate::Release> MacUpdate::latest(std::string_view body) {
  using nlohmann::json;
  // With exceptions off, malformed JSON yields a discarded value, which fails the array test and
  // gives none.
  const json list = json::parse(body, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  auto text = [](const json& o, const char* key) -> std::optional<std::string> {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  };
  // Returns a pointer into `list`, valid only while that lives.
  auto asset = [&](const json& assets, std::string_view name) -> const json* {
    for (const json& a : assets)
      if (a.is_object() && text(a, "name") == name) return &a;
    return nullptr;
  };
  std::optional<Release> pick;
  for (const json& r : list) {
    // An entry that is not an object rejects the whole list, whereas an unsuitable release is
    // merely skipped.
    if (!r.is_object()) return std::nullopt;
    if (r.value("draft", json()) == json(true) || r.value("prerelease", json()) == json(true)) continue;
    const auto tag = text(r, "tag_name");
    const auto version = tag ? macVersion(*tag) : std::nullopt;
    if (!version) continue;
    const auto assets = r.find("assets");
    if (assets == r.end() || !assets->is_array()) continue;
    const json* zip = asset(*assets, archiveName);
    const json* sig = asset(*assets, signatureName);
    // A release counts only with both the archive and its signature attached.
    if (zip == nullptr || sig == nullptr) continue;
    const auto zipURL = text(*zip, "browser_download_url"), sigURL = text(*sig, "browser_download_url");
    const auto page = text(r, "html_url");
    if (!zipURL || hostOf(*zipURL).empty() || !sigURL || hostOf(*sigURL).empty() || !page || hostOf(*page).empty()) continue;
    const auto size = zip->find("size");
    // A size that is absent or not an integer becomes 0.
    Release candidate{*version, *tag, *zipURL, size != zip->end() && size->is_number_integer() ? size->get<std::int64_t>() : 0,
                      *page, headline(text(r, "body")), *sigURL};
    // The list's order does not decide: the highest version wins, and of equal versions the one
    // listed first stays.
    if (!pick || isNewer(candidate.version, pick->version)) pick = std::move(candidate);
  }
  return pick;
}

}  // namespace pemma
