/*
 * Turns caption state and island geometry into text, heights and rectangles, without touching a
 * window. The two state methods edit the spoken and answered lines, and the free functions only
 * compute from what they are given. One value ties the placement together: topOffset yields it,
 * panelFrame and capsuleRect must be given that same number, and acceptsMouse reads it back from
 * the state.
 */
#include "VoiceCaption.hpp"

#include <algorithm>

namespace pemma {

void VoiceCaptionState::setUserLine(std::string text) {
  userLine = std::move(text);
  responseLine.clear();
  isExpanded = false;
}

void VoiceCaptionState::appendResponse(std::string_view text) {
  if (responseLine.empty()) {
    responseLine = text;
  } else {
    responseLine += ' ';
    responseLine += text;
  }
}

namespace VoiceCaption {

std::string heard(const VoiceCaptionState& s, std::string_view listeningText) {
  if (!s.isListening) return s.userLine;
  return s.liveLine.empty() ? std::string(listeningText) : s.liveLine;
}

std::string answer(const VoiceCaptionState& s) { return s.isListening ? std::string() : s.responseLine; }

std::string_view listeningText(bool french) { return french ? "J\u2019\u00e9coute\u2026" : "Listening\u2026"; }

bool hasMore(double fullHeight, double twoLineHeight) { return twoLineHeight > 0 && fullHeight > twoLineHeight + 1; }

// With two lines at 40 and a full text of 41, hasMore is still false and expanding changes
// nothing; a full text of 400 opens to 250 and scrolls.
double bodyHeight(bool answerEmpty, bool expanded, double fullHeight, double twoLineHeight) {
  if (answerEmpty) return 0;
  if (expanded && hasMore(fullHeight, twoLineHeight)) return std::min(fullHeight, SCROLL_HEIGHT);
  return std::min(twoLineHeight, fullHeight);
}

bool scrolls(bool expanded, double fullHeight, double twoLineHeight) {
  return expanded && hasMore(fullHeight, twoLineHeight) && fullHeight > SCROLL_HEIGHT;
}

double islandHeightForCaption(IslandMode mode, IslandView view, double islandHeight, int chatMessages) {
  if (mode == IslandMode::expanded && view == IslandView::prompt) return std::min(240.0 + 40.0 * chatMessages, 300.0);
  return islandHeight;
}

// An island 200 high gives 206, while one of 500 is held at 440.
double topOffset(double islandHeight, double notchHeight) {
  return std::min(MAX_OFFSET, std::max(islandHeight, notchHeight) + NOTCH_GAP);
}

Rect panelFrame(IslandPlacement placement, const Rect& screen, const Rect& island, double capsuleHeight,
                double offset) {
  double centre = screen.midX();
  double top = screen.y;
  if (isCorner(placement)) {
    centre = island.midX();
    // The offset taken off here is added back by capsuleRect, so the capsule ends at island.y - 6
    // whatever the offset is.
    top = isBottom(placement) ? island.y - NOTCH_GAP - capsuleHeight - offset : island.y;
  }
  return Rect{centre - PANEL_WIDTH / 2, top, PANEL_WIDTH, PANEL_HEIGHT};
}

Rect capsuleRect(const Rect& panel, double offset, double capsuleHeight) {
  return Rect{panel.x, panel.y + offset, panel.w, capsuleHeight};
}

bool acceptsMouse(const VoiceCaptionState& s, const Rect& panel, double capsuleHeight, double px, double py) {
  if (!s.isVisible || !(capsuleHeight > 0)) return false;
  return capsuleRect(panel, s.topOffset, capsuleHeight).contains(px, py);
}

}  // namespace VoiceCaption

}  // namespace pemma
