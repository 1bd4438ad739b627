/*
 * Drives one caption panel from show and hide requests, the engine's transcript and the island's
 * geometry. Delays and the end of a fade are steps on the main queue, kept in hideTask_ and
 * fadeEnd_ so that a later show can call them off. Placement goes through reposition, which
 * finishes with the mouse rule because moving the window can put the capsule under or away from
 * the pointer.
 */
#include "VoiceCaptionManager.hpp"

#include "../Shared/MainQueue.hpp"

namespace pemma {

namespace {

constexpr double FADE_SECONDS = 0.2;

}  // namespace

VoiceCaptionManager::VoiceCaptionManager(MainQueue& queue, Parts parts) : queue_(queue), parts_(std::move(parts)) {}

// Queued steps hold their own copy of the flag, so they can test it after the manager's memory is
// gone.
VoiceCaptionManager::~VoiceCaptionManager() {
  *alive_ = false;
  if (hideTask_) hideTask_->cancel();
  if (fadeEnd_) fadeEnd_->cancel();
}

bool VoiceCaptionManager::hidePending() const { return hideTask_ && !hideTask_->isCancelled(); }

void VoiceCaptionManager::show() {
  if (parts_.enabled && !parts_.enabled()) return;
  if (hideTask_) hideTask_->cancel();
  hideTask_.reset();
  // A fade-out still running ends with the caption kept up.
  if (fadeEnd_) fadeEnd_->cancel();
  fadeEnd_.reset();
  state.isExpanded = false;
  if (!panel_) {
    if (!parts_.makePanel) return;
    panel_ = parts_.makePanel();
    if (!panel_) return;
  }
  reposition(false, false);
  if (!panel_->isShown()) {
    // Made transparent before it is mapped, so the fade-in below starts from nothing.
    panel_->fadeTo(0, 0);
    panel_->orderFront();
  }
  state.isVisible = true;
  // Both flags must be up before the mouse rule runs, since it refuses the mouse without them.
  tracking_ = true;
  updateMouseAcceptance();
  panel_->fadeTo(1, FADE_SECONDS);
}

void VoiceCaptionManager::hide(double delay) {
  state.isExpanded = false;
  if (hideTask_) hideTask_->cancel();
  // Even a zero delay goes through the queue, so a show made before the step runs still wins.
  hideTask_ = queue_.after(delay > 0 ? delay : 0, [this, alive = alive_] {
    if (!*alive) return;
    hideTask_.reset();
    fadeOut();
  });
}

void VoiceCaptionManager::fadeOut() {
  state.isVisible = false;
  state.isExpanded = false;
  tracking_ = false;
  // Before the first report the panel's setting is unknown and counts as accepting, so it is
  // switched off explicitly.
  if (panel_ && accepting_.value_or(true)) {
    panel_->setAcceptsMouse(false);
    accepting_ = false;
  }
  if (!panel_ || !panel_->isShown()) return;
  panel_->fadeTo(0, FADE_SECONDS);
  if (fadeEnd_) fadeEnd_->cancel();
  fadeEnd_ = queue_.after(FADE_SECONDS, [this, alive = alive_] {
    if (!*alive) return;
    fadeEnd_.reset();
    // The window leaves the screen only if no show raised the flag during the fade.
    if (panel_ && !state.isVisible) panel_->orderOut();
  });
}

void VoiceCaptionManager::setExpanded(bool expanded) {
  if (state.isExpanded != expanded) state.isExpanded = expanded;
}

void VoiceCaptionManager::tap(bool hasMore) {
  if (hasMore) setExpanded(!state.isExpanded);
}

void VoiceCaptionManager::clickElsewhere() {
  if (state.isExpanded) setExpanded(false);
}

void VoiceCaptionManager::engineChanged(bool listening, const std::string& transcript) {
  if (listening != lastListening_) {
    lastListening_ = listening;
    state.isListening = listening;
    if (listening) state.liveLine.clear();
  }
  if (listening && transcript != state.liveLine) state.liveLine = transcript;
}

void VoiceCaptionManager::islandChanged() {
  if (!parts_.geometry) return;
  const IslandMode mode = parts_.geometry().mode;
  // Closing is judged by the order of the IslandMode values: a lower one than last time counts as
  // shrinking.
  const bool closing = static_cast<int>(mode) < static_cast<int>(lastMode_);
  lastMode_ = mode;
  reposition(true, closing);
}

void VoiceCaptionManager::setCapsuleHeight(double height) {
  if (height == capsuleHeight_) return;
  capsuleHeight_ = height;
  // Only a bottom corner places the window by the capsule's height; elsewhere the frame does not
  // depend on it.
  if (parts_.geometry && isBottom(parts_.geometry().placement)) reposition(false, false);
  updateMouseAcceptance();
}

void VoiceCaptionManager::reposition(bool animated, bool closing) {
  if (!panel_ || !parts_.geometry) return;
  const VoiceCaptionGeometry g = parts_.geometry();
  const double offset = VoiceCaption::topOffset(g.islandHeight, g.notchHeight);
  const Rect target = VoiceCaption::panelFrame(g.placement, g.screen, g.island, capsuleHeight_, offset);
  if (!(panel_->frame() == target)) panel_->setFrame(target);
  if (state.topOffset != offset) {
    lastMoveAnimated_ = animated && panel_->isShown() && state.isVisible;
    lastMoveClosing_ = lastMoveAnimated_ && closing;
    ++moves_;
    state.topOffset = offset;
  }
  updateMouseAcceptance();
}

void VoiceCaptionManager::updateMouseAcceptance() {
  if (!panel_) return;
  bool accepts = false;
  if (tracking_ && state.isVisible && capsuleHeight_ > 0) {
    if (const auto p = panel_->pointer())
      accepts = VoiceCaption::acceptsMouse(state, panel_->frame(), capsuleHeight_, p->first, p->second);
  }
  // An unset accepting_ equals neither value, so the first result reaches the panel.
  if (accepting_ == accepts) return;
  accepting_ = accepts;
  panel_->setAcceptsMouse(accepts);
}

}  // namespace pemma
