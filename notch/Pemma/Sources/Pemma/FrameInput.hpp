#pragma once
// A window's left-button changes and typed characters, in the order they
// came, handed to ImGui a frame's share at a time.
//
// A press has a frame to itself. The press that chooses a text field makes
// it take characters from that frame on, but ImGui hands that frame's
// characters to the field chosen before (it is drawn first and still has
// the keyboard when it reads them): a quick typist's first character after
// a click went to the old field, or nowhere. So what was typed before a
// press goes in an earlier frame and what was typed after it in a later
// one. A press and its release are never shown to one frame, so no tap is
// lost.

#include <deque>

struct ImGuiIO;

namespace pemma {

class FrameInput {
 public:
  /// The left button went down (or up).
  void button(bool down);
  /// A character was typed.
  void typed(unsigned codepoint);
  /// Hands this frame its share: `MouseDown[0]` and the characters.
  void feed(ImGuiIO& io);
  /// Something waits for a later frame.
  bool waiting() const { return !steps_.empty(); }

 private:
  struct Step {
    bool isButton = false;
    bool down = false;
    unsigned codepoint = 0;
  };
  std::deque<Step> steps_;
};

}  // namespace pemma
