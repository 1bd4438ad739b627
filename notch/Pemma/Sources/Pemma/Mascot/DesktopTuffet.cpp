/*
 * Runs the desktop mascot as a state machine driven by a timer step. launchIfNeeded or install
 * opens the display, reads the screens, builds the engine, plans a flight and creates the window;
 * tick then advances the flight, reads X events, polls the pointer, draws and queues itself again.
 * phase_ holds where the mascot stands toward the island and its alerts, flight_ is set while it
 * moves, and landed_ together with no flight lets input count. The end of a flight in destroys
 * window and canvas, so tick checks window_ before it goes on. Panel positions have y up; X calls
 * take y down.
 */
#include "DesktopTuffet.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <platform/x11_names.hpp>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Mascot/MachineVitals.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include "../Island/DragOverlays.hpp"
#include "../Music/SpotifyController.hpp"

namespace pemma {

namespace {

constexpr int SIDE = int(DESKTOP_PANEL);
constexpr double FRAME_SECONDS = 1.0 / 30;
constexpr const char* ON_KEY = "tuffetOnDesktop";

/// One span per row of the disc of radius `r` about the panel's centre.
std::vector<XRectangle> discRows(double r) {
  // Each row is sampled at its pixel centre, so with a 120-point panel and a radius of 28.8 rows
  // 31 to 88 get a span. The spans come out top to bottom, one to a row, which is the order
  // createWindow declares to X as YXBanded.
  std::vector<XRectangle> rows;
  const double c = SIDE / 2.0;
  for (int y = 0; y < SIDE; ++y) {
    const double dy = y + 0.5 - c;
    if (std::abs(dy) > r) continue;
    const double half = std::sqrt(r * r - dy * dy);
    const int x0 = int(std::lround(c - half)), x1 = int(std::lround(c + half));
    if (x1 > x0) rows.push_back({short(x0), short(y), static_cast<unsigned short>(x1 - x0), 1});
  }
  return rows;
}

/// The desktop's settings as their manager publishes them (empty without one).
std::vector<std::uint8_t> readXSettings(Display* d) {
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(d));
  const Window owner = XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False));
  if (owner == 0) return {};
  const Atom settings = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::uint8_t> bytes;
  // At most 64 KiB: a manager's whole list is a few kilobytes.
  if (XGetWindowProperty(d, owner, settings, 0, 16384, False, settings, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 8)
    bytes.assign(data, data + count);
  // Freed whatever the checks said, since a reply of another format can still carry a buffer.
  if (data != nullptr) XFree(data);
  return bytes;
}

}  // namespace

DesktopTuffet::DesktopTuffet(AppState& state, MainQueue& queue, Bus& bus) : state_(state), queue_(queue), bus_(bus) {}

DesktopTuffet::~DesktopTuffet() {
  // The queued steps capture this, so they are cancelled before the object goes.
  for (auto* step : {&tick_, &slap_, &retract_, &alertWatch_})
    if (*step) (*step)->cancel();
  destroyWindow();
  if (display_ != nullptr) XCloseDisplay(display_);
}

void DesktopTuffet::toggle() {
  if (phase_ == DesktopPhase::onDesktop) {
    flyHome();
    return;
  }
  if (phase_ != DesktopPhase::home) return;  // on its way, or kept in by an alert
  state_.defaults().setBool(ON_KEY, true);
  launchIfNeeded();
}

void DesktopTuffet::setUpMascot() {
  canvas_ = std::make_unique<BotCanvas>(
      BotEngineServices{&queue_, {}, [this](std::string_view n) { bus_.post(n); }, {}});
  shown_ = effectiveState(state_);
  canvas_->engine.setState(shown_, true);
  canvas_->engine.setOutfit(state_.resolvedOutfit(), false);
  // poll acts on changes of these flags, so they must start in step with the fresh engine and not
  // carry over from an earlier outing.
  hover_ = {};
  hovered_ = dozing_ = false;
}

