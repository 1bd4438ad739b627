#pragma once
// The dictation key watched in every program: XInput2 raw key presses and
// releases (XI 2.1, every master device, the root window) on a connection
// of its own, read on the main thread each loop turn and handed to the
// gesture logic. Modifier state comes from the raw events themselves; "v"
// is the level-0 key symbol of the current keyboard group. Nothing is
// logged or kept of the keys but their codes' gesture.

#include <functional>
#include <optional>
#include <set>

#include <OlvaneKit/Flow/FlowKeyLogic.hpp>

struct _XDisplay;

namespace pemma {

class DictationKeys {
 public:
  using OnReaction = std::function<void(const FlowReaction&)>;

  /// Opens its own connection to $DISPLAY; without one (or XI 2.1) it stays silent.
  explicit DictationKeys(OnReaction onReaction);
  ~DictationKeys();
  DictationKeys(const DictationKeys&) = delete;
  DictationKeys& operator=(const DictationKeys&) = delete;

  bool available() const { return opcode_ >= 0; }
  /// Starts or stops watching; `key` picks the watched keycode (fn and custom watch none).
  void watch(bool on, FlowKey key, bool oneTap);
  bool watching() const { return watching_; }
  /// Its connection's descriptor (-1 without one), for the loop's wake.
  int fd() const;
  /// When the tap window's timer is due, in monotonic seconds.
  std::optional<double> nextTick() const { return tickAt_; }
  /// Reads what arrived and runs the tap window's timer; `now` is monotonic seconds.
  void dispatchPending(double now);
  /// The custom chord became complete (down) or broke (up).
  void chordEdge(bool down, double now);
  /// Keys that belong to the custom chord: its own watch reads them.
  void ignore(std::set<unsigned> keycodes) { ignored_ = std::move(keycodes); }
  /// The gesture state, for the controller's own resets (Escape, hands-free start).
  FlowKeyWatch& gesture() { return watch_; }

 private:
  void react(const FlowReaction& reaction);

  _XDisplay* display_ = nullptr;
  int opcode_ = -1;
  bool watching_ = false;
  bool toldNoKeycode_ = false;
  FlowKeyWatch watch_;
  std::set<unsigned> held_;  ///< keys down now (from the raw events)
  std::set<unsigned> ignored_;
  std::optional<double> tickAt_;
  OnReaction onReaction_;
};

}  // namespace pemma
