#pragma once
// Pauses the pointer poll while the machine sleeps or the screen is locked:
// logind's PrepareForSleep on the system bus and the screen saver's
// ActiveChanged on the session bus, heard on a thread of their own and
// handed to the main queue. A missing bus just means no pause. Waking from
// sleep (not an unlock) is also told on its own.

#include <functional>
#include <memory>

namespace pemma {

class MainQueue;

class PowerWatch {
 public:
  /// `pause` and `resume` run on the main queue; `woke`, when given, runs
  /// there after `resume` when the machine came back from sleep.
  PowerWatch(MainQueue& queue, std::function<void()> pause, std::function<void()> resume,
             std::function<void()> woke = {});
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
