#pragma once
// The global hot keys: each enabled action's shortcut grabbed on the root
// window of a connection of our own (XGrabKey, with the Caps Lock and Num
// Lock variants), and presses handed to one action handler. A key another
// program holds is refused: its variants are released, the action joins
// `conflicts` and lk.log says so with the X error code. A key held down is
// one press: its auto-repeats do nothing until it is let go.

#include <functional>
#include <map>
#include <set>
#include <vector>

#include <OlvaneKit/Shell/Shortcuts.hpp>

struct _XDisplay;

namespace pemma {

class Defaults;

/// Whether the program carries out `action`; the others are never grabbed.
bool hotKeyActionBuilt(ShortcutAction action);

/// A key event as the repeat rule reads it.
struct KeyStamp {
  bool press = false;
  unsigned keycode = 0;
  unsigned long time = 0;  ///< the server's, in ms
};

/// Whether `release` is an auto-repeat's, the key still being down. A server
/// that reports repeats as presses alone (`detectableRepeat`) sends a release
/// only when the key is let go, even when a new press follows in the same
/// millisecond; elsewhere a repeat is a release and a press of the same key
/// with the same time.
bool releaseIsRepeat(bool detectableRepeat, KeyStamp release, const KeyStamp* next);

class HotKeyCenter {
 public:
  /// Opens its own connection to $DISPLAY; without one nothing is grabbed.
  explicit HotKeyCenter(Defaults& defaults);
  ~HotKeyCenter();  ///< releases every grab
  HotKeyCenter(const HotKeyCenter&) = delete;
  HotKeyCenter& operator=(const HotKeyCenter&) = delete;

  /// Keeps `onAction` (replacing an earlier one) and registers every enabled action.
  void start(std::function<void(ShortcutAction)> onAction);
  /// Registers every enabled action afresh (talkToOlvane never).
  void registerAll();
  /// Registers one action afresh after its settings changed.
  void reregister(ShortcutAction action);
  /// Releases every grab; `conflicts` stays.
  void unregisterAll();

  const std::set<ShortcutAction>& conflicts() const { return conflicts_; }
  /// Grabs asked of the X server so far (each action registered counts one).
  int registrations() const { return registrations_; }
  bool isRegistered(ShortcutAction a) const { return refs_.contains(a); }

  /// Hands the presses that arrived to the handler (main thread, each loop turn).
  void dispatchPending();
  /// The connection's descriptor, to wake the loop; -1 without one.
  int fd() const;

 private:
  struct Grab {
    int keycode = 0;
    unsigned modifiers = 0;
  };
  void registerOne(ShortcutAction action);
  void release(const Grab& grab);

  Defaults& defaults_;
  _XDisplay* display_ = nullptr;
  std::function<void(ShortcutAction)> onAction_;
  std::map<ShortcutAction, Grab> refs_;
  std::set<ShortcutAction> conflicts_;
  /// The grabbed keys now held down (by keycode): their repeats are no new presses.
  std::set<int> held_;
  /// Whether the server agreed to report a held key's repeats as presses alone.
  bool detectableRepeat_ = false;
  int registrations_ = 0;
};

}  // namespace pemma
