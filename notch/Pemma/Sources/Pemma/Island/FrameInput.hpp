#pragma once
// A window's mouse-button changes, keys and typed characters, in the order
// they came, handed to ImGui a frame's share at a time.
//
// A press has a frame to itself. The press that chooses a text field makes
// it take characters from that frame on, but ImGui hands that frame's
// characters to the field chosen before (it is drawn first and still has
// the keyboard when it reads them): a quick typist's first character after
// a click went to the old field, or nowhere. So what was typed before a
// press goes in an earlier frame and what was typed after it in a later
// one. A press and its release are never shown to one frame, so no tap is
// lost.
//
// Keys that act rather than type (Tab, Backspace, Enter, the arrows, a
// letter with Ctrl) are presses too, and the frame after one hands nothing
// but releases: a Tab moves the keyboard to the next field only in the
// frame after its own, and ImGui reads a frame's characters before its
// keys, so a Backspace or a Tab sharing a frame with characters typed
// behind it would act on them out of order. Keys that only type (a letter,
// a digit, with Shift or nothing held) go with their characters, many to a
// frame.

#include <deque>

struct ImGuiIO;

namespace pemma {

class FrameInput {
 public:
  /// A mouse button went down (or up): ImGui's number for it (0 the left
  /// one, 1 the right one).
  void button(bool down, int which = 0);
  /// A character was typed.
  void typed(unsigned codepoint);
  /// A key went down or up: GLFW's key number and the modifier bits GLFW
  /// gives with it (those held before this key's own change).
  void key(int key, bool down, int mods);
  /// Hands this frame its share: `MouseDown`, `KeysDown`, the modifiers
  /// and the characters.
  void feed(ImGuiIO& io);
  /// Something waits for a later frame.
  bool waiting() const { return !steps_.empty(); }

  /// Points ImGui's named keys (Tab, Backspace, Enter, the arrows, Ctrl+A…)
  /// at GLFW's key numbers, which `key` takes.
  static void mapKeys(ImGuiIO& io);
  /// Shift, Ctrl, Alt or Super.
  static bool isModifier(int key);

 private:
  enum class Kind { button, character, key };
  struct Step {
    Kind kind = Kind::character;
    bool down = false;
    unsigned codepoint = 0;
    int key = 0;     ///< a key's GLFW number, a button's ImGui number
    int mods = 0;  ///< held once this step is done
  };
  std::deque<Step> steps_;
  bool settling_ = false;  ///< the last frame took a key that acts
};

}  // namespace pemma
