/*
 * Answers which language texts are built in: an override when one is set, else a shared atomic
 * flag.
 */
#include <tarnwick_app/text_rule.hpp>

#include <tarnwick_core/lang.hpp>

namespace tarnwick::text_rule {

namespace lang = tarnwick_core::lang;

bool spanish() {
  if (lang::OVERRIDE) return *lang::OVERRIDE == lang::Lang::Es;
  return lang::SPANISH.load(std::memory_order_relaxed);
}

void set_spanish(bool on) { lang::SPANISH.store(on, std::memory_order_relaxed); }

}  // namespace tarnwick::text_rule
