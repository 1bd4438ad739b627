#include "FrameInput.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <utility>

namespace pemma {

namespace {

/// The modifier bit a modifier key holds, or 0.
int modifierBit(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT: return GLFW_MOD_SHIFT;
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL: return GLFW_MOD_CONTROL;
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT: return GLFW_MOD_ALT;
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER: return GLFW_MOD_SUPER;
    default: return 0;
  }
}

/// A key whose press only types its character: printable and neither Ctrl,
/// Alt nor Super held. One GLFW has no number for (a key of another
/// layout) gives ImGui nothing to act on either.
bool onlyTypes(int key, int mods) {
  if (key < 0) return true;
  if ((mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER)) != 0) return false;
  const bool keypad = key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_EQUAL && key != GLFW_KEY_KP_ENTER;
  return (key >= GLFW_KEY_SPACE && key <= GLFW_KEY_WORLD_2) || keypad;
}

}  // namespace

bool FrameInput::isModifier(int key) { return modifierBit(key) != 0; }

void FrameInput::button(bool down, int which) {
  steps_.push_back({.kind = Kind::button, .down = down, .key = which});
}

void FrameInput::typed(unsigned codepoint) { steps_.push_back({.kind = Kind::character, .codepoint = codepoint}); }

void FrameInput::key(int key, bool down, int mods) {
  // GLFW gives the modifiers as they were before this key: a modifier key
  // itself counts from its press.
  if (const int bit = modifierBit(key)) mods = down ? mods | bit : mods & ~bit;
  steps_.push_back({.kind = Kind::key, .down = down, .key = key, .mods = mods});
}

void FrameInput::feed(ImGuiIO& io) {
  constexpr int KEY_COUNT = int(sizeof(io.KeysDown) / sizeof(io.KeysDown[0]));
  // After a key that acts, a frame of releases only: its effect (the
  // keyboard moved on by a Tab) stands before anything typed behind it.
  const bool settling = std::exchange(settling_, false);
  bool handed = false;
  while (!steps_.empty()) {
    const Step step = steps_.front();
    const bool release = step.kind != Kind::character && !step.down;
    if (settling && !release) return;
    if (step.kind == Kind::button) {
      // A press goes alone; a release may follow characters, not its press.
      if (handed && step.down) return;
      constexpr int BUTTONS = int(sizeof(io.MouseDown) / sizeof(io.MouseDown[0]));
      if (step.key >= 0 && step.key < BUTTONS) io.MouseDown[step.key] = step.down;
      steps_.pop_front();
      if (step.down) return;
      handed = true;
      continue;
    }
    if (step.kind == Kind::character) {
      io.AddInputCharacter(step.codepoint);
      handed = true;
      steps_.pop_front();
      continue;
    }
    // A key that acts goes alone, as a press does, so its release comes in
    // a later frame. One that only types goes with its characters, press
    // and release in one frame: nothing reads it down, and a quick
    // typist's characters need no frame each.
    const bool types = onlyTypes(step.key, step.mods);
    if (step.down && !types && handed) return;
    if (step.key >= 0 && step.key < KEY_COUNT) io.KeysDown[step.key] = step.down;
    io.KeyCtrl = (step.mods & GLFW_MOD_CONTROL) != 0;
    io.KeyShift = (step.mods & GLFW_MOD_SHIFT) != 0;
    io.KeyAlt = (step.mods & GLFW_MOD_ALT) != 0;
    io.KeySuper = (step.mods & GLFW_MOD_SUPER) != 0;
    steps_.pop_front();
    handed = true;
    if (!step.down || types) continue;
    // A modifier only changes what the next keys mean; the others act.
    if (!isModifier(step.key)) settling_ = true;
    return;
  }
}

void FrameInput::mapKeys(ImGuiIO& io) {
  const std::pair<ImGuiKey, int> keys[] = {
      {ImGuiKey_Tab, GLFW_KEY_TAB},       {ImGuiKey_LeftArrow, GLFW_KEY_LEFT}, {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
      {ImGuiKey_UpArrow, GLFW_KEY_UP},    {ImGuiKey_DownArrow, GLFW_KEY_DOWN}, {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
      {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN}, {ImGuiKey_Home, GLFW_KEY_HOME}, {ImGuiKey_End, GLFW_KEY_END},
      {ImGuiKey_Insert, GLFW_KEY_INSERT}, {ImGuiKey_Delete, GLFW_KEY_DELETE}, {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
      {ImGuiKey_Space, GLFW_KEY_SPACE},   {ImGuiKey_Enter, GLFW_KEY_ENTER},    {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
      {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER}, {ImGuiKey_A, GLFW_KEY_A}, {ImGuiKey_C, GLFW_KEY_C},
      {ImGuiKey_V, GLFW_KEY_V},           {ImGuiKey_X, GLFW_KEY_X},            {ImGuiKey_Y, GLFW_KEY_Y},
      {ImGuiKey_Z, GLFW_KEY_Z},
  };
  for (const auto& [named, glfw] : keys) io.KeyMap[named] = glfw;
}

}  // namespace pemma
