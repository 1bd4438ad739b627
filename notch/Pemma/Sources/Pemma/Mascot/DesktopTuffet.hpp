#pragma once
// The mascot living on the desktop: a 120-point override-redirect X window
// of its own on a depth-32 visual, drawn each frame from its own engine's
// Cairo surface. Its bounding shape is what is drawn (alpha > 0), so it shows
// without a compositor; its input shape is the grab circle around the
// centre, so a click on a transparent corner reaches the window beneath.
// It flies out of the island to its place and back in 0.45 s; a mascot
// dragged out of the island drops where it is let go, growing from the
// drag's ghost in 0.25 s.
// A press on the mascot and 3 points of movement drag it (kept inside the
// visible frame of the nearest screen); the place is stored on release and
// restored at the next launch; let go on the island it goes home, on
// another program's window that window goes to the island's prompt. A
// click slaps it once the double-click time (the desktop's XSETTINGS, else
// 0.4 s) has passed, a double click sends it home, a right click opens the
// wardrobe. It grows under the pointer, dozes when nothing happens, dances
// to music and rests while the screen is locked. Main thread only; its X
// connection is its own.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <OlvaneKit/Island/IslandPlacement.hpp>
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

/// home: in the island (also while flying home and while dropping);
/// flyingOut: on its way to its place; onDesktop: in its window;
/// retracting: surprised by an alert, about to go into the island
/// (resolved: the alert was answered meanwhile); atNotchForAlert: in the
/// island until the alert is answered.
enum class DesktopPhase { home, flyingOut, onDesktop, retracting, alertResolvedDuringRetract, atNotchForAlert };

/// What the mascot needs of the island, in X screen coordinates (top left).
struct DesktopIsland {
  /// The top left of a 120-point panel sitting on the island's mascot.
  std::function<std::pair<double, double>()> home;
  /// The point lies on the island.
  std::function<bool(std::pair<double, double>)> contains;
  /// Opens the island's prompt with the other program's window under the
  /// point attached; false when no such window lies there.
  std::function<bool(std::pair<double, double>)> promptWithWindowAt;
};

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
  /// A mascot dragged out of the island and let go at `at` (X screen
  /// coordinates) over the bare desktop: it grows from the ghost's frame
  /// `ghost` (none: from nothing) to a panel centred there. Refused while a
  /// panel is owned or the mascot is not home.
  void install(std::optional<Rect> ghost, std::pair<double, double> at);
  /// The screens sleep or the screen is locked: nothing is drawn or polled.
  void setScreenSleeping(bool sleeping);

  void setIsland(DesktopIsland island) { island_ = std::move(island); }

  /// The panel's origin (y up from the bottom of the primary monitor).
  PanelOrigin origin() const { return origin_; }
  /// The frame drawn now (a flight's), y up.
  PanelFrame frame() const { return frame_; }
  bool flying() const { return flight_.has_value(); }
  bool dozing() const { return dozing_; }
  /// A left press on the mascot has been read and not yet its release.
  bool pressed() const { return pressAt_.has_value(); }
  bool dragging() const { return dragging_; }
  /// The mascot's engine while it has a window; none otherwise.
  const BotEngine* engine() const { return canvas_ ? &canvas_->engine : nullptr; }
  double hoverScale() const;
  /// The double-click time read at the last launch.
  double doubleClickTime() const { return doubleClick_; }
  /// Seconds from the surprise to the retract, and from an answer to the way out.
  static constexpr double RETRACT_DELAY = 0.45, RETURN_DELAY = 0.6;
  /// The X window while on the desktop; 0 otherwise.
  unsigned long window() const { return window_; }

  static constexpr double GRAB_RADIUS = 28.8;
  static constexpr double DRAG_THRESHOLD = 3;

 private:
  bool openDisplay();
  /// The mascot's own engine, for a flight out or a drop.
  void setUpMascot();
  /// The panel's origin on the island's mascot (y up).
  PanelOrigin homeOrigin() const;
  void land(bool dropped);
  void deferredRetract();
  void finishFlight();
  void fullTearDown();
  /// The hover, the gaze's pointer, dozing: once a frame on the desktop.
  void poll();
  void placeWindow();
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
  void dropAt(std::pair<double, double> at);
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
  PanelFrame frame_;
  std::pair<int, int> placed_;  ///< the window's top left as last placed
  std::optional<PanelFlight> flight_;
  bool landed_ = false;  ///< the panel is owned: from a landing to the end of a flight in
  DesktopIsland island_;
  SpringValue hover_;
  bool hovered_ = false, dozing_ = false, screenSleeping_ = false;
  double lastAgentActive_ = -1e12;
  double doubleClick_ = 0.4;
  std::pair<double, double> pointer_{-1e6, -1e6};  ///< X screen coordinates, read each frame
  std::optional<std::pair<double, double>> pressAt_;
  PanelOrigin originAtPress_;
  bool dragging_ = false;
  std::optional<double> lastClick_;
  std::shared_ptr<DelayedStep> tick_, slap_, retract_, alertWatch_;
};

}  // namespace pemma
