#pragma once
// The capture's annotation window: a titled window ("Annotate") showing the
// capture at its annotation size (from the size it had on the screen, in
// points), on which the pointer draws red strokes, with a Copy button that
// puts the picture, strokes burnt in, on the CLIPBOARD. One at a time:
// opening another closes the open one. Laid out in points, as the island
// is: its size and fonts follow the desktop's scale. Main thread only;
// `drawIfNeeded` runs each turn of the main loop.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Capture/Annotation.hpp>
#include <platform/window/png_io.hpp>

#include "../Windows/WindowFrame.hpp"

struct GLFWwindow;
struct ImFontAtlas;
struct ImGuiContext;

namespace pemma {

class DictationClipboard;

class AnnotationWindow {
 public:
  AnnotationWindow(GLFWwindow* share, ImFontAtlas* atlas, DictationClipboard& clipboard);
  ~AnnotationWindow();
  AnnotationWindow(const AnnotationWindow&) = delete;
  AnnotationWindow& operator=(const AnnotationWindow&) = delete;

  /// Opens a window on the PNG at `path` (closing an open one) and brings it
  /// to the front; false when the file is no picture or no window opens.
  bool open(const std::string& path);
  void close();
  bool isOpen() const { return window_ != nullptr; }
  /// Draws a frame while open (and closes the window its user closed);
  /// true while open.
  bool drawIfNeeded();

  /// The strokes so far, in the picture's pixels.
  const std::vector<Stroke>& strokes() const { return strokes_; }
  /// The picture with the strokes burnt in, as PNG.
  std::string annotatedPng() const;
  /// Called after Copy put the picture on the CLIPBOARD.
  std::function<void()> copied;
  /// The window (tests find it on the screen).
  GLFWwindow* window() const { return window_; }

  /// The Copy button's height below the picture, in points.
  static constexpr float BAR_HEIGHT = 44;

 private:
  GLFWwindow* share_;
  ImFontAtlas* atlas_;
  DictationClipboard& clipboard_;
  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  void* texture_ = nullptr;
  platform::window::png_io::Image image_;
  AnnotationSize size_;  ///< in points
  float sizedScale_ = 1;  ///< the desktop's scale the window's size was last set for
  std::vector<Stroke> strokes_;
  bool drawing_ = false;
  ShownTexts shownTexts_{"annotation"};
};

}  // namespace pemma
