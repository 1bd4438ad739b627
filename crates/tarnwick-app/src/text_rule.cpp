#include "text_rule.hpp"

#include <atomic>

namespace tarnwick::text_rule {

namespace {
std::atomic<bool> g_spanish{false};
}  // namespace

bool spanish() { return g_spanish.load(std::memory_order_relaxed); }

void set_spanish(bool on) { g_spanish.store(on, std::memory_order_relaxed); }

}  // namespace tarnwick::text_rule
