#include "FallbackCard.hpp"

#include <OlvaneKit/Cards/CardRoute.hpp>
#include <OlvaneKit/PillCatalog.hpp>

#include <Pemma/Screens/IslandControls.hpp>

#include "CardHost.hpp"

namespace pemma {

std::string fallbackTitle(const AgentTask& task) {
  if (cardBaseId(task.id) == "integration_claude") return "Claude Code";
  if (const PillDefinition* definition = PillCatalog::definition(task.id)) return std::string(definition->name);
  return task.name;
}

std::string_view fallbackSubtitle(const AgentTask& task) {
  const PillDefinition* definition = PillCatalog::definition(task.id);
  return definition ? definition->subtitle : std::string_view("Integration");
}

void drawFallbackCard(CardFrame& frame) {
  ImDrawList* dl = frame.dl;
  const float left = frame.left();
  const float right = frame.b.x - 36;
  const float y = frame.a.y + 4 + 6;
  // Header: dot, title, subtitle.
  dl->AddCircleFilled({left + 3.5f, y + 6}, 3.5f, hexColor(frame.task.color));
  float x = left + 7 + 6;
  const std::string title = fitText(fallbackTitle(frame.task), 12, std::max(right - x - 60, 20.0f), Weight::semibold);
  drawText(dl, {x, y}, 12, hexColor("#F5F6F8"), title, Weight::semibold);
  x += textWidth(title, 12, Weight::semibold) + 6;
  drawText(dl, {x, y + 1}, 11, hexColor("#8E939C"), fitText(fallbackSubtitle(frame.task), 11, std::max(right - x, 0.0f)));
}

}  // namespace pemma