PanelOrigin DesktopTuffet::homeOrigin() const {
  if (island_.home) {
    const auto [left, top] = island_.home();
    // The island gives a top edge with y down, while an origin is the panel's bottom left with y
    // up: with the primary bottom at 1080 and top 0, a 120-point panel gets y = 960.
    return {left, primaryBottom_ - top - DESKTOP_PANEL};
  }
  // Hanging from the top edge of the primary screen, centred.
  return {primary_.midX() - DESKTOP_PANEL / 2, primary_.maxY - DESKTOP_PANEL};
}

void DesktopTuffet::launchIfNeeded() {
  // phase_ alone is not enough here: on a flight home, and during a drop, it is already home while
  // a window still exists.
  if (state_.defaults().boolValue(ON_KEY) != true || phase_ != DesktopPhase::home || landed_ || window_ != 0) return;
  // With an alert waiting no window is made; watchAlert calls back here after the answer.
  if (alertPending()) {
    phase_ = DesktopPhase::atNotchForAlert;
    watchAlert();
    return;
  }
  if (!openDisplay()) return;
  // Must come before the target and homeOrigin, which are both worked out from the screens and the
  // primary monitor's bottom edge.
  readScreens();
  const PanelOrigin target = loadSavedDesktopPosition(state_.defaults(), screens_, primary_);
  setUpMascot();
  flight_ = flightOut(homeOrigin(), target, queue_.now());
  frame_ = flight_->at(queue_.now());
  // origin_ holds the destination from the start while frame_ follows the flight; land then sets
  // the frame from origin_.
  origin_ = target;
  if (!createWindow()) {
    // phase_ is still home at this point, so dropping the engine and the flight is enough for a
    // later call to try again.
    canvas_.reset();
    flight_.reset();
    return;
  }
  phase_ = DesktopPhase::flyingOut;
  state_.tuffetOnDesktop = true;
  state_.signalChange();
  tick();
}

void DesktopTuffet::install(std::optional<Rect> ghost, std::pair<double, double> at) {
  if (landed_ || window_ != 0 || phase_ != DesktopPhase::home) return;
  if (!openDisplay()) return;
  readScreens();
  const auto [x, y] = upwards(int(std::lround(at.first)), int(std::lround(at.second)));
  // Without a ghost the starting frame is a full-size panel centred on the point of release.
  PanelFrame from{{x - DESKTOP_PANEL / 2, y - DESKTOP_PANEL / 2}, DESKTOP_PANEL, 1};
  // The ghost's y is its top edge, so its height is taken off as well to reach the bottom edge
  // that an origin names.
  if (ghost) from = {{ghost->x, primaryBottom_ - ghost->y - ghost->h}, ghost->w, 1};
  const PanelOrigin target = clampToVisibleFrame({x - DESKTOP_PANEL / 2, y - DESKTOP_PANEL / 2}, screens_, primary_);
  setUpMascot();
  flight_ = dropFlight(from, target, queue_.now());
  frame_ = from;
  origin_ = target;
  // phase_ stays home for the whole drop; land moves it to onDesktop and publishes
  // tuffetOnDesktop, which a launch does before its flight.
  if (!createWindow()) {
    canvas_.reset();
    flight_.reset();
    return;
  }
  canvas_->engine.triggerEmote(BotEmote::happy, 0.6);
  SoundEngine::shared().play("pop");
  tick();
}

void DesktopTuffet::land(bool dropped) {
  landed_ = true;
  phase_ = DesktopPhase::onDesktop;
  frame_ = {origin_, DESKTOP_PANEL, 1};
  if (dropped) {
    state_.tuffetOnDesktop = true;
    state_.signalChange();
  }
  state_.defaults().setBool(ON_KEY, true);
  savePosition();
  if (!alertPending()) return;
  // Caught by an alert on arrival.
  canvas_->engine.triggerEmote(BotEmote::surprised, 1.8);
  // Leaving onDesktop here keeps the next tick from starting a second retract for the same alert.
  phase_ = DesktopPhase::retracting;
  retract_ = queue_.after(RETRACT_DELAY, [this] { deferredRetract(); });
}

