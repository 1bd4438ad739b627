/*
 * Turns key events into a custom dictation chord, with Mac virtual key codes as the common
 * numbering. Lookup tables translate between those codes, X keycodes and display text.
 * FlowShortcutRecording gathers a new chord between start() and the release() that accepts it,
 * while FlowChordFilter matches a finished chord against live events. The filter maintains the
 * held set that FlowChord judges, and answers each event with a drop flag and the down or up edges
 * it caused.
 */
#include "FlowShortcut.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "../Shared/Defaults.hpp"
#include "../Shell/Shortcuts.hpp"

namespace pemma {

namespace FlowShortcutRules {
const std::set<std::uint16_t>& leftModifiers() {
  static const std::set<std::uint16_t> s{55, 56, 58, 59};
  return s;
}
const std::set<std::uint16_t>& rightModifiers() {
  static const std::set<std::uint16_t> s{54, 60, 61, 62};
  return s;
}
const std::set<std::uint16_t>& modifiers() {
  static const std::set<std::uint16_t> s = [] {
    std::set<std::uint16_t> all = leftModifiers();
    all.insert(rightModifiers().begin(), rightModifiers().end());
    all.insert(63);
    return all;
  }();
  return s;
}
const std::set<std::uint16_t>& shifts() {
  static const std::set<std::uint16_t> s{56, 60};
  return s;
}
const std::set<std::uint16_t>& realModifiers() {
  static const std::set<std::uint16_t> s = [] {
    std::set<std::uint16_t> out;
    for (auto c : modifiers())
      if (!shifts().contains(c)) out.insert(c);
    return out;
  }();
  return s;
}
}  // namespace FlowShortcutRules

namespace FlowShortcut {
namespace {

constexpr std::array<std::pair<std::uint16_t, const char*>, 37> SPECIAL{{
    {36, "↩"},  {76, "⌤"},   {48, "⇥"},    {49, "␣"},   {51, "⌫"},   {117, "⌦"},  {53, "esc"}, {57, "⇪"},
    {114, "Help"}, {123, "←"}, {124, "→"}, {125, "↓"}, {126, "↑"},  {115, "↖"},  {119, "↘"},  {116, "⇞"},
    {121, "⇟"}, {122, "F1"}, {120, "F2"},  {99, "F3"},  {118, "F4"}, {96, "F5"},  {97, "F6"},  {98, "F7"},
    {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"}, {105, "F13"}, {107, "F14"}, {113, "F15"},
    {106, "F16"}, {64, "F17"}, {79, "F18"}, {80, "F19"}, {90, "F20"},
}};

/// The side modifiers: Mac code and X keycode (evdev + 8).
constexpr std::array<std::pair<std::uint16_t, std::uint8_t>, 8> SIDES{{
    {61, 108}, {58, 64}, {54, 134}, {55, 133}, {62, 105}, {59, 37}, {60, 62}, {56, 50},
}};

}  // namespace

std::vector<std::uint16_t> order(const Defaults& defaults) {
  const auto stored = defaults.value("flowCustomShortcut");
  if (!stored || !stored->is_array()) return {};
  std::vector<std::uint16_t> out;
  for (const auto& v : *stored) {
    // One bad element discards the whole chord, since a shortened one would engage on fewer keys
    // than were stored.
    if (!v.is_number_integer()) return {};
    const std::int64_t n = v.get<std::int64_t>();
    // Clamping before the cast keeps a large number from wrapping onto a real key: 65590 would
    // otherwise become 54, a modifier.
    out.push_back(static_cast<std::uint16_t>(std::clamp<std::int64_t>(n, 0, 65535)));
  }
  return out;
}

// Both sides of a modifier print alike, so {58, 49} and {61, 49} each give "Alt ␣". The table is
// asked before `typed`, which therefore only names keys without a fixed sign.
std::string compact(const std::vector<std::uint16_t>& codes,
                    const std::function<std::optional<std::string>(std::uint16_t)>& typed) {
  std::string out;
  for (std::uint16_t code : codes) {
    std::string text;
    switch (code) {
      case 54: case 55: text = "Super"; break;
      case 56: case 60: text = "Shift"; break;
      case 58: case 61: text = "Alt"; break;
      case 59: case 62: text = "Ctrl"; break;
      case 63: text = "fn"; break;
      default: {
        const auto special = std::find_if(SPECIAL.begin(), SPECIAL.end(), [&](const auto& row) { return row.first == code; });
        if (special != SPECIAL.end()) {
          text = special->second;
        } else if (auto t = typed ? typed(code) : std::nullopt; t && !t->empty()) {
          text = *t;
        } else {
          text = "#" + std::to_string(code);
        }
      }
    }
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

std::optional<std::uint16_t> macCodeForXModifier(std::uint8_t keycode) {
  for (const auto& [mac, x] : SIDES)
    if (x == keycode) return mac;
  return std::nullopt;
}

// None for fn (63) too, which has no row in SIDES.
std::optional<std::uint8_t> xKeycodeForMacModifier(std::uint16_t code) {
  for (const auto& [mac, x] : SIDES)
    if (mac == code) return x;
  return std::nullopt;
}

std::optional<std::uint16_t> macCodeForXKey(std::uint8_t keycode, unsigned long keysym) {
  // The keycode goes first because a layout can give a modifier key another keysym, while the
  // keycode stays with the physical side.
  if (auto side = macCodeForXModifier(keycode)) return side;
  return macKeyCodeForKeysym(keysym);
}

std::optional<std::string> typed(std::uint16_t code) {
  const std::optional<unsigned long> sym = keysymForMacKeyCode(code);
  if (!sym || *sym <= 0x20 || *sym >= 0x7F) return std::nullopt;
  const char c = char(*sym);
  return std::string(1, c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
}

}  // namespace FlowShortcut

namespace {
constexpr std::uint16_t UNNAMED = 0xFFFF;  ///< held: a key the chord cannot name
}  // namespace

void FlowShortcutRecording::start() {
  *this = {};
  isRecording = true;
}

void FlowShortcutRecording::cancel() {
  *this = {};
}

// A refused chord leaves its unreleased keys in `held`. After 55+53 is refused on the release of
// 53, pressing 49 first seeds `keys` with 55 and then adds 49, giving a valid 55+49 without
// letting go of 55.
void FlowShortcutRecording::press(std::optional<std::uint16_t> code) {
  if (!isRecording) return;
  // A new try starts with the modifiers still held from a refused one.
  if (keys.empty() && !refusedKey_)
    for (std::uint16_t k : held)
      if (k != UNNAMED) keys.push_back(k);
  if (!code) {
    refusedKey_ = true;
    held.insert(UNNAMED);
    return;
  }
  // insert() reports false for a key already held, so auto-repeat adds nothing.
  if (held.insert(*code).second && std::find(keys.begin(), keys.end(), *code) == keys.end()) keys.push_back(*code);
}

bool FlowShortcutRecording::release(std::optional<std::uint16_t> code) {
  if (!isRecording) return false;
  // False for the leftover keys of a refused chord: their releases must not judge an empty list
  // and replace the `problem` being shown.
  const bool judged = !keys.empty() || refusedKey_;
  // A key that was already down when the recording started is not in `held`, so its release cannot
  // end the chord.
  const bool ours = held.erase(code.value_or(UNNAMED)) > 0;
  if (!ours || !judged) return false;
  // The first release ends the chord: it is judged once, the rest of its keys let go unheard.
  problem = refusedKey_ ? std::optional(FlowShortcutProblem::forbiddenKey) : judge(keys);
  if (problem) {
    // `held` is kept here, because press() builds the next try from it.
    keys.clear();
    refusedKey_ = false;
    return false;
  }
  captured = true;
  isRecording = false;
  held.clear();
  return true;
}

// The order of the checks decides which problem is reported. A lone 49 needs a modifier, a lone 58
// is too common, while a lone 61 or 63 passes.
std::optional<FlowShortcutProblem> FlowShortcutRecording::judge(const std::vector<std::uint16_t>& keys) {
  using namespace FlowShortcutRules;
  if (keys.size() > MOST_KEYS) return FlowShortcutProblem::tooMany;
  // Caps Lock locks as it is pressed, Escape cancels every dictation.
  for (std::uint16_t k : keys)
    if (k == 57 || k == 53) return FlowShortcutProblem::forbiddenKey;
  if (keys.size() == 1 && !modifiers().contains(keys[0])) return FlowShortcutProblem::needsModifier;
  // A left modifier alone or the shifts alone come with every other shortcut and capital.
  const bool onlyCommon = std::all_of(keys.begin(), keys.end(), [](std::uint16_t k) { return shifts().contains(k); });
  // An empty list ends here as well, since all_of() is true for no keys.
  if (onlyCommon || (keys.size() == 1 && leftModifiers().contains(keys[0]))) return FlowShortcutProblem::tooCommon;
  return std::nullopt;
}

// Decides for a key that may only be part of the chord so far. With the chord {56, 58, 49},
// pressing 49 while just 56 is held passes through, as Shift with a key is normal typing; with 58
// held it is withheld.
bool FlowChord::swallows(std::uint16_t code) const {
  if (!keys.contains(code)) return false;
  if (isDown) return true;
  std::set<std::uint16_t> after = held;
  after.insert(code);
  for (auto k : after)
    if (!keys.contains(k)) return false;
  if (after == keys) return true;
  return std::any_of(held.begin(), held.end(), [](std::uint16_t k) { return FlowShortcutRules::realModifiers().contains(k); });
}

FlowChord::Edge FlowChord::engage() {
  // Equality, not inclusion: an extra held key prevents engaging. The `isDown` test prevents a
  // second down edge.
  if (!isDown && !keys.empty() && held == keys) {
    isDown = true;
    return Edge::down;
  }
  return Edge::none;
}

namespace {
void note(FlowChordStep& step, FlowChord::Edge edge) {
  if (edge != FlowChord::Edge::none) step.edges.push_back(edge);
}
}  // namespace

FlowChordStep FlowChordFilter::keyDown(std::uint16_t code, bool isRepeat, const std::function<bool(std::uint16_t)>& isUp) {
  FlowChordStep step;
  if (paused) return step;
  bool staleInChord = false;
  for (auto it = chord.held.begin(); it != chord.held.end();) {
    const std::uint16_t k = *it;
    // Ordinary keys whose release was missed would block the equality test in engage() from then
    // on. Modifiers are left to modifiersChanged(), which gets their full state.
    if (k != code && !FlowShortcutRules::modifiers().contains(k) && isUp && isUp(k)) {
      if (chord.keys.contains(k)) staleInChord = true;
      it = chord.held.erase(it);
    } else {
      ++it;
    }
  }
  if (staleInChord && chord.isDown) {
    chord.isDown = false;
    note(step, FlowChord::Edge::up);
  }
  // Must come before `code` joins `held`; otherwise a modifier being pressed would count as one
  // already down.
  step.drop = chord.swallows(code);
  if (step.drop) swallowed.insert(code);
  // A repeat is withheld like its press but never engages the chord, so a key kept down across a
  // reset() cannot start it.
  if (isRepeat) return step;
  chord.held.insert(code);
  note(step, chord.engage());
  return step;
}

FlowChordStep FlowChordFilter::keyUp(std::uint16_t code) {
  FlowChordStep step;
  // The release follows the fate of its press, even when the chord has already ended: with 55+49,
  // letting go of 55 first lifts the chord, and the later release of 49 is still dropped.
  step.drop = swallowed.erase(code) > 0;
  if (paused) return step;
  if (chord.held.erase(code) > 0 && chord.isDown && chord.keys.contains(code)) {
    chord.isDown = false;
    note(step, FlowChord::Edge::up);
  }
  return step;
}

// Removals come before additions, and engage() runs once on the finished set. Unlike in keyUp(),
// letting go of a surplus modifier can therefore complete the chord: with {61} as chord and 58 and
// 61 held, releasing 58 gives a down edge.
FlowChordStep FlowChordFilter::modifiersChanged(const std::set<std::uint16_t>& down) {
  FlowChordStep step;
  if (paused) return step;
  for (auto k : FlowShortcutRules::modifiers()) {
    if (down.contains(k)) continue;
    if (chord.held.erase(k) > 0 && chord.isDown && chord.keys.contains(k)) {
      chord.isDown = false;
      note(step, FlowChord::Edge::up);
    }
  }
  for (auto k : FlowShortcutRules::modifiers())
    if (down.contains(k)) chord.held.insert(k);
  note(step, chord.engage());
  return step;
}

void FlowChordFilter::setPaused(bool on) {
  paused = on;
  if (on) reset();
}

// Reports no up edge, even if the chord was down.
void FlowChordFilter::reset() {
  chord.held.clear();
  chord.isDown = false;
  swallowed.clear();
}

}  // namespace pemma
