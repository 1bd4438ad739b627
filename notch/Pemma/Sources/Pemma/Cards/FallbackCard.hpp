#pragma once
// The card a catalogue pill shows while no card of its own applies: its
// name and subtitle, its setup status, and its actions.

#include <string>
#include <string_view>

#include <OlvaneKit/Island/IslandModel.hpp>

namespace pemma {

struct CardFrame;
class CardRegistry;
struct IntegrationFacts;

/// "Claude Code" for Claude Code's pill, else the catalogue's name, else
/// the task's own.
std::string fallbackTitle(const AgentTask& task);
/// The catalogue's subtitle, "Integration" for a pill it does not know.
std::string_view fallbackSubtitle(const AgentTask& task);

/// The status facts of the frame's pill from the card's services, the
/// state and the modules' fact sources.
IntegrationFacts fallbackFacts(const CardFrame& frame, const CardRegistry& cards);

/// Draws the header, the status line and the action row; a tapped button
/// acts at once (the refreshes only start their requests).
void drawFallbackCard(CardFrame& frame, const CardRegistry& cards);

}  // namespace pemma
