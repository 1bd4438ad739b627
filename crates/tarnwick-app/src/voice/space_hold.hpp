#pragma once
// Push-to-talk on the Space bar: a Space press in the focused terminal is
// held back; released within 3 seconds it reaches the terminal as typed (in
// order with what came around it), held 3 seconds it starts dictation until
// it is released; another key in between hands everything on at once.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <platform/window/raw_input.hpp>

namespace tarnwick::voice::space_hold {

using Event = platform::window::raw_input::Event;
using Clock = std::chrono::steady_clock;

/// How long Space must be held to talk, and when the hint shows.
inline constexpr std::chrono::milliseconds TALK_AFTER{3000};
inline constexpr std::chrono::milliseconds HINT_AFTER{500};

struct SpaceHold {
  enum class State { Idle, Pressed, Passthrough, Talking };
  State state = State::Idle;
  std::optional<std::string> session;  ///< the session the hold is armed for
  Clock::time_point pressed_at{};
  std::vector<Event> held;  ///< the Space press and at most one space text
};

/// What the filter asks of the voice controller.
struct Requests {
  bool start = false;  ///< hold to talk began
  bool stop = false;   ///< hold to talk ended
  bool operator==(const Requests&) const = default;
};

/// Filters one frame's events in place. `active`: voice on, dictation
/// available, an agent session selected and its terminal has the keys;
/// `keys_to_terminal` decides whether held events are given back or dropped
/// on a reset.
Requests filter(SpaceHold& hold, std::vector<Event>& events, bool active, bool keys_to_terminal,
                const std::optional<std::string>& selected, Clock::time_point now);

/// The next of the marks 0.5, 1, 2 and 3 s after the press, while Pressed.
std::optional<Clock::time_point> next_mark(const SpaceHold& hold, Clock::time_point now);

/// The seconds left to the 3-second mark (rounded up, at least 1) once
/// Space has been held 0.5 s; none otherwise.
std::optional<int> countdown(const SpaceHold& hold, Clock::time_point now);

}  // namespace tarnwick::voice::space_hold
