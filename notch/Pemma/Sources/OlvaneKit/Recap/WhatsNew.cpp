/*
 * Loads the release catalogue from disk and works out what the card shows from it. load reads the
 * file up to a size limit and passes the text to decode, which checks each level with member and
 * texts before copying it into Release values. Faults travel upward as strings and gain their
 * place on the way: decode names the entry, load puts the file's path in front. The lookups after
 * load keep no state and work on the values passed in.
 */
#include "WhatsNew.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/files.hpp>

#include "../Updater/MacUpdate.hpp"

namespace pemma::WhatsNew {

namespace {

using nlohmann::json;
using Fault = std::unexpected<std::string>;

// The size must equal the number of rows: a larger one would leave empty pairs at the end, and an
// empty icon key would then match an empty symbol name instead of reaching the fallback.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> symbols{{
    {"update", "arrow.down.circle.fill"},
    {"languages", "globe"},
    {"terminal", "terminal.fill"},
    {"checklist", "checklist"},
    {"bell", "bell.badge.fill"},
    {"chat", "bubble.left.and.bubble.right.fill"},
    {"mic", "mic.fill"},
    {"phone", "iphone"},
    {"shield", "lock.shield.fill"},
    {"sparkles", "sparkles"},
    {"bolt", "bolt.fill"},
    {"puzzle", "puzzlepiece.extension.fill"},
    {"paint", "paintpalette.fill"},
    {"eye", "eye.fill"},
    {"keyboard", "keyboard.fill"},
    {"heart", "heart.fill"},
    {"clock", "clock.fill"},
    {"download", "shippingbox.fill"},
    {"bug", "ladybug.fill"},
}};

/// The member `key` of `object`, required to be of `type`.
std::expected<const json*, std::string> member(const json& object, const char* key, json::value_t type,
                                               const std::string& where) {
  // The pointer handed back points into the parsed document, so it may be used only while that
  // document lives.
  const auto it = object.find(key);
  if (it == object.end()) return Fault(fmt::format("{}: \"{}\" is missing", where, key));
  // The type must match exactly, so a null value is refused here too and reported as "is a null".
  if (it->type() != type) return Fault(fmt::format("{}: \"{}\" is a {}", where, key, it->type_name()));
  return &*it;
}

// Copies the strings out, so the result outlives the document. An empty object passes and gives an
// empty map.
std::expected<Texts, std::string> texts(const json& object, const char* key, const std::string& where) {
  auto found = member(object, key, json::value_t::object, where);
  if (!found) return Fault(found.error());
  Texts out;
  for (const auto& [language, value] : (*found)->items()) {
    // A bad value is reported with its full place, such as releases[0].items[2].title: "fr" is a
    // number.
    if (!value.is_string()) return Fault(fmt::format("{}.{}: \"{}\" is a {}", where, key, language, value.type_name()));
    out.emplace(language, value.get<std::string>());
  }
  return out;
}

}  // namespace

std::expected<std::vector<Release>, std::string> decode(std::string_view text) {
  // Declared outside the try block because the pointers taken below from member refer into it
  // until the function returns.
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    return Fault(fmt::format("not JSON at byte {}", e.byte));
  }
  if (!root.is_object()) return Fault("the file is not an object");
  auto releases = member(root, "releases", json::value_t::array, "the file");
  if (!releases) return Fault(releases.error());
  std::vector<Release> out;
  // Counted by index because the index goes into the fault text. Empty arrays pass, and keys not
  // asked for here are ignored.
  for (std::size_t r = 0; r < (*releases)->size(); ++r) {
    const json& entry = (**releases)[r];
    const std::string where = fmt::format("releases[{}]", r);
    if (!entry.is_object()) return Fault(where + " is not an object");
    auto version = member(entry, "version", json::value_t::string, where);
    if (!version) return Fault(version.error());
    auto items = member(entry, "items", json::value_t::array, where);
    if (!items) return Fault(items.error());
    Release release{(*version)->get<std::string>(), {}};
    for (std::size_t i = 0; i < (*items)->size(); ++i) {
      const json& item = (**items)[i];
      const std::string at = fmt::format("{}.items[{}]", where, i);
      if (!item.is_object()) return Fault(at + " is not an object");
      auto icon = member(item, "icon", json::value_t::string, at);
      if (!icon) return Fault(icon.error());
      auto title = texts(item, "title", at);
      if (!title) return Fault(title.error());
      auto detail = texts(item, "detail", at);
      if (!detail) return Fault(detail.error());
      release.items.push_back({(*icon)->get<std::string>(), std::move(*title), std::move(*detail)});
    }
    out.push_back(std::move(release));
  }
  return out;
}