void DesktopTuffet::deferredRetract() {
  if (phase_ == DesktopPhase::retracting) retractForAlert();
  // Answered before it went: it stays, and a later alert calls it in again.
  else if (phase_ == DesktopPhase::alertResolvedDuringRetract)
    phase_ = DesktopPhase::onDesktop;
}

void DesktopTuffet::flyHome() {
  // A second call during a flight home changes nothing, but a retract flight under way is
  // replaced, so the mascot then ends at home with the mode stored as off.
  if (!landed_ || (flight_ && flight_->kind == FlightKind::home)) return;
  // A drag cut short (its release not read yet) keeps the place it reached.
  if (dragging_) savePosition();
  for (auto* step : {&slap_, &retract_})
    if (*step) (*step)->cancel();
  pressAt_.reset();
  dragging_ = false;
  dozing_ = false;
  phase_ = DesktopPhase::home;
  flight_ = flightIn(FlightKind::home, frame_.origin, homeOrigin(), queue_.now());
  if (!tick_ || tick_->hasRun() || tick_->isCancelled()) tick();
}

// phase_ stays retracting during this flight, so tick can still mark an answer that comes before
// the mascot is in, and finishFlight then sends it straight out again.
void DesktopTuffet::retractForAlert() {
  if (!landed_) return;
  if (slap_) slap_->cancel();
  pressAt_.reset();
  dragging_ = false;
  dozing_ = false;
  flight_ = flightIn(FlightKind::retract, frame_.origin, homeOrigin(), queue_.now());
}

void DesktopTuffet::finishFlight() {
  const FlightKind kind = flight_->kind;
  frame_ = flight_->at(queue_.now());
  // Cleared before the branches run, because launchIfNeeded below may set a new flight that must
  // survive.
  flight_.reset();
  switch (kind) {
    case FlightKind::out:
    case FlightKind::drop: land(kind == FlightKind::drop); return;
    case FlightKind::home:
      SoundEngine::shared().play("peek");
      fullTearDown();
      return;
    case FlightKind::retract:
      if (tick_) tick_->cancel();
      destroyWindow();
      canvas_.reset();
      // launchIfNeeded refuses while landed_ is set or a window exists, so both are gone before it
      // is called below.
      landed_ = false;
      state_.tuffetOnDesktop = false;
      state_.signalChange();
      // The desktop mode stays on: the mascot comes back after the answer.
      if (phase_ == DesktopPhase::alertResolvedDuringRetract) {
        phase_ = DesktopPhase::home;
        launchIfNeeded();
        return;
      }
      phase_ = DesktopPhase::atNotchForAlert;
      watchAlert();
      return;
  }
}

void DesktopTuffet::fullTearDown() {
  for (auto* step : {&tick_, &slap_, &retract_})
    if (*step) (*step)->cancel();
  destroyWindow();
  canvas_.reset();
  pressAt_.reset();
  dragging_ = false;
  dozing_ = false;
  landed_ = false;
  phase_ = DesktopPhase::home;
  state_.tuffetOnDesktop = false;
  state_.signalChange();
  // With the mode off, launchIfNeeded does nothing until toggle or a landing stores it as on.
  state_.defaults().setBool(ON_KEY, false);
}

void DesktopTuffet::setScreenSleeping(bool sleeping) {
  // Ignoring a repeated value matters on waking: a second wake would otherwise start a second
  // chain of ticks.
  if (sleeping == screenSleeping_) return;
  screenSleeping_ = sleeping;
  if (sleeping) {
    if (tick_) tick_->cancel();
    return;
  }
  if (window_ != 0) tick();
}

double DesktopTuffet::hoverScale() const { return hover_.at(queue_.now()); }

