#pragma once
// The what's-new card: the running version's features two to a row with
// Next and All changes, then what Pemma has done for the user so far (up to
// six totals) with OK. Its page, notes and totals are the centre's.

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <OlvaneKit/Recap/WhatsNew.hpp>

namespace pemma {

/// The card's interface texts by key; the key itself for one it does not know.
std::string_view whatsNewText(std::string_view key);

/// "9999", "12.3k", "1.2M".
std::string shortCount(std::int64_t n);

/// A chip's value and label as the card shows them.
struct ChipParts {
  std::string value;
  std::string label;
  bool operator==(const ChipParts&) const = default;
};
ChipParts chipParts(const WhatsNew::Chip& chip);

enum class WhatsNewAction { none, next, allChanges, ok };

/// Draws the card's `page` in [a, b] for `release` (none: the running
/// version's title and no features) and gives the button pressed.
WhatsNewAction drawWhatsNewCard(ImDrawList* dl, ImVec2 a, ImVec2 b, const std::optional<WhatsNew::Release>& release,
                                int page, const WhatsNew::Stats& stats, std::string_view runningVersion);

}  // namespace pemma
