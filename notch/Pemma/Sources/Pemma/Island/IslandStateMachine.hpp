#pragma once
// When the island is hidden, small, open, greeting or listening. The machine
// knows no window: it takes events (pointer entered or left, click, collapse,
// voice woke or finished, reveal), runs three one-shot timers on the main
// queue and reports each change through `onTransition`.

#include <functional>
#include <memory>

#include <OlvaneKit/Shared/MainQueue.hpp>

namespace pemma {

class IslandStateMachine {
 public:
  enum class State { hidden, petit, home, olvane, listening };

  explicit IslandStateMachine(MainQueue& queue) : queue_(queue) {}
  ~IslandStateMachine() { cancelTimers(); }
  IslandStateMachine(const IslandStateMachine&) = delete;
  IslandStateMachine& operator=(const IslandStateMachine&) = delete;

  State state = State::hidden;  ///< a direct write calls no `onTransition`
  std::function<void(State from, State to)> onTransition;
  std::function<bool()> isHeldOpen;  ///< absent counts as false

  double homeToPetitDelay = 15;        ///< seconds; follows AppState.autoCloseInterval
  double petitToHiddenDelay = 60;      ///< seconds; follows AppState.absenceInterval
  double greetAutoCollapseDelay = 0.6; ///< seconds after the greeting animation ends
  double greetHoverCollapseDelay = 10; ///< seconds from the pointer entering the greeting
  bool openOnHover = false;
  double hoverCloseDelay = 0.6;        ///< seconds, when opened by hovering

  bool openedByHover() const { return openedByHover_; }
  State stateBeforeListening() const { return stateBeforeListening_; }

  // Timer slots: each keeps the last step scheduled into it, also after it
  // ran, until emptied.
  const std::shared_ptr<DelayedStep>& petitHideWork() const { return petitHideWork_; }
  const std::shared_ptr<DelayedStep>& homeCollapseWork() const { return homeCollapseWork_; }
  const std::shared_ptr<DelayedStep>& greetCollapseWork() const { return greetCollapseWork_; }

  void mouseEntered();
  void mouseLeft();
  void click();
  void collapse();
  void voiceWoke();
  void voiceFinished();
  void reveal();

  /// Cancels the three timers and empties their slots.
  void cancelTimers();
  void scheduleGreetCollapse(double delay);
  void scheduleHomeCollapse();
  void schedulePetitHide();
  /// Cancels the timers, clears `openedByHover` and, unless home or olvane,
  /// sets `state` to home directly.
  void forceHome();
  /// The transition step: sets `to` and calls `onTransition` unless already there.
  void transition(State to);

 private:
  bool held() const { return isHeldOpen && isHeldOpen(); }
  void openByHover();
  static void clear(std::shared_ptr<DelayedStep>& slot);

  MainQueue& queue_;
  bool openedByHover_ = false;
  State stateBeforeListening_ = State::hidden;
  std::shared_ptr<DelayedStep> petitHideWork_;
  std::shared_ptr<DelayedStep> homeCollapseWork_;
  std::shared_ptr<DelayedStep> greetCollapseWork_;
};

}  // namespace pemma
