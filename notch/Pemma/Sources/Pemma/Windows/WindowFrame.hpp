#pragma once
// One frame of a window of its own beside the island (the settings
// window, the dictation pill): its GL and ImGui contexts made current, the
// display size, the frame time and the pointer given to ImGui in points at
// the desktop's scale, as the island's are; the contexts that were current
// come back when the frame ends.

#include <string>
#include <string_view>

struct GLFWwindow;
struct ImGuiContext;

namespace pemma {

/// Keeps `window`'s size in points when the desktop's scale changed since it
/// was sized at `sizedScale` (pixels per point, updated): a window laid out
/// at 2 on a 192-dpi desktop is half as many pixels on a 96-dpi one. True
/// when it changed the size (what the window placed or shaped in pixels is
/// due again).
bool followScale(GLFWwindow* window, float& sizedScale);

class WindowFrame {
 public:
  WindowFrame(GLFWwindow* window, ImGuiContext* context, float deltaTime);
  ~WindowFrame();
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  /// The pointer in the window's coordinates, in points.
  double pointerX = 0, pointerY = 0;

 private:
  GLFWwindow* previousWindow_;
  ImGuiContext* previousContext_;
};

/// What a window of its own shows, for a test that reads it: while
/// PEMMA_TEST_WINDOW_TEXTS names a folder, each drawn frame's texts as
/// shown (runs of glyphs read back from its draw data, in the window's
/// points; what a view scrolled away or cut at its edge left out) go to
/// "<folder>/<name>.json". Without it nothing is written.
class ShownTexts {
 public:
  explicit ShownTexts(std::string_view name);
  /// The texts of the frame the current context rendered last; call after
  /// the swap, so that a test that reads them finds them on the screen.
  void save();

 private:
  std::string path_;
  std::string written_;  ///< the bytes last written there
};

}  // namespace pemma