bool DesktopTuffet::openDisplay() {
  // One connection serves each outing until the destructor closes it, while the double-click time
  // is read again at every call.
  if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) {
    appendAppLog("lk.log", "[Desktop] no X display: the mascot stays in the island");
    return false;
  }
  doubleClick_ = doubleClickSeconds(readXSettings(display_));
  return true;
}

// Each monitor, cut by the work area when a window manager sets one; the
// frames in points with y up from the primary monitor's bottom edge.
void DesktopTuffet::readScreens() {
  Display* d = display_;
  const Window root = DefaultRootWindow(d);
  struct Box {
    int x, y, w, h;
  };
  std::vector<Box> monitors;
  std::size_t primary = 0;
  int n = 0;
  if (XRRMonitorInfo* m = XRRGetMonitors(d, root, True, &n)) {
    for (int i = 0; i < n; ++i) {
      // Remembers an index into the list; if no monitor is flagged, the first one counts as
      // primary.
      if (m[i].primary) primary = monitors.size();
      monitors.push_back({m[i].x, m[i].y, m[i].width, m[i].height});
    }
    XRRFreeMonitors(m);
  }
  if (monitors.empty())
    monitors.push_back({0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))});
  std::optional<Box> work;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count >= 4) {
    // Xlib hands out format 32 data as an array of long, even where long has 64 bits, so it can't
    // be read as 32-bit integers. The first four values are the first desktop's area.
    const long* v = reinterpret_cast<const long*>(data);
    work = Box{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
  }
  if (data != nullptr) XFree(data);
  // Taken from the whole monitor rather than the work area, so a bar at the bottom does not shift
  // the zero line.
  const Box& p = monitors[primary];
  primaryBottom_ = p.y + p.h;
  screens_.clear();
  for (const Box& m : monitors) {
    Box v = m;
    if (work) {
      const int x0 = std::max(m.x, work->x), y0 = std::max(m.y, work->y);
      const int x1 = std::min(m.x + m.w, work->x + work->w), y1 = std::min(m.y + m.h, work->y + work->h);
      // A monitor that the work area does not touch keeps its full box instead of ending up empty.
      if (x1 > x0 && y1 > y0) v = {x0, y0, x1 - x0, y1 - y0};
    }
    // For a 1080-high primary at y 0 with a 30-point bar on top, v runs from 30 to 1080 and
    // becomes y 0 to 1050. A monitor lower than the primary gets negative values.
    screens_.push_back({double(v.x), primaryBottom_ - (v.y + v.h), double(v.x + v.w), primaryBottom_ - v.y});
  }
  primary_ = screens_[primary];
}

std::pair<int, int> DesktopTuffet::topLeftOf(PanelOrigin o) const {
  // An origin is the bottom left corner, so the top lies one panel height further up.
  return {int(std::lround(o.x)), int(std::lround(primaryBottom_ - o.y - DESKTOP_PANEL))};
}

std::pair<double, double> DesktopTuffet::upwards(int rootX, int rootY) const {
  return {double(rootX), primaryBottom_ - rootY};
}

