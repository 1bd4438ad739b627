#pragma once
// The focus timer's card in the island (title, phase, time, its buttons and
// the eight-second banner) and its pill's label. Both hold no timer state:
// they read the controller each frame.

#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Shared/Instant.hpp>

namespace pemma {

class CardRegistry;
struct CardFrame;
class Defaults;
class RarurididaController;

/// What the card shows at one moment.
struct RarurididaCard {
  enum class Action { begin, pause, resume, end };
  struct Button {
    std::string title;
    bool filled = false;
    Action action = Action::begin;
    bool operator==(const Button&) const = default;
  };
  std::string status;  ///< "Ready", "Work", "Rest", "Paused"
  std::string time;    ///< "25:00"
  std::optional<std::string> banner;
  std::vector<Button> buttons;
  std::string accent;  ///< the pill's colour
};

RarurididaCard rarurididaCard(const RarurididaController& timer, const Defaults& defaults, Instant at);
/// The pill's label: the banner, else the time left, else "Raruridida".
std::string rarurididaPillLabel(const RarurididaController& timer, Instant at);

/// Draws the timer's card in the frame; a tapped button acts at once.
void drawRarurididaCard(CardFrame& frame, RarurididaController& timer, const Defaults& defaults);
/// Registers the card of `timer` (the program passes the shared one).
void addRarurididaCards(CardRegistry& cards, RarurididaController& timer, const Defaults& defaults);

}  // namespace pemma
