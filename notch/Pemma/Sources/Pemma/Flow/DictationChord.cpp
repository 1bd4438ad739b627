/*
 * Watches the keyboard for a user-chosen chord on a thread of its own and reports on the main
 * queue when it goes down or up. Two streams feed one filter: the chord's ordinary keys arrive
 * frozen through key grabs, so they can be swallowed or passed on, and everything else arrives as
 * raw XInput events. start() resolves the keys, grabs them and launches the thread; until that
 * thread ends, it alone uses the display connection. stop() wakes and joins it, and the thread
 * releases the grabs on its way out.
 */
#include "DictationChord.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <platform/x11_names.hpp>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <map>
#include <thread>
#include <vector>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Flow/FlowShortcut.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Shell/Shortcuts.hpp>

namespace pemma {
namespace {

constexpr std::uint16_t OTHER_KEY = 0x8000;  ///< ordinary keys outside the chord: 0x8000 + X keycode
constexpr unsigned X_MODIFIER_KEYCODES[] = {37, 50, 62, 64, 105, 108, 133, 134};

void log(const std::string& line) { appendAppLog("lk.log", line); }

// The grabs' errors, caught for the one connection being set up.
std::atomic<Display*> checking{nullptr};
std::atomic<int> firstError{0};
XErrorHandler previousHandler = nullptr;

// Xlib has one error handler for the whole process, so errors of other connections go on to the
// previous one. Only the first error is kept, as later ones would hide the cause. Without this
// handler Xlib's default one would end the program on a refused grab.
int catchError(Display* d, XErrorEvent* e) {
  if (d == checking.load()) {
    int none = 0;
    firstError.compare_exchange_strong(none, e->error_code);
    return 0;
  }
  return previousHandler ? previousHandler(d, e) : 0;
}

}  // namespace

struct DictationChord::Impl {
  std::set<std::uint16_t> keys;
  MainQueue& queue;
  std::function<void(bool)> onEdge;
  // Posted edges hold only a weak reference to this, so one that runs after the object is gone
  // does nothing.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  Display* display = nullptr;
  int opcode = -1;
  std::map<unsigned, std::uint16_t> macOf;  ///< the chord's X keycodes
  std::vector<unsigned> grabbed;            ///< ordinary keycodes grabbed
  unsigned chordMask = 0;                   ///< the X modifier mask of the chord's modifiers
  FlowChordFilter filter;
  std::thread thread;
  int stopPipe[2] = {-1, -1};
  std::atomic<bool> running{false};

  Impl(std::set<std::uint16_t> k, MainQueue& q, std::function<void(bool)> e)
      : keys(std::move(k)), queue(q), onEdge(std::move(e)) {
    filter.chord.keys = keys;
  }

  // Keys outside the chord still need a code of their own, so they get the high bit: X keycode 38
  // becomes 0x8026. xCode() turns that back into 38.
  std::uint16_t macCode(unsigned xcode) const {
    if (auto it = macOf.find(xcode); it != macOf.end()) return it->second;
    if (auto m = FlowShortcut::macCodeForXModifier(std::uint8_t(xcode))) return *m;
    return std::uint16_t(OTHER_KEY + xcode);
  }
  std::optional<unsigned> xCode(std::uint16_t mac) const {
    if (mac >= OTHER_KEY) return mac - OTHER_KEY;
    for (const auto& [x, m] : macOf)
      if (m == mac) return x;
    if (auto x = FlowShortcut::xKeycodeForMacModifier(mac)) return *x;
    return std::nullopt;
  }

  void ungrab() {
    // AnyModifier releases the grabs for every lock combination of the key in one call.
    for (unsigned code : grabbed) XUngrabKey(display, int(code), AnyModifier, DefaultRootWindow(display));
    grabbed.clear();
    XFlush(display);
  }

  void fire(const FlowChordStep& step) {
    for (FlowChord::Edge edge : step.edges) {
      if (edge == FlowChord::Edge::none) continue;
      const bool down = edge == FlowChord::Edge::down;
      if (down) log("[Zare] custom shortcut held");
      queue.post([weak = std::weak_ptr<bool>(alive), this, down] {
        if (!weak.expired() && onEdge) onEdge(down);
      });
    }
  }

