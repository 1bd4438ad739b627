#pragma once
// The caption capsule's own window: a second transparent GLFW window over
// the island's GL objects and fonts, made override-redirect before its first
// map so no window manager frames it or gives it the focus. Its bounding
// shape is the capsule; its input shape is the capsule while the caption
// takes the mouse, else empty (every click passes through). Presses anywhere
// else on the screen (XInput2 raw presses on a connection of its own)
// collapse an expanded capsule. Laid out in points, as the island is: its
// size, place, shapes and fonts follow the desktop's scale. Main thread only.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <OlvaneKit/Voice/VoiceCaptionManager.hpp>
#include <Pemma/Island/IslandFrame.hpp>
#include <platform/window/motion.hpp>

#include "../Windows/WindowFrame.hpp"

struct GLFWwindow;
struct ImFontAtlas;
struct ImGuiContext;
struct _XDisplay;

namespace pemma {

/// What one frame of the capsule lays out (text heights from ImGui at the
/// text width of 358).
struct VoiceCaptionLayout {
  std::string heard, answer;
  double fullHeight = 0, twoLineHeight = 0, lineHeight = 0;
  double bodyHeight = 0;
  double capsuleHeight = 0;  ///< 0: nothing to show
  bool hasMore = false, scrolls = false;
};

class VoiceCaptionWindow : public VoiceCaptionPanel {
 public:
  /// `share`: the island's window, `atlas`: its fonts; `french`: the caption's language.
  VoiceCaptionWindow(VoiceCaptionManager& manager, GLFWwindow* share, ImFontAtlas* atlas,
                     std::function<bool()> french = {});
  ~VoiceCaptionWindow() override;
  VoiceCaptionWindow(const VoiceCaptionWindow&) = delete;
  VoiceCaptionWindow& operator=(const VoiceCaptionWindow&) = delete;

  void orderFront() override;
  void orderOut() override;
  bool isShown() const override;
  void setFrame(const Rect& frame) override;
  Rect frame() const override { return frame_; }
  void fadeTo(double alpha, double seconds) override;
  void setAcceptsMouse(bool accepts) override;
  std::optional<std::pair<double, double>> pointer() const override;

  /// One frame while shown: presses elsewhere, the pointer, the layout, a
  /// drawn frame, the shapes. True while it animates (a fade).
  bool drawIfNeeded();

  GLFWwindow* window() const { return window_; }
  ImGuiContext* context() const { return context_; }
  const VoiceCaptionLayout& layout() const { return layout_; }
  bool acceptsMouse() const { return accepts_; }
  double alpha() const;
  /// Keeps each drawn frame's pixels (RGBA, top row first) for a test's look.
  bool keepPixels = false;
  const std::vector<unsigned char>& pixels() const { return pixels_; }

 private:
  bool open();
  /// Drops over the caption's window go to the island's receiver.
  void forwardDropsToIsland(_XDisplay* display, unsigned long caption);
  /// Moves the window to `frame_`'s place in pixels.
  void place();
  /// The capsule's shapes, from its top and height in points.
  void applyShapes(float capsuleTop, float capsuleHeight);
  void readPresses();
  VoiceCaptionLayout measure() const;

  VoiceCaptionManager& manager_;
  GLFWwindow* share_;
  ImFontAtlas* atlas_;
  std::function<bool()> french_;
  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  _XDisplay* raw_ = nullptr;  ///< the connection that hears presses elsewhere
  int xiOpcode_ = -1;
  bool rawSelected_ = false;
  Rect frame_{0, 0, VoiceCaption::PANEL_WIDTH, VoiceCaption::PANEL_HEIGHT};
  float sizedScale_ = 1;  ///< the desktop's scale the window's size was last set for
  double fadeFrom_ = 0, fadeTarget_ = 0, fadeStart_ = 0, fadeSeconds_ = 0;
  bool accepts_ = false;
  bool pressed_ = false;
  double scroll_ = 0, wheel_ = 0;
  /// The capsule's drawn top (in the frame's height) and answer box, which
  /// move to what the manager and the layout ask for.
  IslandContainer offset_;
  int seenMoves_ = -1;
  platform::window::motion::Tracked body_;
  float bodyTarget_ = 0;
  bool bodyExpanded_ = false, bodyStarted_ = false;
  std::pair<int, int> shaped_{-1, -1};  ///< the capsule's top and height the shapes were set for, in pixels
  bool inputShaped_ = false;
  VoiceCaptionLayout layout_;
  std::vector<unsigned char> pixels_;
  ShownTexts shownTexts_{"caption"};
};

}  // namespace pemma