bool DesktopTuffet::createWindow() {
  Display* d = display_;
  const Window root = DefaultRootWindow(d);
  XVisualInfo info{};
  Visual* visual = DefaultVisual(d, DefaultScreen(d));
  depth_ = DefaultDepth(d, DefaultScreen(d));
  XSetWindowAttributes a{};
  unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask;
  if (XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &info)) {
    visual = info.visual;
    depth_ = 32;
    // A window whose visual differs from its parent's needs a colormap of that visual and a border
    // pixel of its own; inheriting either from the root would make X refuse it with BadMatch.
    colormap_ = XCreateColormap(d, root, visual, AllocNone);
    a.colormap = colormap_;
    mask |= CWColormap;
  }
  visual_ = visual;
  // Keeps the window manager from placing or framing the window, so the moves sent by placeWindow
  // take effect as given.
  a.override_redirect = True;
  a.background_pixel = 0;
  a.border_pixel = 0;
  a.event_mask = ButtonPressMask | ButtonReleaseMask | ButtonMotionMask | ExposureMask;
  const auto [cx, cy] = frame_.centre();
  // placed_ is recorded together with the creation, so the first placeWindow sends no move unless
  // the frame has changed.
  const auto [left, top] = placed_ = topLeftOf({cx - DESKTOP_PANEL / 2, cy - DESKTOP_PANEL / 2});
  window_ = XCreateWindow(d, root, left, top, SIDE, SIDE, 0, depth_, InputOutput, visual, mask, &a);
  if (window_ == 0) return false;
  XStoreName(d, window_, "Pemma mascot");
  // A long, because Xlib reads format 32 property data as an array of long.
  const long pid = long(getpid());
  XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  setAboveAllHints(d, window_, "_NET_WM_WINDOW_TYPE_UTILITY");
  // Nothing shows before the first frame; only the grab circle takes the mouse.
  XShapeCombineRectangles(d, window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  auto grab = discRows(GRAB_RADIUS);
  XShapeCombineRectangles(d, window_, ShapeInput, 0, 0, grab.data(), int(grab.size()), ShapeSet, YXBanded);
  // Stands for the empty bounding shape just set, so the first frame with visible pixels differs
  // from it and makes draw send a shape.
  shapeRuns_.clear();
  gc_ = XCreateGC(d, window_, 0, nullptr);
  XMapRaised(d, window_);
  XFlush(d);
  return true;
}

void DesktopTuffet::destroyWindow() {
  if (display_ == nullptr) return;
  if (gc_ != nullptr) XFreeGC(display_, gc_);
  gc_ = nullptr;
  if (window_ != 0) XDestroyWindow(display_, window_);
  // Each handle is zeroed once released, so a repeated call frees nothing twice, and window_ at 0
  // tells the other methods that there is no window.
  window_ = 0;
  if (colormap_ != 0) XFreeColormap(display_, colormap_);
  colormap_ = 0;
  XFlush(display_);
}

bool DesktopTuffet::alertPending() const { return state_.pendingApproval.has_value() || bool(state_.pendingQuestion); }

void DesktopTuffet::watchAlert() {
  if (alertWatch_) alertWatch_->cancel();
  alertWatch_ = queue_.after(0.1, [this] {
    // Something else may have moved the phase on since this step was queued; the polling then ends
    // here.
    if (phase_ != DesktopPhase::atNotchForAlert) return;
    if (alertPending()) {
      watchAlert();
      return;
    }
    // Home is set before the delay, so toggle can bring the mascot out at once; the delayed launch
    // then finds a window and returns. A new alert in the meantime is caught by launchIfNeeded
    // itself.
    phase_ = DesktopPhase::home;
    alertWatch_ = queue_.after(RETURN_DELAY, [this] { launchIfNeeded(); });
  });
}

void DesktopTuffet::tick() {
  // Returning without queueing a step ends the chain; a launch, a drop or the waking screen calls
  // tick again.
  if (window_ == 0 || screenSleeping_) return;
  // An agent waiting for the user calls the mascot into the island.
  const bool alert = alertPending();
  if (phase_ == DesktopPhase::onDesktop && alert) {
    canvas_->engine.triggerEmote(BotEmote::surprised, 1.8);
    phase_ = DesktopPhase::retracting;
    retract_ = queue_.after(RETRACT_DELAY, [this] { deferredRetract(); });
  } else if (phase_ == DesktopPhase::retracting && !alert) {
    // Applies both in the delay before the retract and during its flight, as phase_ is retracting
    // in both.
    phase_ = DesktopPhase::alertResolvedDuringRetract;
  }
  if (flight_) {
    if (flight_->done(queue_.now())) {
      finishFlight();
      if (window_ == 0) return;  // home, or into the island for the alert
    } else {
      // The position comes from the clock and not from a count of frames, so late ticks do not
      // lengthen a flight.
      frame_ = flight_->at(queue_.now());
    }
    placeWindow();
  }
  readEvents();
  if (window_ == 0) return;  // a double click sent it home
  poll();
  draw();
  tick_ = queue_.after(FRAME_SECONDS, [this] { tick(); });
}