  // Reads the real state of all modifiers instead of counting presses and releases, so a missed
  // event can't leave one stuck. The map has one bit per keycode: 37 is bit 5 of byte 4.
  void syncModifiers() {
    char map[32] = {};
    XQueryKeymap(display, map);
    std::set<std::uint16_t> down;
    for (unsigned x : X_MODIFIER_KEYCODES)
      if (map[x / 8] & (1 << (x % 8)))
        if (auto m = FlowShortcut::macCodeForXModifier(std::uint8_t(x))) down.insert(*m);
    fire(filter.modifiersChanged(down));
  }

  bool isUp(std::uint16_t mac) const {
    const auto x = xCode(mac);
    // A key without a keycode can't be checked and is reported as not up.
    if (!x) return false;
    char map[32] = {};
    XQueryKeymap(display, map);
    return (map[*x / 8] & (1 << (*x % 8))) == 0;
  }

  // The server holds the keyboard until XAllowEvents answers this press: AsyncKeyboard swallows
  // it, ReplayKeyboard lets it reach the focused program. The modifiers are synced first because
  // the filter judges the press with them. An answer that took too long is always a replay, and
  // the edges are posted only after the keyboard is free again.
  void frozenPress(const XKeyEvent& e) {
    const auto received = std::chrono::steady_clock::now();
    const std::uint16_t code = macCode(e.keycode);
    syncModifiers();
    // Core key events carry no repeat flag, so a key already held counts as repeating.
    const bool repeat = filter.chord.held.contains(code);
    const FlowChordStep step = filter.keyDown(code, repeat, [this](std::uint16_t k) { return isUp(k); });
    const bool late = std::chrono::steady_clock::now() - received > std::chrono::milliseconds(JUDGE_LIMIT_MS);
    XAllowEvents(display, step.drop && !late ? AsyncKeyboard : ReplayKeyboard, e.time);
    XFlush(display);
    fire(step);
  }

  void raw(int type, const XIRawEvent& e) {
    const unsigned x = unsigned(e.detail);
    const bool modifier = FlowShortcut::macCodeForXModifier(std::uint8_t(x)).has_value();
    if (modifier) return syncModifiers();
    const std::uint16_t code = macCode(x);
    if (type == XI_RawKeyRelease) return fire(filter.keyUp(code));
    // The chord's own presses under its modifiers come frozen through the grab.
    if (keys.contains(code)) {
      XkbStateRec state{};
      XkbGetState(display, XkbUseCoreKbd, &state);
      // Such a press has also come through the grab, and passing it on here would count it twice.
      // Caps Lock and Num Lock are masked out as in the grabs: Control with Caps Lock is 6, which
      // leaves 4, the mask of Control alone.
      if ((unsigned(state.mods) & ~unsigned(LockMask | Mod2Mask)) == chordMask) return;
    }
    fire(filter.keyDown(code, (e.flags & XIKeyRepeat) != 0, [this](std::uint16_t k) { return isUp(k); }));
  }

  void run() {
    pthread_setname_np(pthread_self(), "pemma-chord");
    const int fd = ConnectionNumber(display);
    try {
      while (true) {
        // Events are drained before each poll because Xlib may already have read them from the
        // socket; poll would then sleep with events waiting.
        while (XPending(display) > 0) {
          XEvent event;
          XNextEvent(display, &event);
          if (event.type == KeyPress) {
            frozenPress(event.xkey);
            continue;
          }
          XGenericEventCookie* cookie = &event.xcookie;
          if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie)) continue;
          if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease)
            raw(cookie->evtype, *static_cast<const XIRawEvent*>(cookie->data));
          XFreeEventData(display, cookie);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // An interrupted poll leaves both revents at 0, so the loop simply goes round again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) break;
      }
    } catch (...) {
      log("[Zare] the custom shortcut's watch ended with an error");
    }
    // Whatever happens here, no press stays frozen.
    XAllowEvents(display, ReplayKeyboard, CurrentTime);
    ungrab();
    running = false;
  }
};

DictationChord::DictationChord(std::set<std::uint16_t> keys, MainQueue& queue, std::function<void(bool)> onEdge)
    : impl_(std::make_unique<Impl>(std::move(keys), queue, std::move(onEdge))) {}

DictationChord::~DictationChord() {
  // The thread must be joined before the connection it uses is closed.
  stop();
  if (impl_->display) XCloseDisplay(impl_->display);
}

bool DictationChord::running() const { return impl_->running; }

