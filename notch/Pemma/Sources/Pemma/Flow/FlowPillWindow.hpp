#pragma once
// The dictation pill's own window: a second transparent GLFW window that
// never takes the focus (a notification above everything, on every desktop,
// off the task bar, WM_HINTS input False), shaped to what it draws, taking
// the pointer only inside the pill's hot rectangles. It is placed at the
// chosen edge of its monitor's work area, and placed again there while shown
// when the monitors or their work areas change; it draws the pill with an
// ImGui context of its own over the island's font atlas. Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include <OlvaneKit/Flow/FlowPillLayout.hpp>

#include "FlowPillView.hpp"
#include "../Windows/WindowFrame.hpp"

struct GLFWwindow;
struct ImFontAtlas;
struct ImGuiContext;

namespace pemma {

class DisplayWatch;
class FlowAudioBands;

class FlowPillWindow : public FlowPillPanel {
 public:
  /// `share`: the island's window (GL objects), `atlas`: its fonts.
  FlowPillWindow(FlowPillController& pill, GLFWwindow* share, ImFontAtlas* atlas, const FlowAudioBands* bands);
  ~FlowPillWindow() override;
  FlowPillWindow(const FlowPillWindow&) = delete;
  FlowPillWindow& operator=(const FlowPillWindow&) = delete;

  void show(bool onPointerMonitor) override;
  void hide() override;
  bool visible() const override;
  /// On the monitor that holds the window now (else the first).
  void place() override;

  /// One frame when shown: the controller's timers, the pointer, a drawn
  /// frame, the shapes. Returns true while it animates (bars, hover, cards).
  bool drawIfNeeded(Instant now);

  GLFWwindow* window() const { return window_; }
  /// The top-left corner on the screen (X root coordinates).
  std::pair<int, int> position() const;
  const std::vector<FlowRect>& hotRects() const { return hot_; }
  FlowPillViewState& viewState() { return view_; }
  ImGuiContext* context() const { return context_; }
  /// Keeps each drawn frame's pixels (RGBA, top row first) for a test's look.
  bool keepPixels = false;
  const std::vector<unsigned char>& pixels() const { return pixels_; }

 private:
  bool open();
  void applyShapes();
  /// At the edge of the monitor under the pointer, or of the one holding the window.
  void placeOn(bool pointerMonitor);

  FlowPillController& pill_;
  GLFWwindow* share_;
  ImFontAtlas* atlas_;
  const FlowAudioBands* bands_;
  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  FlowPillViewState view_;
  std::vector<FlowRect> hot_;
  std::vector<FlowRect> shaped_;
  std::vector<unsigned char> pixels_;
  ShownTexts shownTexts_{"pill"};
  bool pressed_ = false;   ///< the left button went down since the last frame
  FlowPillEdge placedEdge_ = FlowPillEdge::bottom;
  float placedScale_ = 1;  ///< the desktop's scale the window was sized for
  float shapedScale_ = 1;  ///< the scale `shaped_` was given to the X server at
  std::unique_ptr<DisplayWatch> displays_;  ///< while open: monitors and work areas
};

}  // namespace pemma