void DesktopTuffet::placeWindow() {
  // The window keeps its 120 points; a frame of another size is drawn
  // scaled about the same centre.
  const auto [cx, cy] = frame_.centre();
  const auto at = topLeftOf({cx - DESKTOP_PANEL / 2, cy - DESKTOP_PANEL / 2});
  // Skips the request when the rounded corner has not moved, as when a flight changes the size
  // about a fixed centre.
  if (at == placed_) return;
  placed_ = at;
  XMoveWindow(display_, window_, at.first, at.second);
}

void DesktopTuffet::poll() {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned buttons = 0;
  // False when the pointer is on another X screen; the last position read then stays in use.
  if (XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &buttons))
    pointer_ = {double(rx), double(ry)};
  const auto [cx, cy] = frame_.centre();
  // The pointer has y down, so the centre is turned to match; the distance itself has no
  // direction.
  const double dx = pointer_.first - cx, dy = pointer_.second - (primaryBottom_ - cy);
  const double d2 = dx * dx + dy * dy;
  const double now = queue_.now();
  const bool onDesktop = landed_ && !flight_;
  // Grown under the pointer, not while dragged.
  const bool hovered = onDesktop && d2 <= GRAB_RADIUS * GRAB_RADIUS && !dragging_;
  if (hovered != hovered_) {
    hovered_ = hovered;
    // Aimed on a change alone, so the spring runs on towards its target between changes.
    hover_.aim(hovered ? HOVER_SCALE : 1, now);
  }
  // Dozing: nothing busy for two minutes and the pointer far away.
  const BotState displayed = effectiveState(state_);
  if (displayed != BotState::idle && displayed != BotState::sleeping) lastAgentActive_ = now;
  const bool doze = onDesktop && shouldDoze(std::sqrt(d2), now - lastAgentActive_);
  if (doze != dozing_) {
    dozing_ = doze;
    // Waking goes back to the state the app shows now, which may differ from the one it dozed off
    // in.
    canvas_->engine.setState(doze ? BotState::sleeping : displayed, false);
  }
}

void DesktopTuffet::readEvents() {
  Display* d = display_;
  // Ignored events are still taken off the queue, so a click made in flight does not act after the
  // landing.
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    // Input counts from the landing to the next flight in.
    if (e.xany.window != window_ || !landed_ || flight_) continue;
    switch (e.type) {
      case ButtonPress:
        if (e.xbutton.button == Button1) press(upwards(e.xbutton.x_root, e.xbutton.y_root));
        else if (e.xbutton.button == Button3) bus_.post(lumkin::openWardrobeFromDesktop);
        break;
      case MotionNotify: motion(upwards(e.xmotion.x_root, e.xmotion.y_root)); break;
      case ButtonRelease:
        // The press's implicit grab brings its release wherever it happens.
        if (e.xbutton.button == Button1) release(upwards(e.xbutton.x_root, e.xbutton.y_root));
        break;
      default: break;
    }
    if (window_ == 0) return;
  }
}

void DesktopTuffet::press(std::pair<double, double> at) {
  pressAt_ = at;
  // The drag is measured from this fixed origin, not from step to step.
  originAtPress_ = origin_;
}

