#pragma once
// The card a catalogue pill shows while no card of its own applies: its
// name and subtitle, its setup status, and its actions.

#include <string>
#include <string_view>

#include <OlvaneKit/IslandModel.hpp>

namespace pemma {

struct CardFrame;

/// "Claude Code" for Claude Code's pill, else the catalogue's name, else
/// the task's own.
std::string fallbackTitle(const AgentTask& task);
/// The catalogue's subtitle, "Integration" for a pill it does not know.
std::string_view fallbackSubtitle(const AgentTask& task);

void drawFallbackCard(CardFrame& frame);

}  // namespace pemma
