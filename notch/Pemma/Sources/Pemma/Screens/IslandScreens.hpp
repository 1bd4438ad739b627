#pragma once
// The screens of the open island below its header, chosen by the screen the
// state names: the focused session (with a diff card over it), approval,
// question, error, finished, confused and the empty state. What AppState does not
// carry (the waiting question, the diffs, the n8n address) comes in here,
// and the answers go out through `onEvent`.

#include <functional>
#include <optional>
#include <string>

#include <platform/process.hpp>

#include "OutcomeScreens.hpp"
#include "QuestionScreen.hpp"
#include "ScreenEvent.hpp"
#include "SessionScreen.hpp"

struct ImDrawList;
struct ImVec2;

namespace pemma {

class AppState;
class Bus;

struct IslandScreens {
  QuestionFeed question;
  QuestionCard questionCard;
  /// The diff card on show over the focused session.
  std::optional<DiffCard> diff;
  /// Finds a diff by pill kind and diff id (the hook server's diffs).
  std::function<std::optional<DiffCard>(const std::string& pillKind, const std::string& id)> findDiff;
  std::optional<std::string> n8nAddress;
  /// Decisions, answers and requests to open things.
  std::function<void(const ScreenEvent&)> onEvent;
  /// Starts what an open button opens (a detached child by default).
  std::function<void(const platform::process::Command&)> launch = [](const platform::process::Command& command) {
    (void)platform::process::spawn_detached(command);
  };
};

/// Draws the screen of `state.view` in [a, b]; false for a screen drawn
/// elsewhere.
bool drawIslandScreen(IslandScreens& screens, AppState& state, Bus& bus, ImDrawList* dl, ImVec2 a, ImVec2 b);

/// What an event does on the island itself (closing, the prompt, the diff
/// card); everything is also handed to `onEvent`.
void routeScreenEvent(IslandScreens& screens, AppState& state, Bus& bus, const ScreenEvent& event);

}  // namespace pemma
