#pragma once
// The weekly recap on the island: last week's figures with a share button
// and OK, or a line saying the week had no activity. The summary is read
// when the screen comes up and not refreshed while it stays.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Recap/WeeklySummary.hpp>

namespace pemma {

/// The recap's interface texts by key ("recap.title", "OK", …); the key
/// itself for one it does not know.
std::string_view recapText(std::string_view key);

/// One figure of the card: its value over its label.
struct RecapFigure {
  std::string value;
  std::string label;
  bool operator==(const RecapFigure&) const = default;
};

/// The card's figures in order: time, sessions and files always; commands,
/// lines and answered questions only when there were some.
std::vector<RecapFigure> recapFigures(const WeeklySummary& summary);

struct RecapCard {
  /// The screen is up (its summary was read for this showing).
  bool inView = false;
  std::optional<WeeklySummary> summary;
  /// The share button is offered (a share window can be opened).
  bool canShare = true;
};

enum class RecapCardAction { none, share, ok };

/// Draws the card in [a, b] and gives the button pressed.
RecapCardAction drawRecapCard(ImDrawList* dl, ImVec2 a, ImVec2 b, const RecapCard& card);

}  // namespace pemma
