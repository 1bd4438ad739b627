/*
 * Runs the swap of an arc mini with the focused mascot as a chain of delayed queue steps. start()
 * arms pendingTap_ and runs the clicked ring out, a later step moves the request into swap_ for
 * the travel, and finish() commits the new order and focus and lets the other ring grow. Drawing
 * code polls ring(), travel() and moving(), which work out their values from the queue's clock, so
 * no per-frame state is stored. The pointers from arcTasks() point into the app state's task list
 * and last only until that list changes.
 */
#include "CornerArc.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

namespace pemma {

SwapPoint swapPathPoint(SwapPoint a, SwapPoint z, double e) {
  const double dx = z.x - a.x, dy = z.y - a.y;
  const double len = std::max(std::hypot(dx, dy), 1.0);
  // The control point lies 46 points off the chord's middle, so the curve itself passes 23 off:
  // (0,0) to (100,0) goes through (50,23). Swapping the ends flips the side, which keeps two
  // opposite travellers apart.
  const SwapPoint c{(a.x + z.x) / 2 - dy / len * SWAP_BULGE, (a.y + z.y) / 2 + dx / len * SWAP_BULGE};
  const double u = 1 - e;
  if (dx == 0 && dy == 0) return a;  // the same point: only the scale changes
  return {u * u * a.x + 2 * e * u * c.x + e * e * z.x, u * u * a.y + 2 * e * u * c.y + e * e * z.y};
}

double swapEase(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t < 0.5 ? 4 * t * t * t : 1 - std::pow(2 - 2 * t, 3) / 2;
}

double bubbleReveal(double t) {
  if (t <= 0) return 0;
  const double w0 = 2 * std::numbers::pi / 0.32, zeta = 0.68;
  const double wd = w0 * std::sqrt(1 - zeta * zeta);
  // Step response of an underdamped spring; zeta must stay below 1 or wd is no real number. It
  // peaks about 5% above 1 near 0.22 s.
  return 1 - std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
}

RingArc ringArc(double progress, bool fromBottom) {
  constexpr double PI = std::numbers::pi;
  if (progress >= 0.999) return {false, 0, 2 * PI};
  if (progress <= 0.001) return {};
  const double base = fromBottom ? PI / 2 : -PI / 2;
  // Grows equally both ways from the base angle: progress 0.25 from the bottom spans π/4 to 3π/4,
  // a quarter circle.
  return {false, base - PI * progress, base + PI * progress};
}

CornerArc::CornerArc(AppState& state, MainQueue& queue, std::function<void(std::string_view)> playSound)
    : state_(state), queue_(queue), play_(std::move(playSound)) {}

CornerArc::~CornerArc() = default;

void CornerArc::after(double seconds, std::function<void()> fn) {
  std::weak_ptr<int> life = life_;
  queue_.after(seconds, [life, fn = std::move(fn)] {
    // The callbacks capture a bare `this`; once life_ has died with the arc, the lock fails and
    // they are skipped.
    if (life.lock()) fn();
  });
}

std::vector<const AgentTask*> CornerArc::arcTasks() const {
  const AgentTask* focus = state_.focusTask();
  std::vector<const AgentTask*> candidates;
  for (const AgentTask& t : state_.tasks)
    if (!focus || t.id != focus->id) candidates.push_back(&t);
  std::vector<const AgentTask*> out;
  for (const std::string& id : order_) {
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const AgentTask* t) { return t->id == id; });
    // Ids whose task is gone or now has the focus are skipped, and an id remembered twice is
    // listed once.
    if (it != candidates.end() && std::find(out.begin(), out.end(), *it) == out.end()) out.push_back(*it);
  }
  for (const AgentTask* t : candidates)
    if (std::find(order_.begin(), order_.end(), t->id) == order_.end()) out.push_back(t);
  if (out.size() > 5) out.resize(5);
  return out;
}

