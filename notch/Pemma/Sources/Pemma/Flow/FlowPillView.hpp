#pragma once
// The dictation pill drawn into a draw list: the capsule in its look (resting,
// toolbar, note, live, hands-free, message), the level bars, the note row,
// the circular buttons with their tips, and the announcement and quote cards.
// Clicks on a button run the model's slot; the drawn hot rectangles go to the
// window's input shape.

#include <imgui.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Flow/FlowPillLayout.hpp>

namespace pemma {

class FlowAudioBands;

/// The view's own state between frames.
class BotCanvas;

struct FlowPillViewState {
  std::optional<Uuid> copiedCard;  ///< the quote card whose Copy was pressed
  std::string hoveredButton;       ///< the tip of the button under the pointer
  /// The capsule's mini mascot: one engine for the life of the pill, stepped
  /// while the pill is busy or hovered, its pose kept while it rests.
  std::shared_ptr<BotCanvas> mascot;
};

/// The side of the mascot's canvas in a 22-point slot (it reaches past it).
inline constexpr int FLOW_MASCOT_CANVAS = 37;

struct FlowPillInput {
  ImVec2 pointer{-1, -1};  ///< window coordinates; outside: negative
  bool click = false;      ///< a press of the left button this frame
};

/// The message of a message phase ("Dictation did not start", "Pasted again").
std::optional<std::string> flowMessageText(FlowPillModel::Phase phase);
/// The bottom capsule's length that fits the message: its width at 12 points plus 59.
float flowMessageWidth(const std::string& text);
/// The quote card's width: the quote on one line at 13.5 points plus 32, within 260…400.
float flowQuoteCardWidth(const std::string& quote);

/// Draws the pill for one frame in a window whose top-left is `origin`;
/// returns the hot rectangles (window coordinates).
std::vector<FlowRect> drawFlowPill(ImDrawList* dl, ImVec2 origin, FlowPillController& pill, FlowPillViewState& view,
                                   const FlowAudioBands* bands, Instant now, const FlowPillInput& input);

}  // namespace pemma
