#include "IslandController.hpp"
#include "../Mascot/GreetingCanvasView.hpp"
#include "../Mascot/DesktopTuffet.hpp"

#include "../Updater/MacUpdater.hpp"

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Mascot/MachineVitals.hpp>
#include <OlvaneKit/Mail/MailLayout.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <OlvaneKit/Shared/WindowContext.hpp>

#include <algorithm>
#include <cmath>

namespace pemma {

using State = IslandStateMachine::State;

namespace {

Rect grown(const Rect& r, double dx, double dy) { return {r.x - dx, r.y - dy, r.w + 2 * dx, r.h + 2 * dy}; }

}  // namespace

IslandController::IslandController(AppState& state, MainQueue& queue, Bus& bus, IslandSurface& surface)
    : fsm(queue), state_(state), queue_(queue), bus_(bus), surface_(surface) {
  bindSettings();
  state_.onChange([this] {
    bindSettings();
    followCountdownMode();
  });
  fsm.onTransition = [this](State from, State to) { onTransition(from, to); };
  fsm.isHeldOpen = [this] { return state_.pendingApproval.has_value() || state_.voiceMailDraft.has_value(); };
  observers_.push_back(bus_.observe(lumkin::greetComplete, [this](const BusObject&) {
    if (fsm.state == State::olvane && !fsm.greetCollapseWork()) fsm.scheduleGreetCollapse(fsm.greetAutoCollapseDelay);
  }));
  // After each greeting the mascot goes back to the desktop when it lives there.
  observers_.push_back(bus_.observe(lumkin::greetComplete, [this](const BusObject&) {
    if (state_.defaults().boolValue("tuffetOnDesktop") == true) desktop().launchIfNeeded();
  }));
  observers_.push_back(bus_.observe(lumkin::hookExpand, [this](const BusObject& o) {
    if (const auto* view = busObject<IslandView>(o)) {
      fsm.forceHome();
      expand(*view);
    }
  }));
  observers_.push_back(bus_.observe(lumkin::hookReveal, [this](const BusObject&) { fsm.reveal(); }));
  observers_.push_back(bus_.observe(lumkin::musicReveal, [this](const BusObject&) {
    silentNextReveal_ = true;
    fsm.reveal();
    silentNextReveal_ = false;
  }));
  observers_.push_back(bus_.observe(lumkin::voiceShowMailCard, [this](const BusObject&) {
    screens.mail.voiceDraft = state_.voiceMailDraft;
    fsm.forceHome();
    expand(IslandView::mail);
  }));
  observers_.push_back(bus_.observe(lumkin::islandCollapse, [this](const BusObject&) { collapse(false); }));
  // A voice turn: the wake phrase (or a direct listen) opens the listening
  // state. Its end is the voice turn's: a command is answered first, and the
  // turn's dismissal (or an empty end) returns from listening.
  observers_.push_back(bus_.observe(lumkin::voiceWoke, [this](const BusObject& object) {
    const auto* text = std::get_if<std::string>(&object);
    const bool direct = text && *text == "direct";
    if (!direct && state_.soundEnabled()) SoundEngine::shared().play("tick");
    fsm.voiceWoke();
  }));
  observers_.push_back(
      bus_.observe(lumkin::openWardrobeFromDesktop, [this](const BusObject&) { toggleWardrobe(false); }));
  observers_.push_back(bus_.observe(lumkin::botDizzy, [this](const BusObject&) { handleDizzy(); }));
  observers_.push_back(bus_.observe(lumkin::islandScreenChanged, [this](const BusObject&) { jumpFrame_ = true; }));
  // The overview's keys: the latest diff of the focused pill opened or
  // closed, the chosen row of the open card opened.
  observers_.push_back(bus_.observe(lumkin::islandToggleDiff, [this](const BusObject&) {
    if (state_.view != IslandView::overview) return;
    toggleDiff(screens, state_);
    surface_.needsDisplay();
  }));
  observers_.push_back(bus_.observe(lumkin::islandActivateCardSelection, [this](const BusObject&) {
    activateCardSelection(screens, state_);
  }));
  observers_.push_back(bus_.observe(lumkin::islandResize, [this](const BusObject&) {
    if (content) {
      resizeForMail(*content, MailLayout::detailHeight, queue_.now());
      surface_.needsDisplay();
    }
  }));
}

void IslandController::redrawAfter(double seconds) {
  const double due = queue_.now() + seconds;
  if (redraw_ && !redraw_->hasRun() && !redraw_->isCancelled() && redraw_->due() <= due) return;
  if (redraw_) redraw_->cancel();
  redraw_ = queue_.after(seconds, [this] { surface_.needsDisplay(); });
}

IslandController::~IslandController() {
  for (int token : observers_) bus_.remove(token);
  if (tick_) tick_->cancel();
  if (redraw_) redraw_->cancel();
  greeting.reset();
  if (confusedRecovery_) confusedRecovery_->cancel();
  if (botHoverTimer_) botHoverTimer_->cancel();
  if (countdownTimer_) countdownTimer_->cancel();
  fsm.onTransition = nullptr;
}

// Follows the settings the machine is bound to; a changed delay restarts a
// timer that is armed.
void IslandController::bindSettings() {
  double close = state_.autoCloseInterval();
  if (close != fsm.homeToPetitDelay) {
    fsm.homeToPetitDelay = close;
    if (fsm.state == State::home && fsm.homeCollapseWork()) fsm.scheduleHomeCollapse();
  }
  double absence = state_.absenceInterval();
  if (absence != fsm.petitToHiddenDelay) {
    fsm.petitToHiddenDelay = absence;
    if (fsm.state == State::petit && fsm.petitHideWork()) fsm.schedulePetitHide();
  }
  fsm.openOnHover = state_.openOnHover();
}

void IslandController::onTransition(State from, State to) {
  switch (to) {
    case State::hidden: setMode(IslandMode::hidden); break;
    case State::petit:
      if (from == State::hidden && !silentNextReveal_) SoundEngine::shared().play("peek");
      if (from == State::olvane) bus_.post(lumkin::greetingInterrupt);
      setMode(IslandMode::compact);
      if (from == State::listening || from == State::olvane) state_.view = defaultView();
      break;
    case State::home: expand(defaultView()); break;
    case State::olvane:
      expand(IslandView::greeting);
      // The greeting's view appears with the screen: it plays, and tells
      // the island when it is over.
      greeting.reset();
      greeting = std::make_shared<GreetingCanvas>(queue_, bus_);
      return;
    case State::listening:
      if (showVoiceCaption) showVoiceCaption();
      return;
  }
  if ((to == State::petit || to == State::home) && !wasInIsland_) fsm.mouseLeft();
  state_.signalChange();
}

void IslandController::setMode(IslandMode mode) {
  IslandMode old = state_.mode;
  if (mode == old) return;
  state_.mode = mode;
  if (mode == IslandMode::expanded) SoundEngine::shared().play("open");
  if (old == IslandMode::expanded) {
    SoundEngine::shared().play("close");
    if (!(fsm.isHeldOpen && fsm.isHeldOpen())) state_.isPinned = false;
  }
  followCountdownMode();
  surface_.needsDisplay();
  state_.signalChange();
}

void IslandController::followCountdownMode() {
  if (state_.mode == IslandMode::expanded) startCountdownTimer();
  else stopCountdownTimer();
}

void IslandController::startCountdownTimer() {
  if (countdownTimer_) return;
  countdownTimer_ = queue_.after(COUNTDOWN_TICK, [this] { countdownTimerTick(); });
}

void IslandController::stopCountdownTimer() {
  if (countdownTimer_) countdownTimer_->cancel();
  countdownTimer_.reset();
  if (countdownBar.barWidth != 0 || countdownBar.shrinking) {
    countdownClear(countdownBar);
    surface_.needsDisplay();
  }
}

void IslandController::countdownTimerTick() {
  countdownTimer_ = queue_.after(COUNTDOWN_TICK, [this] { countdownTimerTick(); });
  if (countdownTick(countdownBar, state_.mode, state_.isPinned, state_.autoCloseInterval(), state_.lastActivity,
                    queue_.now()))
    surface_.needsDisplay();
}

void IslandController::expand(IslandView view) {
  state_.view = view;
  if (state_.mode != IslandMode::expanded) setMode(IslandMode::expanded);
  state_.lastActivity = queue_.now();
  surface_.needsDisplay();
}

void IslandController::collapse(bool allowPendingApproval) {
  const bool approvalUp = allowPendingApproval && state_.pendingApproval.has_value();
  const bool held = fsm.isHeldOpen && fsm.isHeldOpen();
  if (held && !approvalUp) return;
  if (!held && !approvalUp) state_.isPinned = false;
  if (voiceCollapsed) voiceCollapsed();
  fsm.collapse();
  setMode(IslandMode::compact);
  surface_.resignKey();
}

IslandView IslandController::defaultView() const {
  if (state_.pendingApproval) return IslandView::approval;
  if (state_.pendingQuestion) return IslandView::question;
  // A newer release known and not put off: the update card.
  if (MacUpdater& updater = screens.updater ? *screens.updater : MacUpdater::shared(); updater.hintActive()) {
    updater.prepareCard();
    return IslandView::update;
  }
  if (state_.tasks.empty()) return IslandView::empty;
  return IslandView::overview;
}

void IslandController::escapePressed() {
  const bool mayClose = !state_.isPinned || state_.pendingApproval.has_value();
  if (mayClose && state_.mode == IslandMode::expanded) collapse(true);
}

void IslandController::globalEscape() {
  if (keepsEscape && keepsEscape()) return;  // the island's own view took it
  if (state_.mode == IslandMode::expanded && !state_.isPinned) collapse(false);
}

double IslandController::countdown() const {
  const auto& work = fsm.homeCollapseWork();
  if (!work || work->hasRun() || work->isCancelled() || fsm.state != State::home) return -1;
  const double total = fsm.openedByHover() ? fsm.hoverCloseDelay : fsm.homeToPetitDelay;
  if (total <= 0) return 0;
  return std::clamp((work->due() - queue_.now()) / total, 0.0, 1.0);
}

void IslandController::showPillOverview(const std::string& id) {
  state_.setFocus(id);
  state_.cardSelection.reset();
  if (state_.mode != IslandMode::expanded) fsm.forceHome();
  expand(IslandView::overview);
  state_.signalChange();
}

void IslandController::cyclePill(int delta) {
  const auto& tasks = state_.tasks;
  if (tasks.empty()) return;
  const int n = int(tasks.size());
  int at = 0;
  for (int i = 0; i < n; ++i)
    if (state_.focusId == tasks[std::size_t(i)].id) at = i;
  showPillOverview(tasks[std::size_t(((at + delta) % n + n) % n)].id);
}

void IslandController::switchToPill(int number) {
  if (number < 1 || number > int(state_.tasks.size())) return;
  showPillOverview(state_.tasks[std::size_t(number - 1)].id);
}

void IslandController::navigateCard(int delta) {
  state_.cardSelection = navigate(state_.cardSelection, delta, state_.cardItemCount);
  state_.signalChange();
}

void IslandController::openCardSelection() {
  if (state_.cardSelection) bus_.post(lumkin::islandActivateCardSelection);
}

bool IslandController::handleIslandKey(IslandKey key, bool command, bool otherModifiers) {
  if (command && !otherModifiers) {
    switch (key) {
      case IslandKey::right: cyclePill(1); return true;
      case IslandKey::left: cyclePill(-1); return true;
      case IslandKey::down: navigateCard(1); return true;
      case IslandKey::up: navigateCard(-1); return true;
      case IslandKey::o: openCardSelection(); return true;
      case IslandKey::e:
        if (state_.view != IslandView::overview) return false;
        bus_.post(lumkin::islandToggleDiff);
        return true;
      case IslandKey::enter:
        if (state_.view != IslandView::prompt) return false;
        bus_.post(lumkin::islandSendMessage);
        return true;
      case IslandKey::k:
        if (state_.view != IslandView::prompt) return false;
        bus_.post(lumkin::islandNewConversation);
        return true;
      case IslandKey::comma: bus_.post(lumkin::openFullSettings); return true;
      case IslandKey::p:
        state_.isPinned = !state_.isPinned;
        surface_.needsDisplay();
        return true;
      case IslandKey::escape: return false;
      default:
        if (key >= IslandKey::digit1 && key <= IslandKey::digit9) {
          switchToPill(int(key) - int(IslandKey::digit1) + 1);
          return true;
        }
        return false;
    }
  }
  if (!command && !otherModifiers && key == IslandKey::escape) {
    // The wardrobe's own Escape goes back to the overview.
    if (state_.mode == IslandMode::expanded && state_.view == IslandView::wardrobe) expand(IslandView::overview);
    else if (!(keepsEscape && keepsEscape())) escapePressed();
    return true;
  }
  return false;
}

void IslandController::performJumpToTerminal() {
  const AgentTask* task = state_.focusTask();
  if (task == nullptr) {
    SoundEngine::shared().play("error");
    bus_.post(lumkin::triggerEmote, BotEmote::annoyed);
    return;
  }
  const bool found = (screens.openInTarnwick && screens.openInTarnwick(*task)) ||
                     (screens.activateTerminal && screens.activateTerminal(*task));
  if (!found && openTerminal) openTerminal();
  collapse(true);
}

void IslandController::toggleWardrobe(bool collapseWhenShown) {
  if (state_.mode == IslandMode::expanded && state_.view == IslandView::wardrobe) {
    if (collapseWhenShown) collapse(false);
    else expand(IslandView::overview);
    return;
  }
  if (state_.mode != IslandMode::expanded) fsm.forceHome();
  expand(IslandView::wardrobe);
}

DesktopTuffet& IslandController::desktop() {
  if (desktopMascot) return *desktopMascot;
  desktopMascot = std::make_shared<DesktopTuffet>(state_, queue_, bus_);
  DesktopIsland island;
  // The mascot flies to the island's mascot: hanging from the top of the
  // island's screen in the notch, on the island's centre in a corner.
  island.home = [this] {
    const Rect frame = surface_.panelFrame();
    const Rect r = islandRect();
    const double cx = frame.x + r.x + r.w / 2;
    if (isCorner(state_.islandPlacement())) return std::pair{cx - 60, frame.y + r.y + r.h / 2 - 60};
    const auto screen = surface_.islandScreen();
    return std::pair{(screen ? screen->first.x + screen->first.w / 2 : cx) - 60, screen ? screen->first.y : frame.y};
  };
  island.contains = [this](std::pair<double, double> at) { return onIsland(at); };
  island.promptWithWindowAt = [this](std::pair<double, double> at) { return promptWithWindowAt(at); };
  desktopMascot->setIsland(std::move(island));
  return *desktopMascot;
}

bool IslandController::onIsland(std::pair<double, double> at) const {
  const Rect frame = surface_.panelFrame();
  return hoverRect().contains(at.first - frame.x, at.second - frame.y);
}

bool IslandController::promptWithWindowAt(std::pair<double, double> at) {
  auto context = surface_.windowContextAt(at);
  if (!context) return false;
  state_.promptContext = std::move(context);
  SoundEngine::shared().play("approve");
  fsm.forceHome();
  expand(IslandView::prompt);
  surface_.takeKey();
  return true;
}

void IslandController::handleHotKey(ShortcutAction action) {
  auto openOn = [this](IslandView view) {
    fsm.forceHome();
    expand(view);
    surface_.takeKey();
  };
  switch (action) {
    case ShortcutAction::toggleIsland:
      if (state_.mode == IslandMode::expanded) collapse(true);
      else openOn(defaultView());
      break;
    case ShortcutAction::openChat: openOn(IslandView::prompt); break;
    case ShortcutAction::goToAlert:
      if (state_.pendingApproval) openOn(IslandView::approval);
      else if (state_.pendingQuestion) openOn(IslandView::question);
      else {
        bus_.post(lumkin::triggerEmote, BotEmote::annoyed);
        SoundEngine::shared().play("error");
      }
      break;
    case ShortcutAction::nextPill: cyclePill(1); break;
    case ShortcutAction::prevPill: cyclePill(-1); break;
    case ShortcutAction::muteToggle: {
      const bool on = !state_.soundEnabled();
      state_.setSoundEnabled(on);
      if (on) SoundEngine::shared().play("tick");
      bus_.post(lumkin::triggerEmote, on ? BotEmote::happy : BotEmote::annoyed);
      break;
    }
    case ShortcutAction::wardrobeToggle:
      if (state_.mode != IslandMode::expanded || state_.view != IslandView::wardrobe) surface_.takeKey();
      toggleWardrobe(true);
      break;
    case ShortcutAction::newSession: openOn(IslandView::launch); break;
    case ShortcutAction::attachFrontWindow: {
      // The last other program's window becomes the prompt's context.
      auto context = captureActive(state_.lastExternalApp);
      if (!context) {
        SoundEngine::shared().play("error");
        break;
      }
      state_.promptContext = std::move(context);
      SoundEngine::shared().play("approve");
      bus_.post(lumkin::triggerEmote, BotEmote::happy);
      openOn(IslandView::prompt);
      break;
    }
    case ShortcutAction::jumpToTerminal: performJumpToTerminal(); break;
    case ShortcutAction::talkToOlvane:
      if (talkToAssistant) talkToAssistant();
      break;
    case ShortcutAction::captureScreen:
      if (captureScreen) captureScreen();
      break;
    case ShortcutAction::quickScreenshot:
      if (quickScreenshot) quickScreenshot();
      break;
    case ShortcutAction::desktopToggle: desktop().toggle(); break;
  }
  surface_.needsDisplay();
}

void IslandController::openIsland() {
  fsm.forceHome();
  expand(IslandView::overview);
}

void IslandController::greet() {
  fsm.cancelTimers();
  fsm.transition(State::olvane);
}

Rect IslandController::islandRect() const {
  auto [w, h] = islandSize(state_.mode, state_.view, state_.notchWidth, state_.notchHeight, state_.islandPlacement());
  if (state_.mode == IslandMode::expanded && state_.view == IslandView::prompt) h = promptIslandHeight(state_.chatHistory.size());
  if (auto own = screenIslandHeight(screens, state_)) h = *own;
  Rect frame = surface_.panelFrame();
  return islandRectInPanel(w, h, state_.islandPlacement(), frame.w, frame.h);
}

IslandFrame IslandController::islandFrame() const {
  const Rect r = islandRect();
  const IslandPlacement placement = state_.islandPlacement();
  return {r.w, r.h, islandCornerRadius(state_.mode, placement), islandTopRadius(state_.mode, placement)};
}

IslandFrame IslandController::drawnIslandFrame() {
  followFrame(container, islandFrame(), state_.mode, std::exchange(jumpFrame_, false), queue_.now());
  return drawnFrame(container, queue_.now());
}

Rect IslandController::drawnIslandRect() {
  const IslandFrame f = drawnIslandFrame();
  const Rect frame = surface_.panelFrame();
  return islandRectInPanel(f.width, f.height, state_.islandPlacement(), frame.w, frame.h);
}

BotTarget IslandController::mascotAnchor() const {
  const Rect island = islandRect();
  return botAnchor(state_.mode, state_.view, state_.islandPlacement(), island.w, island.h, state_.hasNotch,
                   state_.uploadProgress);
}

bool IslandController::mascotPress(double px, double py, std::pair<double, double> at) {
  // A mascot living on the desktop is not in the island to be taken.
  if (state_.tuffetOnDesktop || !isBotHit(px, py, islandRect(), mascotAnchor())) return false;
  attachDragStart_ = at;
  if (state_.mode == IslandMode::expanded) bus_.post(lumkin::triggerSlap);
  return true;
}

bool IslandController::mascotRightPress(double px, double py) {
  if (!isBotHit(px, py, islandRect(), mascotAnchor())) return false;
  toggleWardrobe(false);
  return true;
}

void IslandController::mascotMove(std::pair<double, double> at) {
  if (!attachDragStart_) return;
  if (!inAttachDrag_) {
    if (std::hypot(at.first - attachDragStart_->first, at.second - attachDragStart_->second) <= MASCOT_DRAG_SLOP)
      return;
    inAttachDrag_ = true;
    bus_.post(lumkin::triggerEmote, BotEmote::love);
    showDragGhost();
  }
  std::optional<SnapTarget> snap;
  if (auto screen = surface_.islandScreen())
    snap = snapTarget(at.first, at.second, screen->first, screen->second, screen->first.contains(at.first, at.second),
                      state_.islandPlacement());
  if (snap && (!snapShown_ || snapShown_->placement != snap->placement)) SoundEngine::shared().play("tick");
  if (snap != snapShown_) {
    snapShown_ = snap;
    surface_.needsDisplay();
  }
  followDrag(at);
}

void IslandController::showDragGhost() {
  const Rect frame = surface_.panelFrame();
  const Rect island = islandRect();
  const BotTarget anchor = mascotAnchor();
  ghostOrigin_ = {frame.x + island.x + anchor.x - GHOST_SIZE / 2, frame.y + island.y + anchor.y - GHOST_SIZE / 2};
  lastGhostTick_ = queue_.now();
  lastHighlightMouse_.reset();
  marks_.ghost = Rect{ghostOrigin_.first, ghostOrigin_.second, GHOST_SIZE, GHOST_SIZE};
  surface_.showDragMarks(marks_);
}

// One step of a running drag: the ghost eases toward the pointer (pulled
// onto a snap target near it), the snap target shows, and the window under
// the pointer is outlined unless a snap target is shown; the window list is
// searched at most every 0.25 s while the pointer rests within 2 points.
void IslandController::followDrag(std::pair<double, double> m) {
  const double now = queue_.now();
  const double dt = now - lastGhostTick_;
  lastGhostTick_ = now;
  double tx = m.first - GHOST_SIZE / 2, ty = m.second - GHOST_SIZE / 2;
  if (snapShown_) {
    const Rect& t = snapShown_->rect;
    const double cx = t.x + t.w / 2, cy = t.y + t.h / 2;
    const double s = ghostPull(std::hypot(m.first - cx, m.second - cy));
    tx += s * (cx - GHOST_SIZE / 2 - tx);
    ty += s * (cy - GHOST_SIZE / 2 - ty);
  }
  const double k = ghostSmoothing(dt);
  ghostOrigin_.first += k * (tx - ghostOrigin_.first);
  ghostOrigin_.second += k * (ty - ghostOrigin_.second);
  DragMarks next{Rect{ghostOrigin_.first, ghostOrigin_.second, GHOST_SIZE, GHOST_SIZE},
                 snapShown_ ? std::optional(snapShown_->rect) : std::nullopt, marks_.outline};
  if (snapShown_) {
    next.outline.reset();
    lastHighlightMouse_.reset();
  } else if (!lastHighlightMouse_ ||
             std::hypot(m.first - lastHighlightMouse_->first, m.second - lastHighlightMouse_->second) >= 2 ||
             now - lastHighlightScan_ >= 0.25) {
    lastHighlightMouse_ = m;
    lastHighlightScan_ = now;
    next.outline = surface_.windowBoundsAt(m);
  }
  if (next == marks_) return;
  marks_ = next;
  surface_.showDragMarks(marks_);
}

bool IslandController::mascotRelease(std::pair<double, double> at) {
  const bool dragged = inAttachDrag_;
  attachDragStart_.reset();
  inAttachDrag_ = false;
  snapShown_.reset();
  // The marks go when the drop is done: a mascot put on the desktop takes
  // the ghost's place before the ghost goes.
  const std::optional<Rect> ghost = marks_.ghost;
  struct MarksGone {
    IslandController& c;
    ~MarksGone() {
      if (c.marks_ == DragMarks{}) return;
      c.marks_ = {};
      c.surface_.showDragMarks(c.marks_);
    }
  } gone{*this};
  if (!dragged) return false;
  // A dropped mascot shows the sessions' mood again.
  state_.stateOverride.reset();
  surface_.needsDisplay();
  auto screen = surface_.islandScreen();
  if (screen && screen->first.contains(at.first, at.second)) {
    auto placement = snapPlacement(at.first, at.second, screen->first);
    if (placement && *placement != state_.islandPlacement()) {
      state_.setIslandPlacement(*placement);
      SoundEngine::shared().play("pop");
      bus_.post(lumkin::triggerEmote, BotEmote::happy);
      return true;
    }
  }
  // Not a new place: the window under the drop, if any, goes to the
  // prompt; over the bare desktop the mascot goes to live there.
  if (promptWithWindowAt(at)) {
    bus_.post(lumkin::triggerEmote, BotEmote::happy);
    return true;
  }
  if (!onIsland(at)) desktop().install(ghost, at);
  return true;
}

void IslandController::handleDizzy() {
  const IslandView previous = state_.view;
  state_.stateOverride = BotState::dizzy;
  expand(IslandView::confused);
  if (confusedRecovery_) confusedRecovery_->cancel();
  confusedRecovery_ = queue_.after(DIZZY_SECONDS, [this, previous] {
    state_.stateOverride.reset();
    if (state_.view == IslandView::confused) {
      if (previous != IslandView::confused) state_.view = previous;
      else state_.view = state_.tasks.empty() ? IslandView::empty : IslandView::overview;
    }
    state_.signalChange();
    bus_.post(lumkin::triggerEmote, BotEmote::happy);
  });
}

Rect IslandController::hoverRect() const {
  const Rect island = islandRect();
  Rect r = state_.mode == IslandMode::expanded || state_.hasNotch ? grown(island, 6, 6) : island;
  // A peeking corner island keeps the pointer while it moves onto the bubbles.
  const IslandPlacement placement = state_.islandPlacement();
  if (isCorner(placement) && state_.mode == IslandMode::compact && state_.cornerPeek) {
    if (const auto n = int(cornerBubbleTasks(state_).size()); n > 0) {
      const Rect row = bubblesRect(placement, n, CORNER_TILE);
      const Rect b{island.x + (island.w - CORNER_TILE) / 2 + row.x, island.y + (island.h - CORNER_TILE) / 2 + row.y,
                   row.w, row.h};
      const double x0 = std::min(r.x, b.x), y0 = std::min(r.y, b.y);
      r = {x0, y0, std::max(r.maxX(), b.maxX()) - x0, std::max(r.maxY(), b.maxY()) - y0};
    }
  }
  return r;
}

std::vector<Rect> IslandController::cornerBubbles() const {
  const IslandPlacement placement = state_.islandPlacement();
  if (!isCorner(placement) || state_.mode != IslandMode::compact || !state_.cornerPeek) return {};
  return cornerBubbleRects(placement, int(cornerBubbleTasks(state_).size()), islandRect());
}

bool IslandController::pressCornerBubble(double px, double py) {
  const std::vector<Rect> rects = cornerBubbles();
  const std::vector<const AgentTask*> tasks = cornerBubbleTasks(state_);
  for (std::size_t i = 0; i < rects.size() && i < tasks.size(); ++i)
    if (rects[i].contains(px, py)) {
      state_.cornerPendingSwap = tasks[i]->id;
      state_.signalChange();
      return true;
    }
  return false;
}

// One tick, in the order of the pointer poll: read the pointer, decide
// inside or outside, switch click-through, fix a stale small island, send
// enter or leave, then choose the next interval.
void IslandController::pollFrame() {
  auto m = surface_.pointer();
  if (!m) return;
  if (inAttachDrag_) followDrag(*m);
  surface_.followMouseIfNeeded(*m);
  const Rect frame = surface_.panelFrame();
  const Rect island = islandRect();
  const Rect hover = hoverRect();
  const bool inside = hover.contains(m->first - frame.x, m->second - frame.y);
  // The peek is decided on the region of the last tick, so the pointer can
  // move from the island onto the bubbles it opened.
  const bool peek = inside && isCorner(state_.islandPlacement()) && state_.mode == IslandMode::compact;
  if (peek != state_.cornerPeek) {
    state_.cornerPeek = peek;
    if (peek) peekSince_ = queue_.now();
    state_.signalChange();
  }
  const bool takes = inside || inAttachDrag_ || attachDragStart_.has_value();
  if (takes != takesPointer_) {
    takesPointer_ = takes;
    surface_.setTakesPointer(takes);
  }
  if (std::abs(m->first - state_.mousePosition.first) > 1 || std::abs(m->second - state_.mousePosition.second) > 1) {
    state_.mousePosition = *m;
    // The mascot's gaze follows the pointer: a resting island draws again.
    if (state_.mode != IslandMode::hidden) surface_.needsDisplay();
  }
  if (state_.mode == IslandMode::hidden && fsm.state == State::petit) {
    fsm.cancelTimers();
    fsm.state = State::hidden;
  }
  const bool was = wasInIsland_;
  wasInIsland_ = inside;
  if (was && !inside) fsm.mouseLeft();
  if (inside && !was) {
    // Carrying the mascot back over the island is not an entry.
    if (inAttachDrag_) return;
    if (fsm.state == State::olvane) bus_.post(lumkin::greetingHover);
    fsm.mouseEntered();
  }
  trackBotHover(*m, frame);
  // The vitals line shows while the pointer rests on the mascot, or on the small island.
  if (MachineVitals* vitals = MachineVitals::shared()) {
    const bool hovered = botHovering_ || (state_.mode == IslandMode::compact && inside);
    if (hovered != vitals->hovered) {
      vitals->hovered = hovered;
      surface_.needsDisplay();
    }
  }
  adjustPollRate(*m, frame, island);
}

// The mascot's hover: coming onto it starts the reactions, leaving it
// cancels the love step and eases its shape back, and wandering over it
// restarts the wait for the love reaction.
void IslandController::trackBotHover(std::pair<double, double> m, const Rect& frame) {
  const bool hovered = state_.mode == IslandMode::expanded && !state_.stateOverride &&
                       isBotHit(m.first - frame.x, m.second - frame.y, islandRect(), mascotAnchor());
  if (hovered && !botHovering_) botHoverIn(m);
  if (!hovered && botHovering_) {
    if (botHoverTimer_) botHoverTimer_->cancel();
    bus_.post(lumkin::botSetTgEs, 1.0);
  }
  botHovering_ = hovered;
  if (botHovering_ &&
      std::hypot(m.first - botHoverStartPos_.first, m.second - botHoverStartPos_.second) > LOVE_WANDER) {
    botHoverStartPos_ = m;
    scheduleLoveTimer();
  }
}

void IslandController::botHoverIn(std::pair<double, double> mousePos) {
  if (state_.mode != IslandMode::expanded || state_.stateOverride) return;
  if (lastLoveTime_ && queue_.now() - *lastLoveTime_ <= LOVE_PAUSE) return;
  botHoverStartPos_ = mousePos;
  bus_.post(lumkin::botBlink);
  bus_.post(lumkin::botSetTgEs, 1.08);
  SoundEngine::shared().play("hover");
  scheduleLoveTimer();
}

void IslandController::scheduleLoveTimer() {
  if (botHoverTimer_) botHoverTimer_->cancel();
  botHoverTimer_ = queue_.after(LOVE_DELAY, [this] {
    if (!botHovering_ || state_.stateOverride) return;
    if (lastLoveTime_ && queue_.now() - *lastLoveTime_ <= LOVE_PAUSE) return;
    lastLoveTime_ = queue_.now();
    bus_.post(lumkin::triggerEmote, BotEmote::love);
    SoundEngine::shared().play("love");
  });
}

void IslandController::adjustPollRate(std::pair<double, double> m, const Rect& frame, const Rect& island) {
  const Rect onScreen{island.x + frame.x, island.y + frame.y, island.w, island.h};
  const bool nearIsland = grown(onScreen, 200, 160).contains(m.first, m.second);
  const bool nearPanel = grown(frame, 120, 120).contains(m.first, m.second);
  const bool open = fsm.state == State::home || fsm.state == State::olvane || fsm.state == State::listening;
  if (inAttachDrag_) pollInterval_ = 1.0 / 120;  // a drag, open or not
  else if (state_.mode == IslandMode::expanded || attachDragStart_ || open || nearIsland) pollInterval_ = 1.0 / 60;
  else if (nearPanel) pollInterval_ = 0.05;
  else pollInterval_ = 0.125;
}

void IslandController::scheduleTick() {
  if (tick_) tick_->cancel();
  if (screenOff_) return;
  tick_ = queue_.after(pollInterval_, [this] {
    pollFrame();
    scheduleTick();
  });
}

void IslandController::startPolling() { scheduleTick(); }

void IslandController::pausePolling() {
  screenOff_ = true;
  if (tick_) tick_->cancel();
  if (desktopMascot) desktopMascot->setScreenSleeping(true);
}

void IslandController::resumePolling() {
  if (desktopMascot) desktopMascot->setScreenSleeping(false);
  if (!screenOff_) return;
  screenOff_ = false;
  pollInterval_ = 0.125;
  scheduleTick();
}

}  // namespace pemma