std::set<unsigned> DictationChord::keycodes() const {
  std::set<unsigned> out;
  // Filled by start() and kept after stop(), so it is empty until a first start has resolved keys.
  for (const auto& [x, mac] : impl_->macOf) out.insert(x);
  return out;
}

bool DictationChord::start() {
  Impl& i = *impl_;
  if (i.running) return true;
  if (i.keys.empty()) return false;
  auto refuse = [](const std::string& why) {
    log("[Zare] the custom shortcut can't be watched (" + why + ")");
    return false;
  };
  if (!i.display) i.display = XOpenDisplay(nullptr);
  if (!i.display) return refuse("no display");
  Display* d = i.display;
  // Version 2.1 is asked for because from there on raw events arrive even while another client
  // holds a grab.
  int event = 0, error = 0, major = 2, minor = 1;
  if (!XQueryExtension(d, "XInputExtension", &i.opcode, &event, &error) || XIQueryVersion(d, &major, &minor) != Success)
    return refuse("no XInput 2.1");
  std::vector<unsigned> ordinary;
  for (std::uint16_t code : i.keys) {
    // Modifiers are only mapped, never grabbed. A chord made of modifiers alone is therefore
    // followed through raw events and swallows nothing.
    if (FlowShortcutRules::modifiers().contains(code)) {
      auto x = FlowShortcut::xKeycodeForMacModifier(code);
      if (!x) return refuse("fn has no key code here");
      i.macOf[*x] = code;
      continue;
    }
    const auto sym = keysymForMacKeyCode(code);
    const KeyCode x = sym ? XKeysymToKeycode(d, KeySym(*sym)) : 0;
    if (x == 0) return refuse(fmt::format("key #{} has no key code here", code));
    i.macOf[x] = code;
    ordinary.push_back(x);
  }
  // The chord's modifiers as an X mask: its ordinary keys are grabbed under
  // exactly that, with and without Caps Lock and Num Lock (a key the window
  // manager binds with other modifiers stays the manager's).
  if (XModifierKeymap* map = XGetModifierMapping(d)) {
    // The table has eight rows of max_keypermod entries, one row per modifier bit. With 4 entries
    // a row, index 9 lies in row 2 and sets bit 2, the Control mask. The contains() test must come
    // before the [] lookup, which would otherwise add entries.
    for (int m = 0; m < 8 * map->max_keypermod; ++m)
      if (map->modifiermap[m] != 0 && i.macOf.contains(map->modifiermap[m]) &&
          FlowShortcutRules::modifiers().contains(i.macOf[map->modifiermap[m]]))
        i.chordMask |= 1u << (m / map->max_keypermod);
    XFreeModifiermap(map);
  }
  const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  checking = d;
  firstError = 0;
  previousHandler = XSetErrorHandler(catchError);
  for (unsigned x : ordinary) {
    for (unsigned lock : locks)
      XGrabKey(d, int(x), i.chordMask | lock, DefaultRootWindow(d), False, GrabModeAsync, GrabModeSync);
    i.grabbed.push_back(x);
  }
  // Grab errors arrive asynchronously, so the server's answers must be waited for before the old
  // handler returns.
  XSync(d, False);
  XSetErrorHandler(previousHandler);
  checking = nullptr;
  // All or nothing: one refused grab gives back those that succeeded.
  if (firstError != 0) {
    i.ungrab();
    return refuse(firstError == BadAccess ? "another program holds one of its keys" : "the X server refused the grab");
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XFlush(d);
  if (::pipe2(i.stopPipe, O_CLOEXEC) != 0) {
    i.ungrab();
    return refuse("no pipe");
  }
  // Set before the thread starts; set afterwards, it could overwrite the false of a thread that
  // has already ended.
  i.running = true;
  i.thread = std::thread([&i] { i.run(); });
  log(fmt::format("[Zare] custom shortcut watched ({} key(s))", i.keys.size()));
  return true;
}

void DictationChord::stop() {
  Impl& i = *impl_;
  // Asks the thread, not the running flag: one that ended by itself still has to be joined.
  if (!i.thread.joinable()) return;
  const char byte = 1;
  (void)!::write(i.stopPipe[1], &byte, 1);
  // The pipe is closed and the filter reset only after the join, since the thread uses both until
  // then.
  i.thread.join();
  ::close(i.stopPipe[0]);
  ::close(i.stopPipe[1]);
  i.stopPipe[0] = i.stopPipe[1] = -1;
  i.filter.reset();
}

}  // namespace pemma
