/*
 * Runs functions posted from other threads and delayed steps on the thread that calls runReady.
 * Posted functions pass through a locked list, while delayed steps sit in a heap ordered by due
 * time. The heap has no lock, so after, runReady and secondsUntilNextStep belong on that same
 * thread.
 */
#include "MainQueue.hpp"

#include <algorithm>
#include <chrono>

namespace pemma {

namespace {

// The standard heap keeps its greatest element in front, so comparing by "later" puts the soonest
// step there. Steps with equal due times run in the order they were scheduled.
bool later(const auto& a, const auto& b) {
  return a.due != b.due ? a.due > b.due : a.order > b.order;
}

}  // namespace

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

MainQueue& MainQueue::main() {
  static MainQueue queue;
  return queue;
}

void MainQueue::post(std::function<void()> fn) {
  {
    std::lock_guard guard(lock_);
    posted_.push_back(std::move(fn));
  }
  // Called after the lock is released, so a wake function that calls back into the queue cannot
  // deadlock.
  if (wake_ != nullptr) wake_();
}

std::expected<void, platform::worker::SpawnError> MainQueue::offMain(std::string_view name,
                                                                     std::function<std::function<void()>()> work) {
  auto started = work_.run(name, [this, work = std::move(work)] {
    // work runs on the worker; the function it returns runs on the main queue, and an empty one
    // posts nothing.
    if (auto next = work()) post(std::move(next));
  });
  if (!started) return std::unexpected(started.error().error);
  return {};
}

std::shared_ptr<DelayedStep> MainQueue::after(double seconds, std::function<void()> fn) {
  auto step = std::make_shared<DelayedStep>(std::move(fn));
  step->due_ = clock_() + std::max(0.0, seconds);
  timers_.push_back({step->due_, nextOrder_++, step});
  std::push_heap(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) { return later(a, b); });
  return step;
}

int MainQueue::runReady() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard guard(lock_);
    // Swapped out so the functions run unlocked; what they post waits for the next turn.
    batch.swap(posted_);
  }
  int ran = 0;
  for (auto& fn : batch) {
    fn();
    ++ran;
  }
  // Only the steps due now are taken before any runs: a step that schedules
  // another with no delay leaves it for the next turn, so a step re-arming
  // itself cannot keep this loop busy.
  const double now = clock_();
  auto cmp = [](const auto& a, const auto& b) { return later(a, b); };
  std::vector<std::shared_ptr<DelayedStep>> due;
  while (!timers_.empty() && timers_.front().due <= now) {
    std::pop_heap(timers_.begin(), timers_.end(), cmp);
    due.push_back(std::move(timers_.back().step));
    timers_.pop_back();
  }
  for (auto& step : due) {
    // Checked just before running, because an earlier step of this batch may have cancelled this
    // one.
    if (step->isCancelled() || !step->body_) continue;
    // Moved out so that its captures are released after the run, even while a caller still holds
    // the step.
    auto body = std::move(step->body_);
    step->body_ = nullptr;
    step->ran_ = true;
    body();
    ++ran;
  }
  return ran;
}

std::optional<double> MainQueue::secondsUntilNextStep() const {
  std::optional<double> soonest;
  for (const auto& pending : timers_) {
    // Cancelled steps stay in the heap until due, so the front may be one and all entries are
    // scanned.
    if (pending.step->isCancelled()) continue;
    if (!soonest || pending.due < *soonest) soonest = pending.due;
  }
  if (!soonest) return std::nullopt;
  return std::max(0.0, *soonest - clock_());
}

bool MainQueue::hasPosted() const {
  std::lock_guard guard(lock_);
  return !posted_.empty();
}

}  // namespace pemma
