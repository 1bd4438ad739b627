// The custom dictation chord: stored codes, its text, the side modifiers'
// keycodes, and which presses the chord withholds, event by event.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Flow/FlowShortcut.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

using Edge = FlowChord::Edge;

// Covers a custom chord from stored codes to live key events. Static helpers read the stored list,
// turn it into text and translate X keys to Mac keycodes, the numbering chords are kept in. The
// filter then takes modifier states, presses and releases, and answers each with a step: whether
// to withhold the event and whether the chord went down or up. The recorder takes presses and
// releases too, but builds a new chord from them. Both carry state from event to event, so each
// table case starts with a fresh one.
TEST(FlowShortcutTest, StoredOrder) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  EXPECT_TRUE(FlowShortcut::order(defaults).empty());
  // Integers outside 16 bits are clamped and keep their place: -5 becomes 0 and 70000 becomes
  // 65535. An item that is not an integer, such as "49" or 49.5, voids the whole list instead.
  defaults.setValue("flowCustomShortcut", nlohmann::json::array({-5, 70000, 61}));
  EXPECT_EQ(FlowShortcut::order(defaults), (std::vector<std::uint16_t>{0, 65535, 61}));
  defaults.setValue("flowCustomShortcut", nlohmann::json::array({61, "49"}));
  EXPECT_TRUE(FlowShortcut::order(defaults).empty());
  defaults.setValue("flowCustomShortcut", nlohmann::json::array({61, 49.5}));
  EXPECT_TRUE(FlowShortcut::order(defaults).empty());
}

TEST(FlowShortcutTest, CompactText) {
  // This lookup knows only code 0. Keys such as 49 and 36 still get a symbol, because those names
  // do not depend on it, while 93 is named by neither and ends up as #93.
  const auto typed = [](std::uint16_t code) -> std::optional<std::string> {
    if (code == 0) return "A";
    return std::nullopt;
  };
  struct Case {
    std::vector<std::uint16_t> codes;
    const char* text;
  };
  const Case cases[] = {{{}, ""},           {{61, 49}, "Alt ␣"},    {{55, 0}, "Super A"},
                        {{63, 36}, "fn ↩"}, {{55, 55}, "Super Super"}, {{59, 60, 93}, "Ctrl Shift #93"},
                        {{64, 122}, "F17 F1"}};
  for (const Case& c : cases) EXPECT_EQ(FlowShortcut::compact(c.codes, typed), c.text);
  EXPECT_EQ(FlowShortcut::compact({0}), "#0");
}

TEST(FlowShortcutTest, SideModifiersKeycodes) {
  const std::pair<std::uint16_t, std::uint8_t> pairs[] = {{61, 108}, {58, 64}, {54, 134}, {55, 133},
                                                         {62, 105}, {59, 37}, {60, 62},  {56, 50}};
  // Both directions are checked, since a pair changed in one table only would make a chord name
  // one key and watch another.
  for (const auto& [mac, x] : pairs) {
    EXPECT_EQ(FlowShortcut::macCodeForXModifier(x), mac);
    EXPECT_EQ(FlowShortcut::xKeycodeForMacModifier(mac), x);
  }
  EXPECT_EQ(FlowShortcut::macCodeForXModifier(38), std::nullopt);
  // The two Shift codes, 56 and 60, are left out. That is why, in the filter cases below, D
  // pressed with Shift alone still types, while D pressed with Ctrl is withheld.
  EXPECT_EQ(FlowShortcutRules::realModifiers(), (std::set<std::uint16_t>{54, 55, 58, 59, 61, 62, 63}));
}

// One event for the filter: a modifier state, a press, a repeat or a release.
struct Event {
  enum Kind { mods, down, repeat, up } kind;
  std::set<std::uint16_t> codes;  ///< mods: all down; others: the one key
  bool drop;
  std::vector<Edge> edges;
};

struct ChordCase {
  const char* name;
  std::set<std::uint16_t> keys;
  std::vector<Event> events;
};

