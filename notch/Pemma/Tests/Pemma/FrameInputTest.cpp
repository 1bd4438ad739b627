// A window's clicks, keys and typed characters handed to ImGui frame by
// frame: two real text fields, one chosen, then the other clicked, or
// Tab, Backspace and Ctrl+A pressed, with characters typed before and after
// in one turn of the event loop.

#include <gtest/gtest.h>

#include <Pemma/Island/FrameInput.hpp>

#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "ScreenFrames.hpp"

namespace {

using pemma::FrameInput;

/// What the window heard: a click on the first field (y 10) or the second
/// (y 60), or characters typed.
struct Heard {
  float clickY = 0;  ///< 0: no click
  const char* typed = "";
};
using Turn = std::vector<Heard>;  ///< heard between two frames

struct Case {
  const char* name;
  std::vector<Turn> turns;
  std::string first, second;
};

TEST(FrameInput, CharactersTypedAroundAClickReachTheFieldChosenThen) {
  const Case cases[] = {
      {"typed at once after clicking the second field",
       {{{10, ""}}, {{0, "ab"}}, {{60, ""}, {0, "xy"}}}, "ab", "xy"},
      {"the first field's last character and the click in one turn",
       {{{10, ""}}, {{0, "a"}, {60, ""}, {0, "b"}}}, "a", "b"},
      {"a click and characters with no field chosen before", {{{60, ""}, {0, "q"}}}, "", "q"},
      {"a double click on the second field, then typed", {{{10, ""}, {60, ""}, {0, "z"}}}, "", "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pemma_test::ScreenFrames frames;
    std::string first, second;
    auto fields = [&] {
      ImGui::SetCursorScreenPos({10, 0});
      ImGui::InputText("##first", &first);
      ImGui::SetCursorScreenPos({10, 50});
      ImGui::InputText("##second", &second);
      return 0;
    };
    frames.frame(fields);
    FrameInput input;
    for (const Turn& turn : c.turns) {
      for (const Heard& h : turn) {
        if (h.clickY > 0) {
          input.button(true);
          input.button(false);
        }
        for (const char* p = h.typed; *p != 0; ++p) input.typed(unsigned(*p));
      }
      // The pointer stands where the turn's last click was; the window
      // draws until nothing waits.
      for (const Heard& h : turn)
        if (h.clickY > 0) ImGui::GetIO().MousePos = {40, h.clickY};
      do {
        input.feed(ImGui::GetIO());
        frames.frame(fields);
      } while (input.waiting());
    }
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

/// One thing the window heard, as GLFW reports it: a click on the first
/// field (y 10) or the second (y 60), a key tapped with the modifiers held
/// (Shift and Ctrl pressed around it), or characters typed, each with its
/// key going down before it and up after it.
struct Event {
  float clickY = 0;
  int key = 0;
  int mods = 0;
  const char* typed = "";
};

struct KeyCase {
  const char* name;
  std::vector<Event> before;  ///< each in a turn of its own, a frame after the other
  std::vector<Event> turn;    ///< all heard between two frames
  std::string first, second;
};

void hear(FrameInput& input, const Event& e) {
  if (e.clickY > 0) {
    input.button(true);
    input.button(false);
  }
  if (e.key != 0) {
    int held = 0;
    for (const auto& [bit, key] : {std::pair{GLFW_MOD_SHIFT, GLFW_KEY_LEFT_SHIFT}, {GLFW_MOD_CONTROL, GLFW_KEY_LEFT_CONTROL}})
      if ((e.mods & bit) != 0) {
        input.key(key, true, held);
        held |= bit;
      }
    input.key(e.key, true, held);
    input.key(e.key, false, held);
    for (const auto& [bit, key] : {std::pair{GLFW_MOD_SHIFT, GLFW_KEY_LEFT_SHIFT}, {GLFW_MOD_CONTROL, GLFW_KEY_LEFT_CONTROL}})
      if ((e.mods & bit) != 0) {
        input.key(key, false, held);
        held &= ~bit;
      }
  }
  for (const char* p = e.typed; *p != 0; ++p) {
    const int key = *p >= 'a' && *p <= 'z' ? *p - 'a' + GLFW_KEY_A : GLFW_KEY_UNKNOWN;
    input.key(key, true, 0);
    input.typed(unsigned(*p));
    input.key(key, false, 0);
  }
}

TEST(FrameInput, KeysThatActTakeTheirTurnAmongTheCharactersAroundThem) {
  constexpr float FIRST = 10, SECOND = 60;
  const KeyCase cases[] = {
      {"Tab between characters", {{FIRST}}, {{0, 0, 0, "ab"}, {0, GLFW_KEY_TAB}, {0, 0, 0, "xy"}}, "ab", "xy"},
      {"Shift+Tab back to the first field", {{SECOND}}, {{0, 0, 0, "xy"}, {0, GLFW_KEY_TAB, GLFW_MOD_SHIFT}, {0, 0, 0, "ab"}},
       "ab", "xy"},
      {"Backspace between characters", {{FIRST}}, {{0, 0, 0, "abc"}, {0, GLFW_KEY_BACKSPACE}, {0, 0, 0, "d"}}, "abd", ""},
      {"Ctrl+A, then the replacing text", {{FIRST}, {0, 0, 0, "old"}},
       {{0, GLFW_KEY_A, GLFW_MOD_CONTROL}, {0, 0, 0, "new"}}, "new", ""},
      {"a click, a character, Backspace and another", {{FIRST}, {0, 0, 0, "keep"}},
       {{SECOND, 0, 0, "x"}, {0, GLFW_KEY_BACKSPACE}, {0, 0, 0, "y"}}, "keep", "y"},
      {"a Tab typed behind a click", {{SECOND}}, {{FIRST, GLFW_KEY_TAB}, {0, 0, 0, "z"}}, "", "z"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    pemma_test::ScreenFrames frames;
    FrameInput::mapKeys(ImGui::GetIO());
    std::string first, second;
    auto fields = [&] {
      ImGui::SetCursorScreenPos({10, 0});
      ImGui::InputText("##first", &first);
      ImGui::SetCursorScreenPos({10, 50});
      ImGui::InputText("##second", &second);
      return 0;
    };
    frames.frame(fields);
    FrameInput input;
    const auto turn = [&](const std::vector<Event>& events) {
      for (const Event& e : events) hear(input, e);
      for (const Event& e : events)
        if (e.clickY > 0) ImGui::GetIO().MousePos = {40, e.clickY};
      do {
        input.feed(ImGui::GetIO());
        frames.frame(fields);
      } while (input.waiting());
    };
    for (const Event& e : c.before) turn({e});
    turn(c.turn);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

// Letters typed at once, each with its key going down and up, reach the
// field in one frame, as they did before keys went through the same path:
// a window drawing slowly under load would otherwise show them one a frame.
TEST(FrameInput, LettersTypedAtOnceShareAFrame) {
  pemma_test::ScreenFrames frames;
  FrameInput::mapKeys(ImGui::GetIO());
  std::string text;
  bool focus = true;
  auto field = [&] {
    if (focus) ImGui::SetKeyboardFocusHere();
    focus = false;
    ImGui::InputText("##field", &text);
    return 0;
  };
  frames.frame(field);
  frames.frame(field);
  FrameInput input;
  hear(input, {0, 0, 0, "quick"});
  input.feed(ImGui::GetIO());
  frames.frame(field);
  EXPECT_EQ(text, "quick");
  EXPECT_FALSE(input.waiting());
}

// A right click heard in one turn, press and release together, opens an
// item's menu (it opens on the release, which must come in a later frame
// than the press); a left click in the same turn after it does not get
// mixed into it, and picks the menu's entry.
TEST(FrameInput, ARightClickOpensAnItemsMenuAndALeftClickPicksFromIt) {
  pemma_test::ScreenFrames frames;
  bool picked = false, opened = false;
  auto row = [&] {
    ImGui::SetCursorScreenPos({10, 10});
    ImGui::InvisibleButton("##row", {200, 20});
    if (ImGui::BeginPopupContextItem("##menu")) {
      opened = true;
      if (ImGui::MenuItem("Ignore")) picked = true;
      ImGui::EndPopup();
    }
    return 0;
  };
  frames.frame(row);
  ImGuiIO& io = ImGui::GetIO();
  FrameInput input;
  const auto turn = [&] {
    do {
      input.feed(io);
      frames.frame(row);
    } while (input.waiting());
    frames.frame(row);
  };
  io.MousePos = {40, 20};
  input.button(true, 1);
  input.button(false, 1);
  turn();
  EXPECT_TRUE(opened) << "the menu opens on the release";
  EXPECT_FALSE(picked);
  // The menu opens at the pointer: its entry just under and right of it.
  io.MousePos = {60, 32};
  input.button(true);
  input.button(false);
  turn();
  EXPECT_TRUE(picked);
}

}  // namespace
