#pragma once
// Where the island lives: the display it is shown on (`IslandDisplayChoice`)
// and its place on that display (`IslandPlacement`), their stored forms, the
// rule that picks a display, the island panel's origin per placement and the
// island's sizes. On Linux every rectangle is in X screen coordinates (origin
// at the top left of the root window, y downwards) and there is never a notch.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IslandModel.hpp"

namespace pemma {

enum class IslandPlacement { notch, topLeft, topRight, bottomLeft, bottomRight };

inline constexpr std::array<std::string_view, 5> ISLAND_PLACEMENT_NAMES{"notch", "topLeft", "topRight", "bottomLeft",
                                                                       "bottomRight"};
inline std::string_view rawValue(IslandPlacement p) { return rawValue(p, ISLAND_PLACEMENT_NAMES); }
inline bool isLeft(IslandPlacement p) { return p == IslandPlacement::topLeft || p == IslandPlacement::bottomLeft; }
inline bool isRight(IslandPlacement p) { return p == IslandPlacement::topRight || p == IslandPlacement::bottomRight; }
inline bool isBottom(IslandPlacement p) { return p == IslandPlacement::bottomLeft || p == IslandPlacement::bottomRight; }
inline bool isCorner(IslandPlacement p) { return p != IslandPlacement::notch; }

/// The placement in effect for code without the central state (notch at start).
IslandPlacement currentPlacement();
void setCurrentPlacement(IslandPlacement p);

/// Which display shows the island.
struct IslandDisplayChoice {
  enum class Kind { notch, menuBar, followMouse, display };
  Kind kind = Kind::notch;
  std::string uuid;  ///< only for `display`
  bool operator==(const IslandDisplayChoice&) const = default;

  /// "menuBar", "followMouse", "display:<uuid>" (non-empty uuid); anything
  /// else is the notch choice. Never fails.
  static IslandDisplayChoice fromStorage(std::string_view text);
  std::string storageValue() const;
};

/// One attached screen as the resolver sees it.
struct IslandDisplayCandidate {
  std::optional<std::string> uuid;
  bool hasNotch = false;
  bool containsMouse = false;
};

/// The index of the chosen screen among `candidates` (the system's order), or none.
std::optional<std::size_t> resolveDisplay(const IslandDisplayChoice& choice,
                                          const std::vector<IslandDisplayCandidate>& candidates);

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  double maxX() const { return x + w; }
  double maxY() const { return y + h; }
  double midX() const { return x + w / 2; }
  bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  bool operator==(const Rect&) const = default;
};

/// The island panel's size in points.
inline constexpr double PANEL_WIDTH = 720;
inline constexpr double PANEL_HEIGHT = 560;

/// The panel's top-left corner for `placement` on a screen with frame
/// `screen` and work area `visible`: at the notch the panel hangs from the
/// screen's top centre; in a corner the island sits 10 points inside the work area.
std::pair<double, double> panelOrigin(IslandPlacement placement, const Rect& screen, const Rect& visible,
                                      double width = PANEL_WIDTH, double height = PANEL_HEIGHT);

/// The placement whose zone on the screen with frame `screen` holds the
/// point: squares of 180 at the corners (left wins on a narrow screen), then
/// a strip 440 wide and 90 deep at the top centre; none elsewhere.
std::optional<IslandPlacement> snapPlacement(double px, double py, const Rect& screen);

/// Where the island would rest after a snap to `placement` (shown while the
/// mascot is dragged): a 200 x 34 strip at the top centre for the notch, the
/// 60 x 60 corner island otherwise.
Rect dropTarget(IslandPlacement placement, const Rect& screen, const Rect& visible, double width = PANEL_WIDTH,
                double height = PANEL_HEIGHT);

/// `count` points of a view `w` x `h` (its coordinates) along the quarter
/// arc of radius 150 that fans the agents out around a corner island: from
/// near the screen's horizontal edge to near its vertical one, 4 degrees in
/// from each; one point sits at the arc's middle. None at the notch.
std::vector<std::pair<double, double>> arcPoints(IslandPlacement placement, int count, double w, double h);

/// The centres of a corner's row of `count` bubbles beside a tile of side
/// `tile` (tile coordinates), running away from the screen's edge; none at the notch.
std::vector<std::pair<double, double>> bubbleCenters(IslandPlacement placement, int count, double tile);

/// The area the tile and its bubbles cover (tile coordinates), where the
/// pointer counts as over the bubbles.
Rect bubblesRect(IslandPlacement placement, int count, double tile);

/// The island's resting size on a screen without a notch: 80 wide, as high
/// as the menu bar (the top of the work area) up to 24.
std::pair<double, double> restingSize(double menuBarHeight);

/// The island's size for a mode and screen with resting size (nw, nh). Open,
/// the question screen takes `QuestionLayout.height` and the overview a read
/// mail's `MailLayout.detailHeight` (320 in a corner) when they are set.
std::pair<double, double> islandSize(IslandMode mode, IslandView view, double nw, double nh,
                                     IslandPlacement placement);

/// Where an island of size (w, h) stands inside the panel (panel coordinates).
Rect islandRectInPanel(double w, double h, IslandPlacement placement, double panelW = PANEL_WIDTH,
                       double panelH = PANEL_HEIGHT);

}  // namespace pemma
