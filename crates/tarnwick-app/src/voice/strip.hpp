#pragma once
// The voice strip: one row at the top of the main area that says what the
// voice is doing (the Space countdown, listening with the words heard so
// far, a text waiting for confirmation, a failure) with its buttons.

#include <chrono>
#include <optional>
#include <string>

#include <tarnwick_app/voice/control.hpp>
#include <tarnwick_app/voice/space_hold.hpp>

namespace tarnwick::voice::strip {

struct StripModel {
  std::string title;
  std::string detail;
  bool failed = false;      ///< Close instead of Discard
  bool ask_insert = false;  ///< Insert after Discard
  bool no_buttons = false;
  bool insert_blocked = false;
  bool operator==(const StripModel&) const = default;
};

/// What the strip shows now, first match winning; none when it shows nothing.
std::optional<StripModel> model(const control::VoiceControl& voice, const space_hold::SpaceHold& hold,
                                std::chrono::steady_clock::time_point now);

enum class Answer { None, Commit, Dismiss };

/// Draws the strip row in the current window; what was clicked.
Answer show(const StripModel& model);

}  // namespace tarnwick::voice::strip
