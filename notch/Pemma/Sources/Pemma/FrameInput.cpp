#include "FrameInput.hpp"

#include <imgui.h>

namespace pemma {

void FrameInput::button(bool down) { steps_.push_back({.isButton = true, .down = down}); }

void FrameInput::typed(unsigned codepoint) { steps_.push_back({.codepoint = codepoint}); }

void FrameInput::feed(ImGuiIO& io) {
  bool handed = false;
  while (!steps_.empty()) {
    const Step step = steps_.front();
    if (step.isButton) {
      // A press goes alone; a release may follow characters, not its press.
      if (handed && step.down) return;
      io.MouseDown[0] = step.down;
      steps_.pop_front();
      if (step.down) return;
      handed = true;
      // What follows a release may share its frame, except the next press.
      continue;
    }
    io.AddInputCharacter(step.codepoint);
    handed = true;
    steps_.pop_front();
  }
}

}  // namespace pemma
