#pragma once
// Every pill the island knows, with the name and colour each has until the
// user picks another colour; the part of it this program offers; and the
// user's own colours as stored under "pillColors".

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "IslandModel.hpp"

namespace pemma {

/// The group of a catalogue entry, in the settings' order: where the user
/// codes, agents, the chat's providers, services.
enum class PillCategory { workspace, agent, ai, service };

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

namespace PillColors {

/// "#" and six upper-case hex digits from a colour with or without its
/// "#", white space and line ends around it dropped; none for anything else.
std::optional<std::string> normalized(std::string_view color);
/// The user's colour of a catalogue id in the stored "pillColors" object.
std::optional<std::string> stored(const nlohmann::json& pillColors, std::string_view id);
/// The colour a catalogue pill shows: the user's, normalised, else its default.
std::string colorOf(const PillDefinition& definition, const nlohmann::json& pillColors);

}  // namespace PillColors

}  // namespace pemma
