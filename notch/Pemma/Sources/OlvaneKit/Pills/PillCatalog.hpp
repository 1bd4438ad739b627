#pragma once
// Every pill the island knows, with the name and colour each has until the
// user picks another colour; the part of it this program offers; and the
// user's own colours as stored under "pillColors".

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "../Island/IslandModel.hpp"

namespace pemma {

/// The group of a catalogue entry, in the settings' order: where the user
/// codes, agents, the chat's providers, services.
enum class PillCategory { workspace, agent, ai, service };

/// The group's title in the settings: "Where you code", "Agents", "AI for
/// the chat", "Services".
std::string_view title(PillCategory category);

struct PillDefinition {
  std::string_view id;
  std::string_view name;
  std::string_view defaultColor;  ///< "#" and six upper-case hex digits
  PillCategory category = PillCategory::agent;
  std::string_view subtitle;  ///< "Integration", "Agent" or "Chat"
  AgentSource source = AgentSource::agent;
  bool comingSoon = false;  ///< announced, not usable yet
  bool githubOnly = false;
};

/// The subtitle under a session of this pill: the name of where the user
/// codes (Claude Code, Cursor, Codex), of Hermes or Claude Desktop; "Agent"
/// for every other pill.
std::string_view sessionSubtitle(const PillDefinition& definition);

namespace PillCatalog {

/// The whole catalogue (30 entries), in order.
std::span<const PillDefinition> all();
/// The ids of the catalogue this program does not offer: the chat
/// providers' pills and the services' pills.
std::span<const std::string_view> notInTarnwick();
/// The entries this program offers: `all` without `notInTarnwick`, in
/// catalogue order (where the user codes, then the agents).
std::span<const PillDefinition> available();
/// Whether `pillId` is exactly the id of an offered entry.
bool isAvailable(std::string_view pillId);
/// The entry of a pill id in the whole catalogue (a pop-out's "#n"
/// ignored), or none.
const PillDefinition* definition(std::string_view pillId);
/// Whether the pill may be the main pill: an offered, usable entry of the
/// first category (where the user codes), named by its exact id.
bool canBeMain(std::string_view pillId);

}  // namespace PillCatalog

class Defaults;

namespace PillColors {

/// The colours the settings' colour picker offers, in order.
std::span<const std::string_view> palette();
/// The user's colours from a stored "pillColors" value: only a dictionary
/// counts, and of it only entries with a non-empty key and a string value
/// that normalises; the colours come back normalised.
std::map<std::string, std::string> parsed(const std::optional<nlohmann::json>& value);
/// The user's colours as stored under "pillColors".
std::map<std::string, std::string> stored(const Defaults& defaults);
/// Replaces the stored colours (callers pass normalised ones); an empty map
/// removes the key.
void setStored(Defaults& defaults, const std::map<std::string, std::string>& colors);

/// "#" and six upper-case hex digits from a colour with or without its
/// "#", white space and line ends around it dropped; none for anything else.
std::optional<std::string> normalized(std::string_view color);
/// The user's colour of a catalogue id in the stored "pillColors" object.
std::optional<std::string> stored(const nlohmann::json& pillColors, std::string_view id);
/// The colour a catalogue pill shows: the user's, normalised, else its default.
std::string colorOf(const PillDefinition& definition, const nlohmann::json& pillColors);

}  // namespace PillColors

}  // namespace pemma
