/*
 * Moves the island between its states by checking each event against the current state, then
 * cancelling or starting delayed steps. Most changes go through transition, which reports them,
 * but a few paths write the state directly. A delayed step checks the state again when it runs,
 * since other events may have come in between. The hover mark set by openByHover lasts until a
 * click, a collapse or a voice event and selects the shorter closing delay.
 */
#include "IslandStateMachine.hpp"

namespace pemma {

using State = IslandStateMachine::State;

void IslandStateMachine::clear(std::shared_ptr<DelayedStep>& slot) {
  if (slot) slot->cancel();
  slot.reset();
}

void IslandStateMachine::transition(State to) {
  if (state == to) return;
  State from = state;
  // Set before the callback, so a callback that reads the state or sends another event finds the
  // new one.
  state = to;
  if (onTransition) onTransition(from, to);
}

void IslandStateMachine::cancelTimers() {
  clear(petitHideWork_);
  clear(homeCollapseWork_);
  clear(greetCollapseWork_);
}

// The machine cancels its steps when it goes, so a step that runs always
// finds it alive.
void IslandStateMachine::schedulePetitHide() {
  if (petitHideWork_) petitHideWork_->cancel();
  // If the island is held open when this runs, the step does nothing and does not schedule itself
  // again.
  petitHideWork_ = queue_.after(petitToHiddenDelay, [this] {
    if (state == State::petit && !held()) transition(State::hidden);
  });
}

void IslandStateMachine::scheduleHomeCollapse() {
  if (homeCollapseWork_) homeCollapseWork_->cancel();
  // The delay is fixed at scheduling: by default 0.6 s after a hover opening, 15 s otherwise.
  homeCollapseWork_ = queue_.after(openedByHover_ ? hoverCloseDelay : homeToPetitDelay, [this] {
    if (state == State::home && !held()) {
      openedByHover_ = false;
      transition(State::petit);
    }
  });
}

void IslandStateMachine::scheduleGreetCollapse(double delay) {
  if (greetCollapseWork_) greetCollapseWork_->cancel();
  greetCollapseWork_ = queue_.after(delay, [this] {
    if (state == State::olvane) transition(State::petit);
  });
}

void IslandStateMachine::openByHover() {
  cancelTimers();
  openedByHover_ = true;
  transition(State::home);
}

void IslandStateMachine::mouseEntered() {
  if (openOnHover && (state == State::hidden || state == State::petit) && !held()) {
    openByHover();
    return;
  }
  switch (state) {
    case State::hidden:
      if (held()) {
        // Written directly, so onTransition is not called on this path.
        state = State::home;
      } else {
        cancelTimers();
        transition(State::petit);
      }
      break;
    case State::petit: clear(petitHideWork_); break;
    case State::home: clear(homeCollapseWork_); break;
    // Replaces a pending fold, so by default the greeting stays 10 s from the moment the pointer
    // enters.
    case State::olvane: scheduleGreetCollapse(greetHoverCollapseDelay); break;
    case State::listening:
      if (openOnHover) openByHover();
      break;
  }
}

void IslandStateMachine::mouseLeft() {
  switch (state) {
    case State::hidden:
    case State::listening: break;
    case State::petit: schedulePetitHide(); break;
    case State::home:
      if (!held()) scheduleHomeCollapse();
      break;
    case State::olvane:
      if (!held()) {
        clear(greetCollapseWork_);
        transition(State::petit);
      }
      break;
  }
}

void IslandStateMachine::click() {
  // Cleared even when already home, so the next collapse scheduled for a clicked island uses the
  // long delay.
  openedByHover_ = false;
  if (state == State::hidden || state == State::petit || state == State::listening) {
    cancelTimers();
    transition(State::home);
  }
}

void IslandStateMachine::collapse() {
  openedByHover_ = false;
  if (state == State::home || state == State::olvane || state == State::listening) {
    cancelTimers();
    transition(State::petit);
  }
}

void IslandStateMachine::voiceWoke() {
  stateBeforeListening_ = state;
  cancelTimers();
  openedByHover_ = false;
  transition(State::listening);
}

void IslandStateMachine::voiceFinished() {
  if (state != State::listening) return;
  // Only home is returned to; an island that was hidden or greeting before the voice turn ends up
  // small.
  State to = stateBeforeListening_ == State::home ? State::home : State::petit;
  state = to;
  if (onTransition) onTransition(State::listening, to);
  // voiceWoke cancelled the earlier collapse step, so without a new one the reopened island would
  // have no timer to fold it.
  if (to == State::home && !held()) scheduleHomeCollapse();
}

void IslandStateMachine::reveal() {
  if (state != State::hidden) return;
  cancelTimers();
  transition(State::petit);
  schedulePetitHide();
}

void IslandStateMachine::forceHome() {
  // A collapse step still pending would find the state home and fold the island just forced open.
  cancelTimers();
  openedByHover_ = false;
  if (state != State::home && state != State::olvane) state = State::home;
}

}  // namespace pemma
