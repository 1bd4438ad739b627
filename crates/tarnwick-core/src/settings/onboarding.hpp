#pragma once
// First-run progress of the user, kept in the settings under "onboarding".

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <platform/process.hpp>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::onboarding {

/// The four first-run steps, in order.
enum class Step : std::uint8_t { Install, Login, AutoMode, FirstProject };
inline constexpr std::array<std::string_view, 4> STEP_NAMES = {"install", "login", "auto_mode", "first_project"};

/// The state of one step; `error` is used by Failed only.
struct StepStatus {
  enum class Kind : std::uint8_t { Pending, Done, Failed };
  Kind kind = Kind::Pending;
  std::string error;
  bool operator==(const StepStatus&) const = default;
};

/// Status per step (absent = pending), the auto-mode answer, and whether onboarding is over.
struct OnboardingState {
  std::map<Step, StepStatus> steps;
  bool auto_mode = false;
  bool finished = false;
  /// The first step that is missing, pending or failed; none when all are done.
  auto current() const -> std::optional<Step>;
  /// Records the outcome of a check of `step` (`negative`: the check came out negative).
  void record_check(Step step, bool negative);
  bool operator==(const OnboardingState&) const = default;
};

/// The command that runs `script` in a login shell: bash -lc <script>, so the
/// user's profile (and with it their search path) is in force.
platform::process::Command login_shell(const std::string& script);

/// True when `text` is one JSON object (white space around it allowed) whose
/// "loggedIn" member is the boolean true: Claude Code's `auth status` answer.
/// Anything else, unreadable text included, counts as not signed in.
bool parse_login_status(std::string_view text);

void write_onboarding(json::Writer& w, const OnboardingState& s);
auto read_onboarding(json::Reader& r) -> OnboardingState;

}  // namespace tarnwick_core::onboarding
