#pragma once
// The caption capsule under the island, apart from its window: what it
// says (the heard line and the answer), how tall the answer box is, where
// the caption window stands beside the island, and when the window takes
// the mouse. Coordinates are the screen's, in points (y downwards), as the
// island's are.

#include <string>
#include <string_view>

#include "../Island/IslandPlacement.hpp"

namespace pemma {

struct VoiceCaptionState {
  std::string userLine;      ///< what the user said in the last command
  std::string responseLine;  ///< the answer so far
  bool isVisible = false;
  std::string liveLine;  ///< the engine's live command transcript
  bool isListening = false;
  bool isExpanded = false;
  double topOffset = 0;  ///< from the caption window's top to the capsule's

  /// A new command: its words, no answer yet, collapsed.
  void setUserLine(std::string text);
  /// Adds one piece of the answer, one space after what is there.
  void appendResponse(std::string_view text);
};

namespace VoiceCaption {

inline constexpr double PANEL_WIDTH = 400;
inline constexpr double PANEL_HEIGHT = 740;
inline constexpr double TEXT_WIDTH = 358;
inline constexpr double NOTCH_GAP = 6;
inline constexpr double MAX_OFFSET = 440;
inline constexpr double SCROLL_HEIGHT = 250;

/// The line on top: the live words (or `listeningText` while nothing is
/// heard yet) while listening, else the user's last command.
std::string heard(const VoiceCaptionState& s, std::string_view listeningText);
/// The answer: nothing while listening.
std::string answer(const VoiceCaptionState& s);
/// "Listening…" in the caption's language ("voiceLanguage" "fr" or not).
std::string_view listeningText(bool french);

/// The answer is taller than two lines (a one-point margin).
bool hasMore(double fullHeight, double twoLineHeight);
/// The answer box: none without an answer, up to 250 expanded, else two lines.
double bodyHeight(bool answerEmpty, bool expanded, double fullHeight, double twoLineHeight);
/// Expanded answers taller than 250 scroll inside the box.
bool scrolls(bool expanded, double fullHeight, double twoLineHeight);

/// The island's height as the caption sees it: the open chat grows with its
/// messages (240 + 40 each, up to 300).
double islandHeightForCaption(IslandMode mode, IslandView view, double islandHeight, int chatMessages);
/// The capsule's distance from the caption window's top.
double topOffset(double islandHeight, double notchHeight);

/// The caption window's rectangle: centred under the notch, or on the
/// corner island `island` (its screen rectangle); for a bottom corner the
/// capsule's bottom edge stays 6 above the island's top.
Rect panelFrame(IslandPlacement placement, const Rect& screen, const Rect& island, double capsuleHeight,
                double offset);

/// The capsule's rectangle on screen.
Rect capsuleRect(const Rect& panel, double offset, double capsuleHeight);
/// The caption window takes the mouse exactly while the pointer is over a
/// shown capsule.
bool acceptsMouse(const VoiceCaptionState& s, const Rect& panel, double capsuleHeight, double px, double py);

}  // namespace VoiceCaption

}  // namespace pemma
