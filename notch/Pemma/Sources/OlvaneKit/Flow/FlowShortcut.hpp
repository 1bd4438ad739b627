#pragma once
// The custom dictation chord: its stored key codes (Mac virtual key codes,
// "flowCustomShortcut", so a settings file moves between machines), its
// compact text, the left and right modifiers' X keycodes, and the chord
// filter that decides which presses are withheld from the front program.
// Pure; the X side feeds it frozen presses and modifier states.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pemma {

class Defaults;

namespace FlowShortcutRules {
const std::set<std::uint16_t>& leftModifiers();   ///< 55, 56, 58, 59
const std::set<std::uint16_t>& rightModifiers();  ///< 54, 60, 61, 62
const std::set<std::uint16_t>& modifiers();       ///< both sides and fn (63)
const std::set<std::uint16_t>& shifts();          ///< 56, 60
const std::set<std::uint16_t>& realModifiers();   ///< modifiers other than Shift
}  // namespace FlowShortcutRules

namespace FlowShortcut {
/// The stored chord in the order it was pressed; empty unless the key holds
/// an array of integers only. Codes are clamped to 0…65535.
std::vector<std::uint16_t> order(const Defaults& defaults);
/// "Alt ␣", "Super A", "fn ↩"; `typed` names what a key types in the current
/// layout (upper case), else the key shows as "#<code>".
std::string compact(const std::vector<std::uint16_t>& codes,
                    const std::function<std::optional<std::string>(std::uint16_t)>& typed = {});
/// The Mac code of a side modifier's X keycode (108 → 61, 64 → 58, …).
std::optional<std::uint16_t> macCodeForXModifier(std::uint8_t keycode);
std::optional<std::uint8_t> xKeycodeForMacModifier(std::uint16_t code);
/// The Mac code of a key pressed here: a side modifier by its X keycode,
/// any other key by its level-0 key symbol; none for a key the stored
/// chord cannot name.
std::optional<std::uint16_t> macCodeForXKey(std::uint8_t keycode, unsigned long keysym);
/// What an ordinary key shows in a chord's text: its letter or sign in
/// upper case ("A", "7", ","), none for the others.
std::optional<std::string> typed(std::uint16_t code);
}  // namespace FlowShortcut

enum class FlowShortcutProblem { tooMany, forbiddenKey, needsModifier, tooCommon };

/// A chord recorded from the keys the user presses next: the keys join in
/// the order pressed, and the chord is judged when the first of them is
/// let go. A refused chord leaves the recording on for another try.
struct FlowShortcutRecording {
  static constexpr std::size_t MOST_KEYS = 4;
  bool isRecording = false;
  std::vector<std::uint16_t> keys;
  bool captured = false;
  std::optional<FlowShortcutProblem> problem;
  std::set<std::uint16_t> held;

  void start();
  void cancel();
  /// A key pressed (none: a key the chord cannot name, which refuses it).
  void press(std::optional<std::uint16_t> code);
  /// True when this release ended the recording with a chord in `keys`.
  bool release(std::optional<std::uint16_t> code);
  /// Why `keys` cannot be a dictation chord, if it cannot.
  static std::optional<FlowShortcutProblem> judge(const std::vector<std::uint16_t>& keys);

 private:
  bool refusedKey_ = false;
};

/// The chord's keys and what is held of them.
struct FlowChord {
  enum class Edge { none, down, up };
  std::set<std::uint16_t> keys;
  std::set<std::uint16_t> held;
  bool isDown = false;

  /// Whether a press of `code` is withheld (judged before it joins `held`).
  bool swallows(std::uint16_t code) const;
  /// Engaged when exactly the chord is held.
  Edge engage();
  bool operator==(const FlowChord&) const = default;
};

/// What the chord makes of one event: withhold it or not, and its edges.
struct FlowChordStep {
  bool drop = false;
  std::vector<FlowChord::Edge> edges;
  bool operator==(const FlowChordStep&) const = default;
};

/// The chord's event filter (press, release, modifier state).
struct FlowChordFilter {
  FlowChord chord;
  std::set<std::uint16_t> swallowed;  ///< dropped presses whose release is to come
  bool paused = false;

  /// `isUp` answers the hardware state of a held ordinary key (a missed release).
  FlowChordStep keyDown(std::uint16_t code, bool isRepeat, const std::function<bool(std::uint16_t)>& isUp);
  FlowChordStep keyUp(std::uint16_t code);
  /// The full set of modifiers now down (Mac codes); never dropped.
  FlowChordStep modifiersChanged(const std::set<std::uint16_t>& down);
  void setPaused(bool on);
  /// Forgets what is held (stop).
  void reset();
};

}  // namespace pemma