TEST(FlowChordFilterTest, EventsAsTheUserPressesThem) {
  // A release is withheld only if its press was. When Space completes the chord, its press, repeat
  // and release are all dropped; when Space was typed before right Alt, its release passes too,
  // although it ends the chord. Otherwise an application would see half a keystroke. Modifier
  // states are never dropped in these cases, and a repeat gives no second down edge.
  const std::vector<ChordCase> cases = {
      {"right Alt + Space",
       {61, 49},
       {{Event::mods, {61}, false, {}},
        {Event::down, {49}, true, {Edge::down}},
        {Event::repeat, {49}, true, {}},
        {Event::up, {49}, true, {Edge::up}},
        {Event::mods, {}, false, {}}}},
      {"Space first types, then right Alt completes",
       {61, 49},
       {{Event::down, {49}, false, {}}, {Event::mods, {61}, false, {Edge::down}}, {Event::up, {49}, false, {Edge::up}}}},
      {"left Alt is not right Alt", {61, 49}, {{Event::mods, {58}, false, {}}, {Event::down, {49}, false, {}}}},
      {"an extra Shift keeps the chord incomplete",
       {61, 49},
       {{Event::mods, {56, 61}, false, {}}, {Event::down, {49}, false, {}}}},
      {"Ctrl + Alt + D: D with Ctrl is withheld, Alt completes",
       {59, 58, 2},
       {{Event::mods, {59}, false, {}}, {Event::down, {2}, true, {}}, {Event::mods, {59, 58}, false, {Edge::down}}}},
      {"Shift + D + F: D with only Shift types, F completes",
       {56, 2, 3},
       {{Event::mods, {56}, false, {}}, {Event::down, {2}, false, {}}, {Event::down, {3}, true, {Edge::down}}}},
      {"modifiers only: engaged on the state, nothing withheld",
       {55, 58},
       {{Event::mods, {55}, false, {}}, {Event::mods, {55, 58}, false, {Edge::down}}, {Event::mods, {55}, false, {Edge::up}}}},
  };
  for (const ChordCase& c : cases) {
    FlowChordFilter filter;
    filter.chord.keys = c.keys;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      // An empty set occurs when all modifiers are up, and reading its first element would be
      // undefined. The 0 is not used then, as modifier events pass the whole set.
      const std::uint16_t code = e.codes.empty() ? 0 : *e.codes.begin();
      FlowChordStep step;
      switch (e.kind) {
        case Event::mods: step = filter.modifiersChanged(e.codes); break;
        // The empty last argument means there is no hardware state to ask, so these cases rest on
        // the events alone.
        case Event::down: step = filter.keyDown(code, false, {}); break;
        case Event::repeat: step = filter.keyDown(code, true, {}); break;
        case Event::up: step = filter.keyUp(code); break;
      }
      EXPECT_EQ(step.drop, e.drop) << c.name << ", event " << i;
      EXPECT_EQ(step.edges, e.edges) << c.name << ", event " << i;
    }
  }
}

TEST(FlowChordFilterTest, AMissedReleaseIsPrunedOnTheNextPress) {
  FlowChordFilter filter;
  filter.chord.keys = {61, 49};
  filter.modifiersChanged({61});
  EXPECT_EQ(filter.keyDown(49, false, {}).edges, std::vector<Edge>{Edge::down});
  // The Space release never came; the hardware says it is up.
  const auto step = filter.keyDown(0, false, [](std::uint16_t code) { return code == 49; });
  EXPECT_EQ(step.edges, std::vector<Edge>{Edge::up});
  EXPECT_FALSE(step.drop);
  EXPECT_FALSE(filter.chord.held.contains(49));
}

TEST(FlowChordFilterTest, PausedNeitherFiresNorWithholds) {
  FlowChordFilter filter;
  filter.chord.keys = {61, 49};
  filter.modifiersChanged({61});
  EXPECT_TRUE(filter.keyDown(49, false, {}).drop);
  // Pausing in mid-chord forgets the held keys, the down state and the withheld presses together.
  // Left in place, they could complete or release a chord from before the pause.
  filter.setPaused(true);
  EXPECT_TRUE(filter.chord.held.empty());
  EXPECT_FALSE(filter.chord.isDown);
  EXPECT_TRUE(filter.swallowed.empty());
  EXPECT_EQ(filter.modifiersChanged({61}), FlowChordStep{});
  EXPECT_EQ(filter.keyDown(49, false, {}), FlowChordStep{});
  EXPECT_EQ(filter.keyUp(49), FlowChordStep{});
}