void DesktopTuffet::motion(std::pair<double, double> at) {
  if (!pressAt_) return;
  if (!dragging_) {
    // Exactly 3 points is still a click. Once dragging_ is set, coming back within that distance
    // does not undo it.
    if (std::hypot(at.first - pressAt_->first, at.second - pressAt_->second) <= DRAG_THRESHOLD) return;
    dragging_ = true;
  }
  // Pressed at (500, 300) with the origin at (440, 240), a pointer at (510, 300) gives (450, 240).
  // As the sum starts from the press each time, clamping at a screen edge leaves no offset when
  // the pointer returns.
  moveTo(clampToVisibleFrame({originAtPress_.x + at.first - pressAt_->first, originAtPress_.y + at.second - pressAt_->second},
                             screens_, primary_));
}

void DesktopTuffet::release(std::pair<double, double> at) {
  const bool dragged = dragging_;
  // Applies the place of release first, while dragging_ and pressAt_, which motion needs, are
  // still set.
  if (dragged) motion(at);
  dragging_ = false;
  pressAt_.reset();
  if (dragged) {
    // The island's functions take X coordinates, so y is turned back down.
    dropAt({at.first, primaryBottom_ - at.second});
    return;
  }
  // The second release of a double click must withdraw the slap that the first one queued.
  if (slap_) slap_->cancel();
  const double now = queue_.now();
  if (lastClick_ && now - *lastClick_ <= doubleClick_) {
    // Forgotten after a double click, so a third quick click counts as a first one.
    lastClick_.reset();
    flyHome();
    return;
  }
  lastClick_ = now;
  // A single click slaps once a second one can no longer come.
  slap_ = queue_.after(doubleClick_, [this] {
    // The canvas may have gone with the window during the wait.
    if (canvas_) canvas_->engine.slap();
  });
}

// Let go on the island, the mascot goes home; on another program's window,
// that window goes to the island's prompt and the mascot back to where the
// drag began; elsewhere it stays.
void DesktopTuffet::dropAt(std::pair<double, double> at) {
  if (island_.contains && island_.contains(at)) {
    // release has already cleared dragging_, so flyHome does not store this spot over the island,
    // and the place saved before the drag stays.
    flyHome();
    return;
  }
  if (island_.promptWithWindowAt && island_.promptWithWindowAt(at)) {
    canvas_->engine.triggerEmote(BotEmote::happy, 0.6);
    // Put back before the save below, so the stored place is the one the drag began from.
    moveTo(clampToVisibleFrame(originAtPress_, screens_, primary_));
  }
  savePosition();
}

bool DesktopTuffet::composited() const {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
  // Asked at every drawn frame, so a compositor that starts or quits changes the drawing from the
  // next frame on.
  return depth_ == 32 && XGetSelectionOwner(display_, XInternAtom(display_, name.c_str(), False)) != 0;
}

void DesktopTuffet::moveTo(PanelOrigin o) {
  origin_ = o;
  // Frame and origin are set together, because flights in start from the frame while saving and
  // pressing read the origin.
  frame_ = {o, DESKTOP_PANEL, 1};
  placeWindow();
}

void DesktopTuffet::savePosition() {
  state_.defaults().setDouble("desktopTuffetX", origin_.x);
  state_.defaults().setDouble("desktopTuffetY", origin_.y);
}

