/*
 * Holds the phone link's text handling in both directions. Received bytes go through
 * AndroidLinkLineReader::feed, which cuts them into lines, and AndroidLinkIncoming::parse turns
 * one line into a typed message. Outgoing lines are built as JSON objects and pass through json,
 * which keeps them on one line. The clipping and trimming helpers share scalars, so they cut
 * between characters and not inside a UTF-8 sequence. The line reader's buffer is the state that
 * carries over between calls.
 */
#include "AndroidLinkProtocol.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sodium.h>
#include <platform/url.hpp>
#include <platform/utf8.hpp>

namespace pemma {

bool waConstantTimeEqual(std::string_view a, std::string_view b) {
  // libsodium's comparison takes the same time wherever the bytes differ.
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

namespace AndroidLinkProtocol {
namespace {

// Line breaks are left out here on purpose of the split with isLineBreak: trimSpaces uses this
// test alone, so a text holding just a line feed does not count as blank.
bool isSpaceScalar(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}
bool isLineBreak(char32_t c) {
  return c == U'\n' || c == 0x0B || c == 0x0C || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}
// Tab, line feed and carriage return fall under c < 0x20. The later ranges hold invisible
// characters such as zero-width spaces and direction marks, which would change how a name is
// displayed.
bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

/// Scalars with their byte offsets; an ill-formed byte is its own entry.
struct Scalar {
  char32_t value;  ///< 0xFFFFFFFF for a byte that is not UTF-8
  std::size_t begin, end;
};
std::vector<Scalar> scalars(std::string_view s) {
  std::vector<Scalar> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    // next moves i past what it read, and the loop relies on that to end. The entry's range is
    // therefore start up to the new i.
    const auto cp = platform::utf8::next(s, i);
    out.push_back({cp ? *cp : 0xFFFFFFFF, start, i});
  }
  return out;
}

// Trims whole scalars, so a multi-byte space goes as a unit. The result is a view into the
// caller's text and must not outlive it.
template <class Drop>
std::string_view trimBy(std::string_view text, Drop drop) {
  const auto list = scalars(text);
  std::size_t first = 0, last = list.size();
  while (first < last && drop(list[first].value)) ++first;
  while (last > first && drop(list[last - 1].value)) --last;
  // Needed before the line below: with nothing left, list may be empty and list[last - 1] would be
  // out of range.
  if (first == last) return {};
  return text.substr(list[first].begin, list[last - 1].end - list[first].begin);
}

// Walks nested arrays and objects. Without this check the JSON library would write NaN or infinity
// as null, whereas json gives up the whole object as "{}".
bool finiteEverywhere(const nlohmann::json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured())
    for (const auto& item : value)
      if (!finiteEverywhere(item)) return false;
  return true;
}

}  // namespace

const std::set<std::string, std::less<>>& states() {
  // The comparator std::less<> lets callers look up a string_view without building a string.
  static const std::set<std::string, std::less<>> names{"idle",  "working",  "thinking",  "searching",
                                                         "approval", "question", "error",    "finished",
                                                         "ratelimit", "sleeping", "dizzy"};
  return names;
}

std::string json(const nlohmann::json& object) {
  if (!object.is_object() || !finiteEverywhere(object)) return "{}";
  try {
    // An indent of -1 gives a single line, and line feeds inside strings are escaped, so the
    // result cannot break the line framing. Ill-formed UTF-8 is replaced instead of throwing.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return "{}";
  }
}

std::size_t scalarCount(std::string_view text) { return scalars(text).size(); }

std::string clip(std::string_view text, std::size_t limit) {
  const auto list = scalars(text);
  if (list.size() <= limit) return std::string(text);
  // The cut falls at the end of the last kept scalar: "aéz" has ends 1, 3 and 4, so a limit of 2
  // keeps 3 bytes. The test for 0 stops limit - 1 from wrapping around.
  return std::string(text.substr(0, limit == 0 ? 0 : list[limit - 1].end));
}

std::string_view trimSpaces(std::string_view text) { return trimBy(text, isSpaceScalar); }
std::string_view trimSpacesAndLines(std::string_view text) {
  return trimBy(text, [](char32_t c) { return isSpaceScalar(c) || isLineBreak(c); });
}
bool isBlank(std::string_view text) { return trimSpaces(text).empty(); }

std::vector<std::string> cleanSteps(const std::vector<std::string>& steps) {
  std::vector<std::string> kept;
  for (const auto& step : steps)
    if (!isBlank(step)) kept.push_back(clip(step, 200));
  // Steps are in the order given, so erasing from the front keeps the latest: of 25 kept steps the
  // first 5 go.
  if (kept.size() > 20) kept.erase(kept.begin(), kept.end() - 20);
  return kept;
}

// Both slash kinds separate parts, and trailing ones go first so that "/srv/app/" gives "app" and
// not an empty name. A path of slashes alone gives nothing.
std::optional<std::string> projectName(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto cut = path.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::string clean;
  for (const auto& s : scalars(last))
    if (s.value == 0xFFFFFFFF || !isControl(s.value)) clean.append(last.substr(s.begin, s.end - s.begin));
  // Trimming comes after the control characters are removed, because removing them can leave a
  // space at either end.
  std::string result = clip(trimSpaces(clean), 64);
  if (result.empty() || result == "." || result == "..") return std::nullopt;
  return result;
}

bool isColor(std::string_view text) {
  return text.size() == 7 && text[0] == '#' &&
         std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string randomToken() {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string token;
  // The alphabet has 64 characters, so each draw adds 6 bits and the token holds 192. None of
  // these characters needs escaping in a URL.
  for (int i = 0; i < 32; ++i) token += alphabet[randombytes_uniform(64)];
  return token;
}

std::optional<std::string> fingerprintId(std::string_view fingerprint) {
  std::string lower(trimSpacesAndLines(fingerprint));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.size() < 16) return std::nullopt;
  // The whole trimmed text must be hexadecimal, not just the 16 digits that are returned, so a
  // fingerprint written with colons is refused.
  if (!std::all_of(lower.begin(), lower.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  return lower.substr(0, 16);
}

std::string instanceName(std::string_view name) {
  const std::string cut = clip(trimSpacesAndLines(name), 48);
  // Trimmed again because the cut at 48 can land right after a space. The view points into cut,
  // which is why cut is a named string.
  std::string result(trimSpacesAndLines(cut));
  return result.empty() ? "tarnwick" : result;
}

std::string computerName(std::string_view machineInfo, std::string_view hostName) {
  std::istringstream lines{std::string(machineInfo)};
  std::string line;
  while (std::getline(lines, line)) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    // Quotes go only as a matching pair, so "Desk 4" in quotes becomes Desk 4. The size test keeps
    // a lone quote from being taken as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // A blank value does not end the search; a later line may still supply the name before the
    // host name is used.
    if (!trimSpacesAndLines(value).empty()) return clip(value, 48);
  }
  return clip(hostName, 48);
}

std::string computerName() {
  std::ifstream file("/etc/machine-info");
  std::stringstream info;
  // A file that cannot be opened leaves info empty, which leads to the host name.
  if (file) info << file.rdbuf();
  char host[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the array keeps its last zero in place, so the name stays
  // terminated even if it was truncated.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return computerName(info.str(), host);
}

bool isLocalV4(std::span<const unsigned char> a) {
  if (a.size() != 4) return false;
  // The mask on the second byte accepts 172.16 to 172.31: 31 & 0xF0 is 16, while 32 & 0xF0 is 32.
  return a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
         (a[0] == 192 && a[1] == 168);
}

bool isLocalV6(std::span<const unsigned char> a) {
  if (a.size() != 16) return false;
  // A first byte of 0xFC or 0xFD is unique-local; 0xFE with a second byte from 0x80 to 0xBF is
  // link-local. The forms below all start with a zero byte.
  if (a[0] != 0) return (a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80);
  const auto zero = [&](std::size_t from, std::size_t to) {
    return std::all_of(a.begin() + from, a.begin() + to, [](unsigned char b) { return b == 0; });
  };
  if (zero(1, 10) && a[10] == 0xFF && a[11] == 0xFF) return isLocalV4(a.subspan(12));
  return zero(1, 15) && a[15] == 1;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index before the table.
  // The byte 0xAF gives "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The fingerprint and token are inserted without encoding, so they must hold no URL separators;
// hex and randomToken output meets that.
std::string pairingURL(std::string_view host, int port, std::string_view fingerprint, std::string_view token,
                       std::string_view name) {
  return "olvane://pair?v=1&host=" + platform::url::percent_encode(host, ":") + "&port=" + std::to_string(port) + "&fp=" +
         std::string(fingerprint) + "&token=" + std::string(token) + "&name=" + platform::url::percent_encode(name);
}

std::string welcomeLine(const std::vector<std::string>& caps, std::string_view desktop) {
  nlohmann::json line{{"type", "welcome"}, {"v", VERSION}, {"desktop", std::string(desktop)}, {"os", std::string(OS_NAME)}};
  // With nothing granted the "caps" key is left out, not sent as an empty list.
  if (!caps.empty()) line["caps"] = caps;
  return AndroidLinkProtocol::json(line);
}

std::string errorLine(std::string_view code, std::string_view message) {
  return AndroidLinkProtocol::json(
      {{"type", "error"}, {"code", std::string(code)}, {"message", std::string(message)}});
}

std::string pongLine() { return AndroidLinkProtocol::json({{"type", "pong"}}); }

std::string resolvedLine(std::string_view fingerprint) {
  return AndroidLinkProtocol::json({{"type", "approvalResolved"}, {"fingerprint", std::string(fingerprint)}});
}

}  // namespace AndroidLinkProtocol

// Feeding "a\r\nb" returns "a" and keeps "b"; feeding "c\n" next returns "bc". On nothing, lines
// already cut in the same call are lost and the buffer is not tidied, so the reader should not be
// fed again.
std::optional<std::vector<std::string>> AndroidLinkLineReader::feed(std::string_view bytes) {
  buffer.append(bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = buffer.find('\n', start);
    if (end == std::string::npos) break;
    std::string_view line(buffer.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() > AndroidLinkProtocol::MAX_LINE_BYTES) return std::nullopt;
    lines.emplace_back(line);
  }
  // Erased once after the loop, because the line views point into the buffer until they are
  // copied.
  buffer.erase(0, start);
  if (buffer.size() > AndroidLinkProtocol::MAX_LINE_BYTES) return std::nullopt;
  return lines;
}

std::vector<std::string> AndroidLinkCaps::offered() const {
  std::vector<std::string> names;
  if (details) names.emplace_back("details");
  if (answers) names.emplace_back("answers");
  if (usage) names.emplace_back("usage");
  return names;
}

namespace {

// A missing key and a value that is not text both give an empty string, so callers cannot tell
// these cases apart.
std::string textOf(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// The integer value of a JSON number (a fraction is cut off); nothing for
/// anything else, booleans included.
std::optional<long long> integerOf(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    // Larger unsigned values would turn negative in a long long.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(LLONG_MAX))
      return std::nullopt;
    return value->get<long long>();
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // The bound sits just under 2^63, about 9.223e18, because casting a double outside the range
    // is undefined. 1.9 becomes 1.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
    return static_cast<long long>(d);
  }
  return std::nullopt;
}

}  // namespace

// One wrong element rejects the whole answer, so picks are never partly filled. An inner list may
// be empty, and [["Yes"],[]] gives two lists in the same order.
std::optional<AndroidLinkPicks> AndroidLinkIncoming::parsePicks(const nlohmann::json* value) {
  if (!value || !value->is_array() || value->empty() || value->size() > 4) return std::nullopt;
  AndroidLinkPicks picks;
  for (const auto& group : *value) {
    if (!group.is_array() || group.size() > 8) return std::nullopt;
    std::vector<std::string> labels;
    for (const auto& label : group) {
      if (!label.is_string()) return std::nullopt;
      labels.push_back(label.get<std::string>());
    }
    picks.push_back(std::move(labels));
  }
  return picks;
}

std::optional<AndroidLinkIncoming> AndroidLinkIncoming::parse(std::string_view line) {
  // The false argument turns parse errors into a discarded value instead of an exception.
  const auto object = nlohmann::json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  AndroidLinkIncoming in;
  const std::string type = textOf(object, "type");
  const auto member = [&](const char* key) -> const nlohmann::json* {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  if (type == "hello") {
    in.kind = Kind::hello;
    in.token = textOf(object, "token");
    in.version = integerOf(member("v"));
    in.device = textOf(object, "device");
    if (const auto* caps = member("caps"); caps && caps->is_array())
      for (const auto& name : *caps)
        if (name.is_string()) in.caps.insert(name.get<std::string>());
  } else if (type == "decision") {
    in.kind = Kind::decision;
    in.fingerprint = textOf(object, "fingerprint");
    in.decision = textOf(object, "decision");
  } else if (type == "answer") {
    if (auto picks = parsePicks(member("picks"))) {
      in.kind = Kind::answer;
      in.picks = std::move(*picks);
      in.fingerprint = textOf(object, "fingerprint");
    } else {
      // An answer with unusable picks is reported as other with type "answer", and its fingerprint
      // stays empty, so it cannot be taken for a real answer.
      in.kind = Kind::other;
      in.type = type;
    }
  } else if (type == "ping") {
    in.kind = Kind::ping;
  } else if (type == "bye") {
    in.kind = Kind::bye;
  } else {
    in.kind = Kind::other;
    in.type = type;
  }
  return in;
}

}  // namespace pemma
