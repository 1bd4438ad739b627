#pragma once
// The phone link's wire helpers: the line protocol between Pemma and a
// paired Android phone (framing, the phone's messages, Pemma's own lines),
// and the small pure functions the rest of the link shares. Everything here
// is pure and may run on any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pemma {

/// Compares two texts byte by byte without leaving early, so the time
/// taken does not tell how much of a secret matched. Texts of different
/// lengths are unequal at once (the length is not secret); two empty texts
/// are equal.
bool waConstantTimeEqual(std::string_view a, std::string_view b);

/// The chosen option labels of an answer: one list per question.
using AndroidLinkPicks = std::vector<std::vector<std::string>>;

namespace AndroidLinkProtocol {

inline constexpr int VERSION = 1;
/// The longest line either side may send, and the most unfinished bytes a
/// reader holds.
inline constexpr std::size_t MAX_LINE_BYTES = 65536;
/// A sessions line with details above this many bytes is sent with fewer steps.
inline constexpr std::size_t SESSIONS_LINE_TARGET = 57344;
inline constexpr std::string_view SERVICE_TYPE = "_olvane._tcp";
inline constexpr std::string_view OS_NAME = "linux";

/// The eleven session state names a phone knows.
const std::set<std::string, std::less<>>& states();

/// One compact line: keys sorted at every level, "/" left alone, bad UTF-8
/// repaired; "{}" for a value JSON cannot hold (a number that is not finite)
/// or anything that is not an object.
std::string json(const nlohmann::json& object);

// Text measures. A scalar is one Unicode scalar value; bytes that are not
// UTF-8 count one each.
std::size_t scalarCount(std::string_view text);
/// The first `limit` scalars of `text`.
std::string clip(std::string_view text, std::size_t limit);
/// `text` without white space other than line breaks (tabs and the Unicode
/// space separators) at either end.
std::string_view trimSpaces(std::string_view text);
/// `text` without white space or line breaks at either end.
std::string_view trimSpacesAndLines(std::string_view text);
/// Empty once `trimSpaces` has run.
bool isBlank(std::string_view text);

/// Steps for the phone: blank ones dropped, each cut to 200 scalars, the last 20.
std::vector<std::string> cleanSteps(const std::vector<std::string>& steps);
/// The last part of a path, without control characters, trimmed, at most 64
/// scalars; nothing for an empty result, "." or "..".
std::optional<std::string> projectName(std::string_view pathOrName);
/// "#" and six hexadecimal digits.
bool isColor(std::string_view text);
/// 32 characters of A-Z, a-z, 0-9, "-" and "_" from the secure random source.
std::string randomToken();
/// The first 16 digits of a hexadecimal fingerprint, lower case; nothing for
/// a text that is not hexadecimal or is shorter.
std::optional<std::string> fingerprintId(std::string_view fingerprint);
/// The Bonjour instance name for a computer name: trimmed, at most 48
/// characters, "tarnwick" when nothing is left.
std::string instanceName(std::string_view name);
/// The computer's pretty name (PRETTY_HOSTNAME of /etc/machine-info) or its
/// host name, at most 48 characters.
std::string computerName();
/// The same from a given machine-info text and host name (for tests).
std::string computerName(std::string_view machineInfo, std::string_view hostName);
/// Private, loopback and link-local addresses (4 bytes).
bool isLocalV4(std::span<const unsigned char> address);
/// Unique-local, link-local, loopback and mapped local IPv4 (16 bytes).
bool isLocalV6(std::span<const unsigned char> address);
/// Two lower-case hexadecimal digits per byte.
std::string hex(std::string_view bytes);

/// "olvane://pair?v=1&host=…&port=…&fp=…&token=…&name=…".
std::string pairingURL(std::string_view host, int port, std::string_view fingerprint, std::string_view token,
                       std::string_view name);

/// The "welcome" line for a phone granted `caps` (its `offered` names).
std::string welcomeLine(const std::vector<std::string>& caps, std::string_view desktop);
/// The "error" line written just before a connection closes.
std::string errorLine(std::string_view code, std::string_view message);
std::string pongLine();
/// {"type":"approvalResolved","fingerprint":…}
std::string resolvedLine(std::string_view fingerprint);

}  // namespace AndroidLinkProtocol

/// Cuts the received bytes into lines.
struct AndroidLinkLineReader {
  std::string buffer;  ///< bytes not yet ended by a line feed

  /// The complete lines in `bytes` (a CR before the LF dropped, empty lines
  /// skipped), or nothing when a line or the unfinished rest exceeds 65536
  /// bytes: the peer broke the protocol and the connection ends.
  std::optional<std::vector<std::string>> feed(std::string_view bytes);
};

/// The capabilities a phone was granted.
struct AndroidLinkCaps {
  bool details = false;
  bool answers = false;
  bool usage = false;
  /// The granted names in the order "details", "answers", "usage".
  std::vector<std::string> offered() const;
  bool operator==(const AndroidLinkCaps&) const = default;
};

/// What one line from a phone means.
struct AndroidLinkIncoming {
  enum class Kind { hello, decision, answer, other, ping, bye };
  Kind kind = Kind::other;
  // hello
  std::string token;
  std::optional<long long> version;
  std::string device;
  std::set<std::string> caps;
  // decision and answer
  std::string fingerprint;
  std::string decision;
  AndroidLinkPicks picks;
  // other
  std::string type;

  /// Nothing for a line that is not a JSON object.
  static std::optional<AndroidLinkIncoming> parse(std::string_view line);
  /// 1 to 4 lists of at most 8 texts each; nothing for any other shape.
  static std::optional<AndroidLinkPicks> parsePicks(const nlohmann::json* value);
};

/// What the hub hands one subscriber.
struct AndroidLinkOut {
  enum class Kind { line, close };
  Kind kind = Kind::line;
  std::string line;  ///< one JSON line without its line feed
  std::string code, message;

  static AndroidLinkOut makeLine(std::string text) { return {Kind::line, std::move(text), {}, {}}; }
  static AndroidLinkOut makeClose(std::string code, std::string message) {
    return {Kind::close, {}, std::move(code), std::move(message)};
  }
};

}  // namespace pemma
