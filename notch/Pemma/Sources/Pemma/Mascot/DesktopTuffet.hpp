#pragma once
// The mascot living on the desktop: a 120-point override-redirect X window
// of its own on a depth-32 visual, drawn each frame from its own engine's
// Cairo surface. Its bounding shape is what is drawn (alpha > 0), so it shows
// without a compositor; its input shape is the grab circle around the
// centre, so a click on a transparent corner reaches the window beneath.
// A press on the mascot and 3 points of movement drag it (kept inside the
// visible frame of the nearest screen); the place is stored on release and
// restored at the next launch. A click slaps it once the double-click time
// has passed, a double click sends it home, a right click opens the
// wardrobe. Main thread only; its X connection is its own.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <OlvaneKit/Mascot/DesktopTuffetLogic.hpp>

#include "BotCanvasView.hpp"

struct _XDisplay;
struct _XImage;
struct _XGC;

namespace pemma {

class AppState;
class Bus;
class DelayedStep;
class MainQueue;

/// home: in the island; onDesktop: in its window; retracting: surprised by
/// an alert, about to go into the island (resolved: the alert was answered
/// meanwhile); atNotchForAlert: in the island until the alert is answered.
enum class DesktopPhase { home, onDesktop, retracting, alertResolvedDuringRetract, atNotchForAlert };

class DesktopTuffet {
 public:
  DesktopTuffet(AppState& state, MainQueue& queue, Bus& bus);
  ~DesktopTuffet();
  DesktopTuffet(const DesktopTuffet&) = delete;
  DesktopTuffet& operator=(const DesktopTuffet&) = delete;

  DesktopPhase phase() const { return phase_; }
  /// The hot key: home when on the desktop; from home, the desktop mode
  /// is stored as on and the mascot comes out.
  void toggle();
  /// Puts the mascot on the desktop at its saved place when the desktop
  /// mode ("tuffetOnDesktop") is on and it is home.
  void launchIfNeeded();
  /// Back into the island; the desktop mode is stored as off (the place stays).
  void flyHome();

  /// The panel's origin (y up from the bottom of the primary monitor).
  PanelOrigin origin() const { return origin_; }
  /// Seconds from the surprise to the retract, and from an answer to the way out.
  static constexpr double RETRACT_DELAY = 0.45, RETURN_DELAY = 0.6;
  /// The X window while on the desktop; 0 otherwise.
  unsigned long window() const { return window_; }

  /// Seconds between two clicks of one double click.
  static constexpr double DOUBLE_CLICK = 0.4;
  static constexpr double GRAB_RADIUS = 28.8;
  static constexpr double DRAG_THRESHOLD = 3;

 private:
  bool openDisplay();
  void readScreens();
  bool createWindow();
  void destroyWindow();
  void tick();
  void readEvents();
  void draw();
  /// A compositor blends the window's alpha (a depth-32 window, a manager of the screen).
  bool composited() const;
  void moveTo(PanelOrigin o);
  std::pair<int, int> topLeftOf(PanelOrigin o) const;
  std::pair<double, double> upwards(int rootX, int rootY) const;
  void press(std::pair<double, double> at);
  void motion(std::pair<double, double> at);
  void release(std::pair<double, double> at);
  void savePosition();
  bool alertPending() const;
  /// Into the island while an alert waits; out again 0.6 s after its answer.
  void retractForAlert();
  void watchAlert();

  AppState& state_;
  MainQueue& queue_;
  Bus& bus_;
  DesktopPhase phase_ = DesktopPhase::home;
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0, colormap_ = 0;
  _XGC* gc_ = nullptr;
  void* visual_ = nullptr;
  int depth_ = 24;
  std::vector<char> bgra_;
  std::vector<std::pair<int, int>> shapeRuns_;  ///< the last bounding shape, (start, end) per row
  std::unique_ptr<BotCanvas> canvas_;
  BotState shown_ = BotState::idle;
  std::vector<ScreenFrame> screens_;
  ScreenFrame primary_;
  double primaryBottom_ = 0;  ///< the primary monitor's bottom edge, X11 y
  PanelOrigin origin_;
  std::optional<std::pair<double, double>> pressAt_;
  PanelOrigin originAtPress_;
  bool dragging_ = false;
  std::optional<double> lastClick_;
  std::shared_ptr<DelayedStep> tick_, slap_, retract_, alertWatch_;
};

}  // namespace pemma
