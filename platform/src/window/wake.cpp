/*
 * Holds one atomic function pointer, which request() loads once and calls when it is not null.
 */
#include <platform/window/wake.hpp>

#include <atomic>

namespace platform::window::wake {
namespace {

std::atomic<WakeFn> installed{nullptr};

}  // namespace

void set(WakeFn wake) { installed.store(wake, std::memory_order_release); }

void request() {
  if (WakeFn w = installed.load(std::memory_order_acquire)) w();
}

}  // namespace platform::window::wake
