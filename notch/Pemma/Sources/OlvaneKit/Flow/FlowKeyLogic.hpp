#pragma once
// Dictation by one key: the gesture logic (hold to talk, double tap or one
// tap for hands-free) and the reading of raw key events around it (Escape or
// any other key cancels, Alt+Super+V pastes the last text again). Pure values;
// the dictation controller acts on the answers and keeps the clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

/// The gesture state of the one dictation key. Times are monotonic seconds.
struct FlowKeyLogic {
  static constexpr double HOLD_SECONDS = 0.3;      ///< a press this long is push to talk
  static constexpr double TAP_WINDOW_SECONDS = 0.4;  ///< a second press this soon after a tap locks

  enum class Action { noAction, startRecording, lockRecording, endRecording, dropRecording, restartRecording };

  struct Phase {
    enum class Kind { holding, tapWait, idle, locked };
    Kind kind = Kind::idle;
    double at = 0;  ///< holding: since; tapWait: until
    static Phase idle() { return {}; }
    static Phase locked() { return {Kind::locked, 0}; }
    static Phase holding(double since) { return {Kind::holding, since}; }
    static Phase tapWait(double until) { return {Kind::tapWait, until}; }
    bool operator==(const Phase&) const = default;
  };

  Phase phase;
  bool oneTap = false;

  Action keyDown(double now);
  Action keyUp(double now);
  bool operator==(const FlowKeyLogic&) const = default;
};

/// The key that dictates. Stored under "flowDictationKey" by its raw value.
enum class FlowKey { rightOption, rightCommand, rightControl, fn, custom };

std::string_view rawValue(FlowKey key);
/// The key whose raw value is `raw`; none for any other text.
std::optional<FlowKey> flowKeyFromRaw(std::string_view raw);
/// The X keycode the key is watched by; none for fn (no keycode) and custom.
std::optional<std::uint8_t> flowKeyCode(FlowKey key);
/// "Right Alt", "Right Super", "Right Ctrl", "fn"; the custom key shows its
/// chord (`chordText`, already compact) or "Custom shortcut" when none is set.
std::string flowKeyLabel(FlowKey key, std::string_view chordText = {});

inline constexpr std::uint8_t X_ESCAPE_KEYCODE = 9;

/// Modifiers held, as read from the raw events.
struct FlowModifiers {
  bool shift = false, control = false, alt = false, super = false;
  bool operator==(const FlowModifiers&) const = default;
};

/// One raw key event as the watcher sees it.
struct FlowKeyEvent {
  std::uint8_t keycode = 0;
  bool down = true;
  bool isModifier = false;   ///< the key is a modifier (Shift, Ctrl, Alt, Super, …)
  FlowModifiers modifiers;   ///< held at the time of the event, this key excluded
  std::string text;          ///< the level-0 keysym's text of the current group ("v")
};

/// What the controller does after one event or one tick.
enum class FlowEffect { none, begin, finish, abort, lock, abortThenBegin, pasteAgain };

struct FlowReaction {
  FlowEffect effect = FlowEffect::none;
  std::optional<double> tickAt;  ///< run `tick` shortly after this uptime (the tap window's end)
  bool operator==(const FlowReaction&) const = default;
};

/// Reads raw key events for one watched key through its gesture logic.
struct FlowKeyWatch {
  static constexpr double TICK_LATE_SECONDS = 0.02;  ///< the tap window's timer fires this long after the deadline

  FlowKeyLogic logic;
  std::optional<std::uint8_t> watched;  ///< the dictation key's code; none: no key starts a dictation

  FlowReaction handle(const FlowKeyEvent& event, double now);
  /// The tap window's timer: a lone short tap whose window ran out cancels.
  FlowReaction tick(double now);
  /// A gesture answer (also the custom chord's press and release) as an effect.
  FlowReaction act(FlowKeyLogic::Action action);
};

}  // namespace pemma
