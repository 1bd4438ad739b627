#pragma once
// The interface language and the text pick: every user-facing text is built
// in English or Spanish at the moment it is made, by the language in force on
// the thread that builds it. Both programs and every library use this pick.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::lang {

/// The two interface languages, written "en" and "es".
enum class Lang : std::uint8_t { En, Es };

/// Process-wide: Spanish is the language in force.
inline std::atomic<bool> SPANISH{false};
/// Per thread: a language that overrides SPANISH for texts built on this thread.
inline thread_local std::optional<Lang> OVERRIDE;

/// True when texts built now on this thread are to be Spanish: OVERRIDE when
/// set, else SPANISH.
inline bool spanish() {
  if (OVERRIDE) return *OVERRIDE == Lang::Es;
  return SPANISH.load(std::memory_order_relaxed);
}

/// Sets the process-wide language in force (start-up and the settings).
inline void set_spanish(bool on) { SPANISH.store(on, std::memory_order_relaxed); }

/// `en` or `es`, as the language in force on this thread chooses.
inline std::string_view tr(std::string_view en, std::string_view es) { return spanish() ? es : en; }

/// Sets OVERRIDE for the life of the guard and restores the previous value.
class OverrideGuard {
 public:
  explicit OverrideGuard(std::optional<Lang> lang) : previous_(OVERRIDE) { OVERRIDE = lang; }
  ~OverrideGuard() { OVERRIDE = previous_; }
  OverrideGuard(const OverrideGuard&) = delete;
  OverrideGuard& operator=(const OverrideGuard&) = delete;

 private:
  std::optional<Lang> previous_;
};

}  // namespace platform::lang
