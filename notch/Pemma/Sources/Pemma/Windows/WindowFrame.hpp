#pragma once
// One frame of a window of its own beside the island (the settings
// window, the dictation pill): its GL and ImGui contexts made current, the
// display size, the frame time and the pointer given to ImGui; the
// contexts that were current come back when the frame ends.

struct GLFWwindow;
struct ImGuiContext;

namespace pemma {

class WindowFrame {
 public:
  WindowFrame(GLFWwindow* window, ImGuiContext* context, float deltaTime);
  ~WindowFrame();
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  /// The pointer in the window's coordinates.
  double pointerX = 0, pointerY = 0;

 private:
  GLFWwindow* previousWindow_;
  ImGuiContext* previousContext_;
};

}  // namespace pemma
