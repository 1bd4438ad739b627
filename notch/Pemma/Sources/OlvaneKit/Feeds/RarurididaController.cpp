/*
 * Turns button presses, settings changes and timer firings into new snapshots from
 * RarurididaEngine, then shows them on the pill's task in AppState. A change is stored in snap_
 * and published before the timer is armed again and the pill painted, since those steps read
 * snap_. The timer leads back to tick, which arms it for the next deadline, so phases follow one
 * another until a pause, an end or the pill's switch stops them. pillOn, surface and paint use the
 * state unchecked, so the entry points test it for null first.
 */
#include "RarurididaController.hpp"

#include "../Shared/AppState.hpp"
#include "../Shared/Bus.hpp"
#include "../Shared/MainQueue.hpp"
#include "../Pills/PillCatalog.hpp"
#include "FeedTransport.hpp"
#include "GithubPoller.hpp"

namespace pemma {

namespace {
constexpr double BANNER_SECONDS = 8;
// Added to the wait so the timer fires just past the deadline: 10 s left gives a wait of 10.05 s.
// A firing before the deadline would change nothing in advance and only arm the timer again.
constexpr double FIRE_AFTER_DEADLINE = 0.05;
}  // namespace

RarurididaController& RarurididaController::shared() { return SharedFeed<RarurididaController, Parts>::get(); }

void RarurididaController::configureShared(Parts parts) { SharedFeed<RarurididaController, Parts>::parts() = std::move(parts); }

RarurididaController::RarurididaController(Parts parts) : parts_(std::move(parts)) {
  if (parts_.state == nullptr || parts_.queue == nullptr) return;
  followPillSwitch(*parts_.state, *parts_.queue, PILL, alive_, [this] { updatePolling(); });
}

// Clearing the flag makes a timer step that still runs later return before it touches this object.
RarurididaController::~RarurididaController() {
  *alive_ = false;
  cancelTimer();
}

bool RarurididaController::pillOn() const { return parts_.state->activeIntegrations().contains(PILL); }

std::string RarurididaController::text(RarurididaEvent event) {
  return event == RarurididaEvent::workStarts ? "Raruridida · Work" : "Raruridida · Rest";
}

void RarurididaController::publish() {
  if (parts_.state != nullptr) parts_.state->signalChange();
}

void RarurididaController::reset() {
  snap_ = RarurididaSnapshot::idle;
  noticeUntil_.reset();
  publish();
  cancelTimer();
  paintIdle();
}

// Switching the pill off drops the whole run, a paused one included. With the pill on, only a
// running phase needs its timer again.
void RarurididaController::updatePolling() {
  if (pillOn()) {
    if (running()) ensureTimer();
  } else if (snap_.phase != RarurididaPhase::idle || timer_) {
    reset();
  }
}

// The lengths are read afresh here, so new settings shape the next landing while the current
// deadline stays where it is.
void RarurididaController::tick() {
  if (!pillOn()) return updatePolling();
  const Instant now = parts_.now();
  auto [next, events] = RarurididaEngine::advance(snap_, now, RarurididaSettings::config(*parts_.defaults));
  if (next != snap_) {
    snap_ = next;
    publish();
    if (!events.empty()) surface(events.back());
  }
  // Armed even when nothing changed, because a clock jump makes the old wait wrong for the same
  // deadline.
  ensureTimer();
}

void RarurididaController::begin() {
  if (parts_.state == nullptr || !pillOn()) return;
  auto [next, events] = RarurididaEngine::start(RarurididaSettings::config(*parts_.defaults), parts_.now());
  snap_ = next;
  publish();
  ensureTimer();
  // start returns exactly one event, so back() is valid here without the check that tick needs.
  surface(events.back());
}

void RarurididaController::end() {
  if (parts_.state == nullptr) return;
  reset();
}

void RarurididaController::pause() {
  if (parts_.state == nullptr || !pillOn() || snap_.phase == RarurididaPhase::idle || snap_.paused) return;
  // A deadline that passed before the timer fired leaves 0 rather than a negative rest; resume
  // then moves on at once.
  double left = snap_.deadline ? Seconds(*snap_.deadline - parts_.now()).count() : 0;
  if (left < 0) left = 0;
  snap_.paused = true;
  snap_.pausedRemaining = left;
  snap_.deadline.reset();
  publish();
  cancelTimer();
  paint(BotState::idle, {"Paused"});
}

void RarurididaController::resume() {
  if (parts_.state == nullptr || !pillOn() || !snap_.paused) return;
  const double left = std::max(0.0, snap_.pausedRemaining.value_or(0));
  snap_.paused = false;
  // The remaining time is counted from now, so 90 s left at 12:00:00 gives a deadline of 12:01:30,
  // and later phases shift with it.
  snap_.deadline = parts_.now() + secondsOf(left);
  snap_.pausedRemaining.reset();
  publish();
  ensureTimer();
  const std::string step = snap_.notice ? text(*snap_.notice) : "Work";
  // A running rest paints idle here, while its notice paints working.
  paint(snap_.phase == RarurididaPhase::work ? BotState::working : BotState::idle, {step});
  // With 0 s left the new deadline is already reached, and this lands on the next phase without
  // waiting for the timer.
  tick();
}

void RarurididaController::settingsChanged() {
  if (parts_.state != nullptr && running()) tick();
}

void RarurididaController::rearm() {
  if (parts_.state != nullptr && running()) tick();
}

std::optional<double> RarurididaController::remaining(Instant at) const {
  if (snap_.paused) return snap_.pausedRemaining;
  if (snap_.phase != RarurididaPhase::idle && snap_.deadline) return std::max(0.0, Seconds(*snap_.deadline - at).count());
  return std::nullopt;
}

std::optional<std::string> RarurididaController::banner(Instant at) const {
  // The notice stays in the snapshot for the whole phase, so it is noticeUntil_ that ends the
  // banner.
  if (snap_.notice && noticeUntil_ && at < *noticeUntil_) return text(*snap_.notice);
  return std::nullopt;
}

bool RarurididaController::timerArmed() const { return timer_ && !timer_->isCancelled() && !timer_->hasRun(); }

void RarurididaController::cancelTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

// Replaces the waiting timer, so at most one is held. The wait is relative while the deadline is a
// clock time, which is why a clock jump calls for arming again.
void RarurididaController::ensureTimer() {
  cancelTimer();
  if (snap_.phase == RarurididaPhase::idle || snap_.paused || !snap_.deadline) return;
  const double wait = std::max(0.0, Seconds(*snap_.deadline - parts_.now()).count() + FIRE_AFTER_DEADLINE);
  timer_ = parts_.queue->after(wait, [this, alive = std::weak_ptr<bool>(alive_)] {
    const auto l = alive.lock();
    if (!l || !*l) return;
    // Dropped before tick, whose ensureTimer would otherwise cancel the step that is now running.
    timer_.reset();
    tick();
  });
}

// A pending approval or question blocks in any mode. An island that is not expanded may open; an
// expanded one gives way only from these four views.
bool RarurididaController::canSurface() const {
  const AppState& s = *parts_.state;
  if (s.pendingApproval || s.pendingQuestion) return false;
  if (s.mode != IslandMode::expanded) return true;
  return s.view == IslandView::overview || s.view == IslandView::empty || s.view == IslandView::error ||
         s.view == IslandView::finished;
}

// Expects snap_ to hold the new phase already, as running() and banner() read it. The sound plays
// whether the island opens, a badge is set or neither happens.
void RarurididaController::surface(RarurididaEvent event) {
  AppState& s = *parts_.state;
  noticeUntil_ = parts_.now() + secondsOf(BANNER_SECONDS);
  const std::string line = banner(parts_.now()).value_or(text(event));
  paint(running() ? BotState::working : BotState::idle, {line});
  if (canSurface()) {
    s.focusId = PILL;
    for (AgentTask& t : s.tasks)
      if (t.id == PILL) {
        t.pillBadge.reset();
        break;
      }
    if (s.mode == IslandMode::expanded) {
      if (s.view != IslandView::overview) s.view = IslandView::overview;
    } else if (parts_.bus != nullptr) {
      parts_.bus->post(lumkin::hookExpand, IslandView::overview);
    }
    s.signalChange();
  } else if (s.focusId != PILL) {
    setPillBadge(s, PillBadge::finished, PILL);
  }
  if (parts_.play) parts_.play(event == RarurididaEvent::workStarts ? "work" : "finish");
}

void RarurididaController::paint(BotState state, std::vector<std::string> steps) {
  for (AgentTask& t : parts_.state->tasks)
    if (t.id == PILL) {
      t.state = state;
      t.steps = std::move(steps);
      parts_.state->signalChange();
      return;
    }
}

void RarurididaController::paintIdle() {
  for (AgentTask& t : parts_.state->tasks)
    if (t.id == PILL) {
      t.state = BotState::idle;
      t.steps.clear();
      t.pillBadge.reset();
      if (const PillDefinition* d = PillCatalog::definition(PILL)) t.name = std::string(d->name);
      parts_.state->signalChange();
      return;
    }
}

}  // namespace pemma
