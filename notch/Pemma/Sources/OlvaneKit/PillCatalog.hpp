#pragma once
// The pills the notch offers for agents and where they are coded, with the
// name and colour each has until the user picks another colour, and the
// user's own colours as stored under "pillColors".

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "IslandModel.hpp"

namespace pemma {

/// The group of a catalogue entry: where the user codes, or an agent.
enum class PillCategory { workspace, agent };

struct PillDefinition {
  std::string_view id;
  std::string_view name;
  std::string_view defaultColor;  ///< "#" and six upper-case hex digits
  AgentSource source = AgentSource::agent;
  PillCategory category = PillCategory::agent;
  bool comingSoon = false;  ///< announced, not usable yet
};

namespace PillCatalog {

/// The entries of the agents' and workspaces' pills, in catalogue order.
std::span<const PillDefinition> agents();
/// The entry of a pill id (a pop-out's "#n" ignored), or none.
const PillDefinition* definition(std::string_view pillId);
/// Whether the pill may be the main pill: a usable entry of the first
/// category (where the user codes), named by its exact id.
bool canBeMain(std::string_view pillId);

}  // namespace PillCatalog

namespace PillColors {

/// "#" and six upper-case hex digits from a colour with or without its
/// "#"; none for anything else.
std::optional<std::string> normalized(std::string_view color);
/// The user's colour of a catalogue id in the stored "pillColors" object.
std::optional<std::string> stored(const nlohmann::json& pillColors, std::string_view id);
/// The colour a catalogue pill shows: the user's, normalised, else its default.
std::string colorOf(const PillDefinition& definition, const nlohmann::json& pillColors);

}  // namespace PillColors

}  // namespace pemma
