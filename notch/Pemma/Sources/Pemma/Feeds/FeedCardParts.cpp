/*
 * Looks up a pill's accent colour and lays out the header row that the feeds' cards have in
 * common.
 */
#include "FeedCardParts.hpp"

#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include <Pemma/Screens/IslandControls.hpp>

namespace pemma {

std::string pillAccent(std::string_view pillId, const char* fallback, const Defaults& defaults) {
  const PillDefinition* definition = PillCatalog::definition(pillId);
  if (definition == nullptr) return fallback;
  // Without stored pill colours an empty object goes in, so the lookup still has something to
  // read.
  return PillColors::colorOf(*definition, defaults.value("pillColors").value_or(nlohmann::json::object()));
}

float drawCardHeader(ImDrawList* dl, float left, float y, const std::string& accent, std::string_view title,
                     std::string_view subtitle) {
  dl->AddCircleFilled({left + 3.5f, y + 7}, 3.5f, hexColor(accent));
  // Past the dot's width of 7 and a gap of 6; the subtitle follows the measured title after
  // another 6.
  float x = left + 7 + 6;
  drawText(dl, {x, y}, 12, hexColor("#F5F6F8"), title, Weight::semibold);
  x += textWidth(title, 12, Weight::semibold) + 6;
  drawText(dl, {x, y + 1}, 11, hexColor("#8E939C"), subtitle);
  return x + textWidth(subtitle, 11);
}

}  // namespace pemma
