/*
 * Turns raw key events from the X server into gesture reactions for one watched key. The
 * constructor opens the connection and checks the extension, watch selects or drops the events and
 * resets the gesture, and dispatchPending drains the queue before it runs the timer. Key events,
 * chord edges and timer ticks all end in react, which sets the next deadline and then calls the
 * owner's callback. No lock guards the state, so the calls belong on one thread.
 */
#include "DictationKeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>

namespace pemma {
namespace {

// "other" is for keys like Caps Lock that count as modifiers but set no flag in the event.
enum class Mod { none, shift, control, alt, super, other };

Mod modifierOf(KeySym sym) {
  switch (sym) {
    case XK_Shift_L: case XK_Shift_R: return Mod::shift;
    case XK_Control_L: case XK_Control_R: return Mod::control;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: case XK_ISO_Level3_Shift: return Mod::alt;
    case XK_Super_L: case XK_Super_R: case XK_Hyper_L: case XK_Hyper_R: return Mod::super;
    case XK_Caps_Lock: case XK_Num_Lock: case XK_Mode_switch: case XK_ISO_Level5_Shift: return Mod::other;
    default: return Mod::none;
  }
}

}  // namespace

DictationKeys::DictationKeys(OnReaction onReaction) : onReaction_(std::move(onReaction)) {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  int event = 0, error = 0;
  int major = 2, minor = 1;
  // XIQueryVersion overwrites major and minor with what the server supports. A failed version
  // check must put opcode_ back to -1, because XQueryExtension has already filled it and
  // available() reads it.
  if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error) ||
      XIQueryVersion(display_, &major, &minor) != Success || (major == 2 && minor < 1)) {
    opcode_ = -1;
    appendAppLog("lk.log", "[Zare] the dictation key can't be watched (no XInput 2.1)");
  }
}

DictationKeys::~DictationKeys() {
  if (display_ == nullptr) return;
  watch(false, FlowKey::rightOption, false);
  XCloseDisplay(display_);
}

void DictationKeys::watch(bool on, FlowKey key, bool oneTap) {
  // The gesture restarts on each call, even when watching stays on, so a new key or tap mode takes
  // effect without selecting the events again.
  watch_.logic = FlowKeyLogic{};
  watch_.logic.oneTap = oneTap;
  watch_.watched = flowKeyCode(key);
  tickAt_.reset();
  if (on && !watch_.watched && key == FlowKey::fn && !toldNoKeycode_) {
    toldNoKeycode_ = true;
    appendAppLog("lk.log", "[Zare] the fn key has no key code here; choose another dictation key");
  }
  if (display_ == nullptr || opcode_ < 0 || on == watching_) return;
  watching_ = on;
  // Releases that happen while nothing is selected are never seen, so old entries would look like
  // keys held forever.
  held_.clear();
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
  }
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
  XFlush(display_);
}

void DictationKeys::chordEdge(bool down, double now) {
  react(watch_.act(down ? watch_.logic.keyDown(now) : watch_.logic.keyUp(now)));
}

int DictationKeys::fd() const { return display_ != nullptr ? ConnectionNumber(display_) : -1; }

void DictationKeys::react(const FlowReaction& reaction) {
  if (reaction.tickAt) tickAt_ = *reaction.tickAt + FlowKeyWatch::TICK_LATE_SECONDS;
  else tickAt_.reset();
  if (reaction.effect != FlowEffect::none && onReaction_) onReaction_(reaction);
}

void DictationKeys::dispatchPending(double now) {
  if (display_ == nullptr) return;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie)) continue;
    if (watching_ && (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease)) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      const bool down = cookie->evtype == XI_RawKeyPress;
      const unsigned code = unsigned(raw->detail);
      // The server's own repeats of a held key are the same press.
      const bool repeat = (raw->flags & XIKeyRepeat) != 0;
      XkbStateRec state{};
      XkbGetState(display_, XkbUseCoreKbd, &state);
      const KeySym sym = XkbKeycodeToKeysym(display_, KeyCode(code), state.group, 0);
      FlowKeyEvent e;
      e.keycode = static_cast<std::uint8_t>(code);
      e.down = down;
      e.isModifier = modifierOf(sym) != Mod::none;
      // The key itself is skipped because on its release it is still in held_: letting go of Alt
      // with Shift down reports shift alone.
      for (unsigned k : held_) {
        if (k == code) continue;
        switch (modifierOf(XkbKeycodeToKeysym(display_, KeyCode(k), state.group, 0))) {
          case Mod::shift: e.modifiers.shift = true; break;
          case Mod::control: e.modifiers.control = true; break;
          case Mod::alt: e.modifiers.alt = true; break;
          case Mod::super: e.modifiers.super = true; break;
          default: break;
        }
      }
      // Only one-character symbol names become text: "v" passes, "space" does not.
      if (!e.isModifier && sym != NoSymbol) {
        if (const char* name = XKeysymToString(sym); name != nullptr && name[0] != 0 && name[1] == 0) e.text = name;
      }
      // Updated for ignored keys too, so a chord's modifier still shows in the events of other
      // keys.
      if (down) held_.insert(code);
      else held_.erase(code);
      if (!repeat && !ignored_.contains(code)) react(watch_.handle(e, now));
    }
    XFreeEventData(display_, cookie);
  }
  // Runs after the queue is empty, so a release that has already arrived reaches the gesture
  // before its deadline is judged.
  if (tickAt_ && now >= *tickAt_) react(watch_.tick(now));
}

}  // namespace pemma