void CornerArc::setRing(const std::string& id, bool on, double duration, bool easeOut) {
  // Must be read before ringOff_ changes: without an animation entry, ring() answers from that
  // set, and the new animation would start at its own end.
  const double from = ring(id);
  if (on)
    ringOff_.erase(id);
  else
    ringOff_.insert(id);
  rings_[id] = {from, on ? 1.0 : 0.0, queue_.now(), duration, easeOut};
}

double CornerArc::ring(const std::string& id) const {
  const auto it = rings_.find(id);
  if (it == rings_.end()) return ringOff_.contains(id) ? 0 : 1;
  const RingAnim& a = it->second;
  if (a.duration <= 0) return a.to;
  const double t = std::clamp((queue_.now() - a.start) / a.duration, 0.0, 1.0);
  const double k = a.easeOut ? 1 - (1 - t) * (1 - t) : (t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t));
  return a.from + (a.to - a.from) * k;
}

double CornerArc::travel() const {
  if (!swap_) return 0;
  return swapEase((queue_.now() - swapStart_) / SWAP_TRAVEL);
}

bool CornerArc::moving() const {
  if (swap_ || pendingTap_) return true;
  for (const auto& [id, a] : rings_)
    if (queue_.now() - a.start < a.duration) return true;
  return false;
}

void CornerArc::start(const std::string& id, int index, const std::vector<std::string>& current) {
  if (swap_ || pendingTap_) return;
  const AgentTask* cur = state_.focusTask();
  if (!cur) return;
  std::vector<std::string> next = current;
  // The old focus takes the clicked slot: [a, b, c] with focus f and a click on b becomes [a, f,
  // c].
  if (index >= 0 && index < int(next.size())) next[std::size_t(index)] = cur->id;
  pendingTap_ = id;
  setRing(id, false, SWAP_RING_OUT, false);
  if (play_) play_("blip");
  const std::string outgoing = cur->id;
  after(SWAP_RING_OUT, [this, id, outgoing, index, next] {
    // leave() clears pendingTap_ during the ring-out; a step that finds no matching id starts no
    // travel.
    if (pendingTap_ != id) return;
    pendingTap_.reset();
    swapStart_ = queue_.now();
    swap_ = Swap{id, outgoing, index, next};
    state_.cornerSwapping = true;
    state_.signalChange();
    after(SWAP_TRAVEL, [this] { finish(); });
  });
}

void CornerArc::finish() {
  if (!swap_) return;
  // Both the travel timer and leave() end up here; emptying swap_ first means a call that finds no
  // swap does nothing.
  const Swap w = *std::exchange(swap_, std::nullopt);
  order_ = w.order;
  state_.setFocus(w.incoming);
  state_.cornerSwapping = false;
  ringOff_.erase(w.incoming);
  rings_.erase(w.incoming);
  ringOff_.insert(w.outgoing);
  rings_.erase(w.outgoing);
  state_.signalChange();
  const std::string outgoing = w.outgoing;
  // Until the queue runs this step the outgoing ring has no animation and is marked off, so it
  // reads 0 and then grows from there.
  after(0, [this, outgoing] { setRing(outgoing, true, SWAP_RING_IN, true); });
}

void CornerArc::swapPending(double delay) {
  if (!state_.cornerPendingSwap) return;
  const std::string id = *std::exchange(state_.cornerPendingSwap, std::nullopt);
  after(delay, [this, id] {
    // The arc is listed again after the delay, so the index fits the tasks of that moment; a task
    // no longer on it drops the request.
    const std::vector<const AgentTask*> tasks = arcTasks();
    std::vector<std::string> ids;
    for (const AgentTask* t : tasks) ids.push_back(t->id);
    const auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end()) return;
    start(id, int(it - ids.begin()), ids);
  });
}

void CornerArc::shown() { swapPending(0.42); }

void CornerArc::leave() {
  pendingTap_.reset();
  if (swap_) finish();
}

}  // namespace pemma