std::filesystem::path catalogueFile(const std::filesystem::path& programFolder) {
  // The folder must come without a trailing slash: "/opt/x/bin" leads to "/opt/x/share/pemma",
  // while "/opt/x/bin/" has "/opt/x/bin" as its parent.
  const auto installed = programFolder.parent_path() / "share" / "pemma" / "whats-new.json";
  std::error_code ignored;
  // The overload with an error code does not throw for a failed lookup; such a failure counts as
  // not installed and the source tree's file is taken.
  if (std::filesystem::exists(installed, ignored)) return installed;
  return std::filesystem::path(PEMMA_SOURCE_RESOURCES) / "whats-new.json";
}

std::expected<std::vector<Release>, std::string> load(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fault(fmt::format("cannot read {}: {}", file.string(), std::strerror(errno)));
  std::string bytes;
  // The result is looked at only after the descriptor is closed, so the failure returns below do
  // not leak it. The limit is 1048576 bytes.
  const auto read = platform::files::read_up_to(fd, bytes, 1 << 20);
  ::close(fd);
  if (!read) return Fault(fmt::format("cannot read {}: {}", file.string(), read.error().message()));
  // A read that succeeded but holds false means the file went over the limit; it is refused whole,
  // not decoded from a cut text.
  if (!*read) return Fault(fmt::format("{} is larger than 1 MiB", file.string()));
  auto decoded = decode(bytes);
  if (!decoded) return Fault(fmt::format("{}: {}", file.string(), decoded.error()));
  return decoded;
}

// Keys are compared exactly, including case.
std::string_view symbol(std::string_view icon) {
  for (const auto& [key, name] : symbols)
    if (key == icon) return name;
  return "sparkles";
}

std::string text(const Texts& texts, const std::vector<std::string>& languages) {
  // Taken by value because the separators are rewritten in place.
  for (std::string language : languages) {
    std::replace(language.begin(), language.end(), '_', '-');
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= language.size();) {
      // The min turns "no more dashes" into the end of the string. With npos left as it is, dash +
      // 1 would wrap to 0 and the loop would never end.
      const std::size_t dash = std::min(language.find('-', start), language.size());
      // Empty pieces are dropped, so "pt--BR" splits like "pt-BR".
      if (dash > start) parts.push_back(language.substr(start, dash - start));
      start = dash + 1;
    }
    // Drops the last part after each miss: "zh_Hant_TW" tries "zh-Hant-TW", "zh-Hant", then "zh".
    // All forms of one language are tried before the next language.
    for (; !parts.empty(); parts.pop_back()) {
      std::string candidate;
      for (const std::string& part : parts) candidate += (candidate.empty() ? "" : "-") + part;
      if (auto it = texts.find(candidate); it != texts.end() && !it->second.empty()) return it->second;
    }
  }
  if (auto en = texts.find("en"); en != texts.end()) return en->second;
  // Compares the texts, not the language codes, so the choice does not depend on which languages
  // are there. With no texts at all the result is empty.
  std::optional<std::string> smallest;
  for (const auto& [language, value] : texts)
    if (!smallest || value < *smallest) smallest = value;
  return smallest.value_or("");
}

std::vector<Chip> chips(const Stats& s, std::size_t max) {
  // The order of this array is the order of the chips, and it follows ChipKind.
  const std::pair<ChipKind, std::int64_t> totals[] = {
      {ChipKind::sessions, s.sessions}, {ChipKind::agentTime, s.agentMinutes}, {ChipKind::lines, s.linesAdded},
      {ChipKind::approvals, s.approvals}, {ChipKind::words, s.words},         {ChipKind::saved, s.minutesSaved},
      {ChipKind::notes, s.notes}};
  std::vector<Chip> out;
  for (const auto& [kind, value] : totals)
    if (value > 0 && out.size() < max) out.push_back({kind, value});
  return out;
}

std::optional<Release> release(std::string_view version, const std::vector<Release>& catalogue) {
  // Two versions are equal when neither is newer, so the match follows isNewer's ordering and not
  // the spelling of the strings.
  for (const Release& r : catalogue)
    if (!MacUpdate::isNewer(r.version, version) && !MacUpdate::isNewer(version, r.version)) return r;
  return std::nullopt;
}

// The "v" of the tag is added here, so version comes without one: "1.2.0" gives the tag "v1.2.0".
std::string releasePage(std::string_view version) {
  return fmt::format("https://github.com/{}/releases/tag/v{}", MacUpdate::releaseRepository(), version);
}

}  // namespace pemma::WhatsNew
