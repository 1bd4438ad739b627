// Batches of keyboard input as ImGui takes them: text typed after a key that
// types nothing (Enter, Backspace, a shortcut) keeps its place, in a text
// field and in the characters a frame hands on to the terminal.

#include <platform/window/raw_input.hpp>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <utility>
#include <vector>

#include "imgui_headless.hpp"

namespace platform::window::raw_input {
namespace {

Event key(int code, bool pressed) { return {.kind = Event::Kind::Key, .key = code, .pressed = pressed}; }

// A key that types `c`: its press, the character, its release.
std::vector<Event> typed(int code, char c) {
  return {key(code, true), {.kind = Event::Kind::Char, .codepoint = static_cast<unsigned>(c)}, key(code, false)};
}

std::vector<Event> pressed(int code) { return {key(code, true), key(code, false)}; }

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RawInput, TextTypedAfterAKeyThatTypesNothingKeepsItsPlace) {
  struct Case {
    const char* name;
    std::vector<Event> batch;
    std::string after;       ///< the field's text
    std::string characters;  ///< what the frames hand on
  };
  const std::vector<Case> cases = {
      {"letters", typed(GLFW_KEY_A, 'a') + typed(GLFW_KEY_B, 'b'), "ab", "ab"},
      {"a line", typed(GLFW_KEY_A, 'a') + pressed(GLFW_KEY_ENTER) + typed(GLFW_KEY_B, 'b'), "a\nb", "ab"},
      {"Enter first", pressed(GLFW_KEY_ENTER) + typed(GLFW_KEY_T, 'T') + typed(GLFW_KEY_H, 'h'), "\nTh", "Th"},
      {"Backspace", typed(GLFW_KEY_A, 'a') + pressed(GLFW_KEY_BACKSPACE) + typed(GLFW_KEY_B, 'b'), "b", "ab"},
      {"two lines", pressed(GLFW_KEY_ENTER) + typed(GLFW_KEY_A, 'a') + pressed(GLFW_KEY_ENTER) + typed(GLFW_KEY_B, 'b'),
       "\na\nb", "ab"},
      {"Enter twice", pressed(GLFW_KEY_ENTER) + pressed(GLFW_KEY_ENTER) + typed(GLFW_KEY_C, 'c'), "\n\nc", "c"},
      {"a capital", std::vector<Event>{key(GLFW_KEY_LEFT_SHIFT, true)} + typed(GLFW_KEY_T, 'T') +
                        std::vector<Event>{key(GLFW_KEY_LEFT_SHIFT, false)},
       "T", "T"},
  };
  for (const Case& c : cases) {
    tw_test::HeadlessImGui ui;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    char buffer[64] = {};
    std::string characters;  // what the frames hand on, as the terminal reads them
    auto frame = [&](bool focus) {
      ui.frame(1.0f / 60, [&] {
        for (ImWchar ch : io.InputQueueCharacters) characters += char(ch);
        if (focus) ImGui::SetKeyboardFocusHere();
        ImGui::InputTextMultiline("##field", buffer, sizeof buffer, ImVec2(200, 100));
      });
    };
    frame(true);
    frame(false);
    apply(io, RawInput{.events = c.batch});
    frame(false);
    for (int i = 0; i < 20 && has_deferred(); ++i) {
      apply(io, RawInput{});
      frame(false);
    }
    apply(io, RawInput{});
    frame(false);
    EXPECT_FALSE(has_deferred()) << c.name;
    EXPECT_EQ(std::string(buffer), c.after) << c.name;
    EXPECT_EQ(characters, c.characters) << c.name;
  }
}

// A key held back to a later frame keeps the modifiers it was pressed with,
// though the batch of that frame ended with them let go.
TEST(RawInput, AKeyHeldBackKeepsItsModifiers) {
  tw_test::HeadlessImGui ui;
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  Event enter = key(GLFW_KEY_ENTER, true);
  enter.mods.shift = true;
  // "o" twice: the second press waits, and with it the Shift+Enter behind it.
  const std::vector<Event> batch = typed(GLFW_KEY_O, 'o') + typed(GLFW_KEY_O, 'o') +
                                   std::vector<Event>{key(GLFW_KEY_LEFT_SHIFT, true), enter, key(GLFW_KEY_ENTER, false),
                                                      key(GLFW_KEY_LEFT_SHIFT, false)};
  std::vector<bool> enter_with_shift;
  auto frame = [&] {
    ui.frame(1.0f / 60, [&] {
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)) enter_with_shift.push_back(io.KeyShift);
    });
  };
  apply(io, RawInput{.events = batch});
  frame();
  for (int i = 0; i < 20 && has_deferred(); ++i) {
    apply(io, RawInput{});
    frame();
  }
  EXPECT_EQ(enter_with_shift, std::vector<bool>{true});
}


// A drag from another program holds the pointer, so its place comes from the
// drag: every batch while it hovers, and the drop's own batch, say where it
// is; once it left, none.
TEST(RawInput, ADragSaysWhereItIsUntilItLeavesOrDrops) {
  (void)take();
  post_drag(true, {}, std::pair{300, 200});
  RawInput hovering = take();
  ASSERT_EQ(hovering.hovered_files.size(), 1u);
  EXPECT_EQ(hovering.drag_screen, (std::pair{300, 200}));
  // A batch with no new message still sees the drag where it was.
  EXPECT_EQ(take().drag_screen, (std::pair{300, 200}));
  post_drag(true, {}, std::pair{310, 240});
  EXPECT_EQ(take().drag_screen, (std::pair{310, 240}));
  // The drop keeps the last place for its own batch only.
  post_drag(false, {File{"/tmp/a.txt"}});
  RawInput dropped = take();
  ASSERT_EQ(dropped.dropped_files.size(), 1u);
  EXPECT_TRUE(dropped.hovered_files.empty());
  EXPECT_EQ(dropped.drag_screen, (std::pair{310, 240}));
  EXPECT_FALSE(take().drag_screen.has_value());
  // A drag that leaves says nothing more.
  post_drag(true, {}, std::pair{5, 5});
  (void)take();
  post_drag(false, {});
  EXPECT_FALSE(take().drag_screen.has_value());
}

}  // namespace
}  // namespace platform::window::raw_input
