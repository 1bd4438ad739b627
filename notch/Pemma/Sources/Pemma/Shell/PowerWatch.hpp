#pragma once
// Pauses the pointer poll while the machine sleeps or the screen is locked:
// logind's PrepareForSleep on the system bus and the screen saver's
// ActiveChanged on the session bus, heard on a thread of their own and
// handed to the main queue. A missing bus just means no pause. Waking from
// sleep (not an unlock) is also told on its own. Machine sleep, and the
// power profile ("power-saver" is low power, from power-profiles-daemon's
// ActiveProfile at start and as it changes), go to listeners of their own.

#include <functional>
#include <memory>

namespace pemma {

class MainQueue;

class PowerWatch {
 public:
  /// `pause` and `resume` run on the main queue; `woke`, when given, runs
  /// there after `resume` when the machine came back from sleep.
  /// `sleeping` hears machine sleep (true) and wake (false); `lowPower`
  /// the power-saver profile, read once at start and at every change.
  PowerWatch(MainQueue& queue, std::function<void()> pause, std::function<void()> resume,
             std::function<void()> woke = {}, std::function<void(bool)> sleeping = {},
             std::function<void(bool)> lowPower = {});
  ~PowerWatch();
  PowerWatch(const PowerWatch&) = delete;
  PowerWatch& operator=(const PowerWatch&) = delete;

  /// True once the thread has subscribed to what it could (tests wait for it).
  bool ready() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pemma
