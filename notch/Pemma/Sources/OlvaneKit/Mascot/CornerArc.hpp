#pragma once
// The expanded corner island's arc of agents and its swap: which tasks
// stand on the arc and in which order, and the short choreography that
// trades a clicked mini with the large mascot (its ring runs out, the two
// travel past each other, the focus changes, the newcomer's ring grows in).
// Times are the queue's clock; delayed steps do nothing once the arc is gone.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

class AppState;
class MainQueue;
struct AgentTask;

/// The swap's timing.
inline constexpr double SWAP_RING_OUT = 0.24;
inline constexpr double SWAP_TRAVEL = 0.5;
inline constexpr double SWAP_RING_IN = 0.35;
inline constexpr double SWAP_BULGE = 46;
/// A travelling mini's scale at the arc end: an arc mini's 40-point canvas
/// over the large mascot's 58/0.6.
inline constexpr double SWAP_ARC_SCALE = 12.0 / 29;

struct SwapPoint {
  double x = 0, y = 0;
};

/// The point at `e` on the path from `a` to `z`, bulging 46 points to the
/// right of the direction of travel (y down).
SwapPoint swapPathPoint(SwapPoint a, SwapPoint z, double e);

/// Cubic ease-in-out.
double swapEase(double t);

/// The count bubbles' reveal, `t` seconds after it began: a spring of
/// response 0.32 s and damping 0.68 from 0 to 1, overshooting on the way.
double bubbleReveal(double t);

/// The arc of a ring of `progress` (0…1): angles in radians (0 along +x,
/// π/2 down), centred on the bottom or the top; none when empty, the whole
/// circle from 0 to 2π when full.
struct RingArc {
  bool empty = true;
  double from = 0, to = 0;
};
RingArc ringArc(double progress, bool fromBottom);

class CornerArc {
 public:
  struct Swap {
    std::string incoming, outgoing;
    int slot = 0;
    std::vector<std::string> order;
  };

  CornerArc(AppState& state, MainQueue& queue, std::function<void(std::string_view)> playSound);
  ~CornerArc();
  CornerArc(const CornerArc&) = delete;
  CornerArc& operator=(const CornerArc&) = delete;

  /// The tasks on the arc: the remembered order first, then newcomers in
  /// task order, at most five, never the focus.
  std::vector<const AgentTask*> arcTasks() const;

  /// A click on the mini of `id` at `index` of the arc list `current`.
  void start(const std::string& id, int index, const std::vector<std::string>& current);
  /// Serves the bubbles' request (`AppState.cornerPendingSwap`) after `delay`.
  void swapPending(double delay);
  /// Ends the running swap: the focus, the order, the rings.
  void finish();
  /// The arc came on screen: a waiting request is served 0.42 s later.
  void shown();
  /// The arc went away: an armed swap is dropped, a travelling one ends now.
  void leave();

  const std::optional<Swap>& swap() const { return swap_; }
  double swapStart() const { return swapStart_; }
  const std::optional<std::string>& pendingTap() const { return pendingTap_; }
  const std::vector<std::string>& order() const { return order_; }
  /// How far the ring of `id` shows now (0…1), with its running animation.
  double ring(const std::string& id) const;
  /// The ring's target: false while it is off.
  bool ringOn(const std::string& id) const { return !ringOff_.contains(id); }
  /// The travel's progress now (eased, 0…1).
  double travel() const;
  /// True while a ring animates or minis travel: the arc draws every frame.
  bool moving() const;

 private:
  struct RingAnim {
    double from = 1, to = 1, start = 0, duration = 0;
    bool easeOut = false;
  };
  void setRing(const std::string& id, bool on, double duration, bool easeOut);
  void after(double seconds, std::function<void()> fn);

  AppState& state_;
  MainQueue& queue_;
  std::function<void(std::string_view)> play_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::vector<std::string> order_;
  std::optional<Swap> swap_;
  double swapStart_ = -1e9;
  std::set<std::string> ringOff_;
  std::map<std::string, RingAnim> rings_;
  std::optional<std::string> pendingTap_;
};

}  // namespace pemma
