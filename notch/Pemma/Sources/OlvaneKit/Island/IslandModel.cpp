/*
 * Looks up the fixed tables of the island: each screen's layout, the chat providers and the colour
 * of a project. The provider lookups scan the table in the header and give nothing when no row
 * matches exactly, whereas a layout is found directly by the screen's position in its enumeration.
 * A project's colour goes through three steps, exact key, contained key, then a hash into the
 * fallback colours, so every name gets some colour. Nothing here keeps state.
 */
#include "IslandModel.hpp"

#include <cctype>
#include <cstdint>

#include <platform/text.hpp>

namespace pemma {

namespace {

using enum AgentLayoutMode;

// Indexed by the number of the IslandView case, so the rows must stay in the order of that
// enumeration. A row left out at the end would still compile and take the defaults of ViewLayout.
constexpr std::array<ViewLayout, 24> VIEW_LAYOUTS{{
    {160, 68, {}, 58, pills},    // overview
    {160, 70, {}, 62, none},     // empty
    {160, 62, {}, 56, column},   // approval
    {160, 62, {}, 56, column},   // question
    {160, 62, {}, 58, column},   // error
    {160, 62, {}, 58, column},   // finished
    {160, 76, {}, 66, column},   // confused
    {176, 140, 104, 62, column}, // upload
    {176, 46, 118, 20, none},    // uploading
    {176, 60, 101, 52, column},  // choose
    {240, 56, {}, 46, column},   // mail
    {160, 52, {}, 44, column},   // prompt
    {160, 52, {}, 44, column},   // searching
    {160, 52, {}, 44, column},   // result
    {160, 60, {}, 50, column},   // note
    {150, 320, 90, 0, none},     // greeting
    {160, 68, {}, 58, none},     // wardrobe
    {160, 62, {}, 58, column},   // recap
    {160, 68, {}, 58, none},     // listening
    {160, 68, {}, 58, none},     // voiceResult
    {160, 58, {}, 52, none},     // capture
    {160, 62, {}, 58, none},     // update
    {232, 62, {}, 58, none},     // whatsNew
    {160, 58, {}, 52, none},     // launch
}};

struct ProjectColor {
  std::string_view key;
  std::string_view color;
};

// Checked in this order, so a name containing two keys gets the first.
constexpr std::array<ProjectColor, 10> PROJECT_COLORS{{
    {"tarnwick", "#FF5A4E"}, {"pemma", "#2EC4A0"}, {"olvane", "#F29B38"}, {"api", "#7C5CFF"},
    {"backend", "#7C5CFF"}, {"web", "#38BDF8"}, {"frontend", "#38BDF8"}, {"mobile", "#EC4899"},
    {"ios", "#EC4899"}, {"android", "#EC4899"},
}};

constexpr std::array<std::string_view, 4> FALLBACK_COLORS{"#22C55E", "#EAB308", "#60A5FA", "#E879F9"};

/// FNV-1a over the bytes: the same colour for a name in every run.
std::uint64_t stableHash(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::optional<ChatProvider> chatProviderFromRaw(std::string_view text) {
  for (const auto& row : CHAT_PROVIDERS)
    if (row.rawValue == text) return row.provider;
  return std::nullopt;
}

std::optional<ChatProvider> chatProviderFromPillId(std::string_view pillId) {
  for (const auto& row : CHAT_PROVIDERS)
    if (row.pillId == pillId) return row.provider;
  return std::nullopt;
}

const ViewLayout& viewLayout(IslandView view) { return VIEW_LAYOUTS[static_cast<std::size_t>(view)]; }

// Both key passes use the trimmed, lowercased name: " Pemma-API " equals no key, then contains
// "pemma" before "api" is tried, and gets #2EC4A0.
std::string colorForProject(std::string_view name) {
  const std::string key = platform::text::ascii_lower(platform::text::trim(name, platform::text::BLANK));
  for (const auto& row : PROJECT_COLORS)
    if (row.key == key) return std::string(row.color);
  for (const auto& row : PROJECT_COLORS)
    if (key.find(row.key) != std::string::npos) return std::string(row.color);
  // Changing the number or order of the fallback colours recolours projects that match no key.
  return std::string(FALLBACK_COLORS[stableHash(name) % FALLBACK_COLORS.size()]);
}

}  // namespace pemma
