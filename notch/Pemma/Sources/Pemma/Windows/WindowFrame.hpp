#pragma once
// One frame of a window of its own beside the island (the settings
// window, the dictation pill): its GL and ImGui contexts made current, the
// display size, the frame time and the pointer given to ImGui in points at
// the desktop's scale, as the island's are; the contexts that were current
// come back when the frame ends.

struct GLFWwindow;
struct ImGuiContext;

namespace pemma {

/// Keeps `window`'s size in points when the desktop's scale changed since it
/// was sized at `sizedScale` (pixels per point, updated): a window laid out
/// at 2 on a 192-dpi desktop is half as many pixels on a 96-dpi one.
void followScale(GLFWwindow* window, float& sizedScale);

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

}  // namespace pemma