/// A recording fed presses (+code) and releases (-code); 999 stands for a
/// key the chord cannot name.
TEST(FlowShortcutTest, RecordingJudgesTheChordAtItsFirstRelease) {
  using Problem = FlowShortcutProblem;
  struct Case {
    const char* what;
    std::vector<int> events;
    std::vector<std::uint16_t> chord;  ///< empty: still recording
    // Compared only when `chord` is empty.
    std::optional<Problem> problem;
  } cases[] = {
      {"right Alt + Space", {61, 49, -49, -61}, {61, 49}, {}},
      {"right Alt alone", {61, -61}, {61}, {}},
      {"ctrl + alt + D, let go in any order", {59, 58, 2, -58, -2, -59}, {59, 58, 2}, {}},
      {"D + F without a modifier", {2, 3, -3, -2}, {2, 3}, {}},
      {"a letter alone", {38, -38}, {}, Problem::needsModifier},
      {"left Ctrl alone", {59, -59}, {}, Problem::tooCommon},
      {"the shifts alone", {56, 60, -60, -56}, {}, Problem::tooCommon},
      {"five keys", {59, 58, 55, 2, 3, -3}, {}, Problem::tooMany},
      {"Escape in it", {59, 53, -53}, {}, Problem::forbiddenKey},
      {"Caps Lock in it", {59, 57, -57}, {}, Problem::forbiddenKey},
      {"a key without a name", {59, 999, -999}, {}, Problem::forbiddenKey},
      {"a refused try, then Ctrl still held with J", {59, 53, -53, 38, -38}, {59, 38}, Problem::forbiddenKey},
      {"a release of a key pressed before", {-49, 61, 49, -49}, {61, 49}, {}},
      {"the chord's repeat presses", {62, 38, 38, 38, -38}, {62, 38}, {}},
  };
  // The chord keeps the order of the presses, whichever key is let go first: 59, 58, 2 then -58
  // gives {59, 58, 2}. A refused try does not forget keys still down: after 59, 53, -53 the Ctrl
  // is still held, so 38 and its release give {59, 38}. A release whose press came before the
  // recording is ignored, and repeated presses add a key once.
  for (const Case& c : cases) {
    FlowShortcutRecording r;
    r.start();
    bool done = false;
    for (int e : c.events) {
      const std::optional<std::uint16_t> code =
          std::abs(e) == 999 ? std::nullopt : std::optional(std::uint16_t(std::abs(e)));
      // release() stands before the `||` so that it runs for every release. The other way round,
      // the releases after the capture would be skipped and their effect on the finished chord
      // never tested.
      if (e > 0) r.press(code);
      else done = r.release(code) || done;
    }
    EXPECT_EQ(done, !c.chord.empty()) << c.what;
    EXPECT_EQ(r.captured, !c.chord.empty()) << c.what;
    EXPECT_EQ(r.isRecording, c.chord.empty()) << c.what;
    if (!c.chord.empty()) EXPECT_EQ(r.keys, c.chord) << c.what;
    if (c.chord.empty()) EXPECT_EQ(r.problem, c.problem) << c.what;
  }
  // Not recording: nothing is taken.
  FlowShortcutRecording idle;
  idle.press(61);
  EXPECT_FALSE(idle.release(61));
  EXPECT_TRUE(idle.keys.empty());
}

TEST(FlowShortcutTest, KeysPressedHereAreNamedByTheirMacCodes) {
  // The second argument is an X keysym, which equals the character itself for plain ASCII. A key
  // without a Mac code gives no value, and that is also what the recorder's press takes for a key
  // it cannot name.
  EXPECT_EQ(FlowShortcut::macCodeForXKey(105, 0xffe4), 62) << "right Ctrl by its keycode";
  EXPECT_EQ(FlowShortcut::macCodeForXKey(44, 'j'), 38);
  EXPECT_EQ(FlowShortcut::macCodeForXKey(65, ' '), 49);
  EXPECT_EQ(FlowShortcut::macCodeForXKey(200, 0x1008ff13), std::nullopt) << "a media key";
  // With the real lookup, code 38, found above from 'j', reads J again, so a recorded chord shows
  // the keys that were pressed.
  EXPECT_EQ(FlowShortcut::compact({62, 38}, FlowShortcut::typed), "Ctrl J");
  EXPECT_EQ(FlowShortcut::compact({61, 49}, FlowShortcut::typed), "Alt ␣");
}

}  // namespace
}  // namespace pemma
