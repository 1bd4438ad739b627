#pragma once
// The wheel-repair dialog: one modal, 420 points wide and centred, that shows
// the repair run by phase (updating, relaunching, asking, failed, still lost,
// done) and gives back at most one AlertEvent per frame.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_app/terminal/wheel_fix.hpp>

namespace tarnwick::wheel_fix_dialog {

/// The update's current step: none yet, reading the version, running the update, checking the version.
enum class Step : uint8_t { Starting, ReadingVersion, RunningUpdate, CheckingVersion };

/// What the dialog shows besides the alert itself.
struct DialogData {
  const wheel_fix::WheelAlert* alert = nullptr;
  Step step = Step::Starting;
  std::vector<std::string> output;   ///< the update's output lines so far
  double elapsed_seconds = 0;        ///< since the run started
  std::optional<std::string> codex_before;
  std::optional<std::string> codex_after;
  bool report_copied = false;
  std::function<std::string(const std::string&)> label;  ///< a session's label
};

/// The step line ("Step 2 of 4: running codex update") in the interface language.
std::string step_text(Step step);
/// "{}:{:02}" minutes and seconds.
std::string elapsed_text(double seconds);
/// The version line of the Done view.
std::string version_line(const std::optional<std::string>& before, const std::optional<std::string>& after);
/// "Relaunched: {}. Postponed: {}. Failed: {}."
std::string summary_line(const wheel_fix::WheelAlert& alert);

/// Draws the dialog (nothing in Hidden); the event of this frame, if any.
std::optional<wheel_fix::AlertEvent> show(const DialogData& data);
/// The row "Copy report", "Close" (and "Copied" when copied); Close wins when both fire.
std::optional<wheel_fix::AlertEvent> report_buttons(bool copied);

}  // namespace tarnwick::wheel_fix_dialog
