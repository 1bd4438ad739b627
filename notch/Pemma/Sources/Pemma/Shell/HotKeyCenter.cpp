#include "HotKeyCenter.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <platform/x11_names.hpp>

#include <array>
#include <fmt/format.h>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>

namespace pemma {

namespace {

// The lock modifiers a grab must also cover, or the key stops working
// while Caps Lock or Num Lock is on.
constexpr std::array<unsigned, 4> LOCK_VARIANTS{0, LockMask, Mod2Mask, LockMask | Mod2Mask};

int lastError = 0;

int recordError(Display*, XErrorEvent* event) {
  lastError = event->error_code;
  return 0;
}

}  // namespace

bool releaseIsRepeat(bool detectableRepeat, KeyStamp release, const KeyStamp* next) {
  if (detectableRepeat || next == nullptr) return false;
  return next->press && next->keycode == release.keycode && next->time == release.time;
}

bool hotKeyActionBuilt(ShortcutAction action) {
  switch (action) {
    // The assistant's talk key is not in this build: a grab of its keys
    // would take them from every other program for nothing.
    case ShortcutAction::talkToOlvane: return false;
    default: return true;
  }
}

HotKeyCenter::HotKeyCenter(Defaults& defaults) : defaults_(defaults) {
  display_ = XOpenDisplay(nullptr);
  // A held key repeats as presses alone, its one release at the end; where
  // the server cannot, a release and a press at the same instant are one
  // repeat (see dispatchPending).
  if (display_ != nullptr) {
    Bool supported = False;
    detectableRepeat_ = XkbSetDetectableAutoRepeat(display_, True, &supported) && supported;
  }
}

HotKeyCenter::~HotKeyCenter() {
  unregisterAll();
  if (display_ != nullptr) XCloseDisplay(display_);
}

int HotKeyCenter::fd() const { return display_ != nullptr ? ConnectionNumber(display_) : -1; }

void HotKeyCenter::start(std::function<void(ShortcutAction)> onAction) {
  onAction_ = std::move(onAction);
  registerAll();
}

void HotKeyCenter::registerAll() {
  unregisterAll();
  conflicts_.clear();
  for (const auto& row : SHORTCUT_ACTIONS)
    if (isEnabled(defaults_, row.action)) registerOne(row.action);
}

void HotKeyCenter::reregister(ShortcutAction action) {
  if (auto it = refs_.find(action); it != refs_.end()) {
    release(it->second);
    refs_.erase(it);
  }
  conflicts_.erase(action);
  if (isEnabled(defaults_, action)) registerOne(action);
}

void HotKeyCenter::unregisterAll() {
  for (const auto& [action, grab] : refs_) release(grab);
  refs_.clear();
  if (display_ != nullptr) XSync(display_, False);
}

void HotKeyCenter::release(const Grab& grab) {
  held_.erase(grab.keycode);  // its release may never reach us now
  if (display_ == nullptr) return;
  for (unsigned lock : LOCK_VARIANTS)
    XUngrabKey(display_, grab.keycode, grab.modifiers | lock, DefaultRootWindow(display_));
}

void HotKeyCenter::registerOne(ShortcutAction action) {
  if (display_ == nullptr || !hotKeyActionBuilt(action)) return;
  ++registrations_;
  const KeyCombo shortcut = hotKey(defaults_, action);
  auto keysym = keysymForMacKeyCode(shortcut.keyCode);
  const int keycode = keysym ? XKeysymToKeycode(display_, *keysym) : 0;
  Grab grab{keycode, globalGrabModifiers(shortcut.nsFlags)};
  int status = keycode == 0 ? BadValue : 0;
  // Each variant is synced on its own, so a refusal names the grab that failed.
  std::vector<unsigned> taken;
  auto previous = XSetErrorHandler(recordError);
  for (unsigned lock : LOCK_VARIANTS) {
    if (status != 0) break;
    lastError = 0;
    XGrabKey(display_, keycode, grab.modifiers | lock, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    if (lastError != 0) status = lastError;
    else taken.push_back(lock);
  }
  if (status != 0)
    for (unsigned lock : taken) XUngrabKey(display_, keycode, grab.modifiers | lock, DefaultRootWindow(display_));
  XSync(display_, False);
  XSetErrorHandler(previous);
  if (status == 0) {
    refs_[action] = grab;
    return;
  }
  conflicts_.insert(action);
  appendAppLog("lk.log", fmt::format("[Hotkey] {} not registered (status {}): another app holds these keys",
                                     info(action).rawValue, status));
}

void HotKeyCenter::dispatchPending() {
  if (display_ == nullptr) return;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == KeyRelease) {
      const KeyStamp released{false, event.xkey.keycode, event.xkey.time};
      if (!detectableRepeat_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(display_, &next);
        const KeyStamp following{next.type == KeyPress, next.xkey.keycode, next.xkey.time};
        if (releaseIsRepeat(detectableRepeat_, released, &following)) continue;
      }
      held_.erase(int(event.xkey.keycode));
      continue;
    }
    if (event.type != KeyPress) continue;
    // A key held down acts once: its repeats wait for its release.
    if (!held_.insert(int(event.xkey.keycode)).second) continue;
    const unsigned mods = event.xkey.state & ~(LockMask | Mod2Mask);
    for (const auto& [action, grab] : refs_) {
      if (grab.keycode != int(event.xkey.keycode) || grab.modifiers != mods) continue;
      if (onAction_) onAction_(action);
      break;
    }
  }
}

}  // namespace pemma