void DesktopTuffet::draw() {
  BotEngine& e = canvas_->engine;
  const BotState displayed = effectiveState(state_);
  if (displayed != shown_) {
    shown_ = displayed;
    e.setState(displayed, false);
    // An agent done while the mascot is out: a happy moment.
    if (displayed == BotState::finished && phase_ == DesktopPhase::onDesktop) e.triggerEmote(BotEmote::happy, 1.2);
  }
  // The eyes follow the pointer (the look origin is the panel's centre).
  const auto [cx, cy] = frame_.centre();
  // tanh keeps the look between -1 and 1: a pointer 260 to the right gives about 0.76. The
  // vertical one is negated because pointer y grows downwards, so a pointer above the mascot gives
  // a positive value.
  e.lookX = std::tanh((pointer_.first - cx) / 260);
  e.lookY = -std::tanh((pointer_.second - (primaryBottom_ - cy)) / 200);
  const MachineVitals* vitals = MachineVitals::shared();
  e.moodTarget = vitals ? vitals->mood() : TuffetMood{};
  e.setOutfit(state_.resolvedOutfit(), true);
  const auto& on = state_.activeIntegrations();
  const SpotifyController* spotify = SpotifyController::shared();
  const bool dancing =
      shouldDance(state_.musicPlaying, on.contains("integration_music"), displayed) ||
      shouldDance(spotify != nullptr && spotify->isPlaying(), on.contains("integration_spotify"), displayed);
  if (e.isDancing != dancing) e.isDancing = dancing;
  e.update(0.05);
  // The window keeps its size and the picture scales inside it: a flight frame 60 wide in the 120
  // panel draws at half size, times the hover.
  canvas_->render(SIDE, SIDE, true, frame_.side / DESKTOP_PANEL * hoverScale());

  // Straight RGBA to the BGRA of the window. A compositor blends the
  // premultiplied pixels of a depth-32 visual and the shape is all that is
  // drawn. Without one the pixels are shown as they are: a faint glow would
  // come out as a dark halo, so the shape keeps the pixels at least half
  // opaque, in their own colours.
  const bool blended = composited();
  const unsigned threshold = blended ? 1 : 128;
  const auto& px = canvas_->pixels();
  bgra_.resize(std::size_t(SIDE) * SIDE * 4);
  std::vector<std::pair<int, int>> runs;
  for (int y = 0; y < SIDE; ++y) {
    int start = -1;
    // One step past the last column, where inside is false, so a run reaching the right edge is
    // closed as well.
    for (int x = 0; x <= SIDE; ++x) {
      const bool inside =
          x < SIDE && px[(std::size_t(y) * SIDE + std::size_t(x)) * 4 + 3] * frame_.alpha >= double(threshold);
      if (x < SIDE) {
        const std::size_t i = (std::size_t(y) * SIDE + std::size_t(x)) * 4;
        const unsigned a = unsigned(std::lround(px[i + 3] * frame_.alpha));
        const unsigned alpha = blended ? a : 255;
        // Premultiplies with rounding: 200 at alpha 128 gives (200 * 128 + 127) / 255 = 100. With
        // alpha at 255 the colour comes out unchanged.
        const auto pre = [&](unsigned c) { return char((c * alpha + 127) / 255); };
        bgra_[i] = pre(px[i + 2]);
        bgra_[i + 1] = pre(px[i + 1]);
        bgra_[i + 2] = pre(px[i]);
        bgra_[i + 3] = char(a);
      }
      if (inside && start < 0) start = x;
      if (!inside && start >= 0) {
        // Packs row and start into one key, next to the run's width: row 5 from column 30 is 5150,
        // and 5150 / 1024 and 5150 % 1024 give both back. This holds while SIDE stays below 1024.
        runs.emplace_back(y * 1024 + start, x - start);
        start = -1;
      }
    }
  }
  // The shape goes to the server only when it differs from the last one sent. The runs were
  // gathered by row and then by column, as YXBanded requires.
  if (runs != shapeRuns_) {
    std::vector<XRectangle> rects;
    rects.reserve(runs.size());
    for (const auto& [key, w] : runs)
      rects.push_back({short(key % 1024), short(key / 1024), static_cast<unsigned short>(w), 1});
    XShapeCombineRectangles(display_, window_, ShapeBounding, 0, 0, rects.data(), int(rects.size()), ShapeSet, YXBanded);
    shapeRuns_ = std::move(runs);
  }
  XImage* image = XCreateImage(display_, static_cast<Visual*>(visual_), unsigned(depth_), ZPixmap, 0, bgra_.data(), SIDE,
                               SIDE, 32, SIDE * 4);
  if (image != nullptr) {
    XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, SIDE, SIDE);
    image->data = nullptr;  // the buffer stays ours
    XDestroyImage(image);
  }
  XFlush(display_);
}

}  // namespace pemma
