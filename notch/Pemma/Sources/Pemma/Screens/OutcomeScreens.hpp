#pragma once
// The short cards: an agent stopped on an error, an agent finished its turn,
// and the empty island. Each gives the way back to the session or closes.

#include <OlvaneKit/Island/IslandModel.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ScreenEvent.hpp"

struct ImDrawList;
struct ImVec2;

namespace pemma {

/// The error card's last meaningful line.
std::string errorDetail(const AgentTask* task);
/// The finished card's line: the final line whenever there is one.
std::string finishedDetail(const AgentTask* task);

/// "Workflow stopped." for an n8n run, else "Session stopped on an error.".
std::string_view errorTitle(const AgentTask* task);
/// "Claude Code", "n8n" or "Agent".
std::string_view errorWho(const AgentTask* task);
/// "finished" for a plain agent, else "Claude Code finished".
std::string_view finishedWho(const AgentTask* task);

struct OutcomeButton {
  std::string_view title;
  ScreenEvent::Kind kind;
  bool primary = false;
  bool operator==(const OutcomeButton&) const = default;
};

/// The button row: the way back ("Open in n8n" when an address is known for
/// an n8n run, "Open Claude" for the desktop app's pills, else "Open
/// terminal"), then "OK".
std::vector<OutcomeButton> outcomeButtons(const AgentTask* task, bool errorCard, bool hasN8nAddress);

/// The error card; `n8nAddress` is the stored n8n address, when any.
std::optional<ScreenEvent> drawError(ImDrawList* dl, ImVec2 a, ImVec2 b, const AgentTask* task,
                                     const std::optional<std::string>& n8nAddress);
/// Up to `lines` wrapped lines of `text` at `width`, the last one cut with "…".
void clampedText(ImDrawList* dl, ImVec2 at, float size, ImU32 color, std::string_view text, float width, int lines);

std::optional<ScreenEvent> drawFinished(ImDrawList* dl, ImVec2 a, ImVec2 b, const AgentTask* task);
/// The notice after too many clicks on the mascot; no controls.
void drawConfused(ImDrawList* dl, ImVec2 a, ImVec2 b);
/// The empty island's invitation with "Ask Claude".
std::optional<ScreenEvent> drawEmpty(ImDrawList* dl, ImVec2 a, ImVec2 b);

}  // namespace pemma
