#pragma once
// The island's panel on X11: a 720 x 560 undecorated, transparent GLFW
// window hung from the top centre of the primary monitor (or a corner of the
// chosen one), typed as a dock that stays above, on every desktop and off the
// task bar. Its X Shape bounding region is what the island draws, so nothing
// else shows without a compositor; its input region is the island while the
// pointer is over it and empty otherwise, so clicks elsewhere pass through.

#include <array>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../Settings/ConnectedMonitors.hpp"
#include "DragOverlays.hpp"
#include "FrameInput.hpp"
#include "IslandController.hpp"

struct ImDrawData;
struct ImGuiIO;

struct GLFWwindow;

namespace pemma {

class IslandWindow final : public IslandSurface {
 public:
  /// Opens the panel (hidden until `show`). Fails with a text naming what
  /// is missing (no display, no GL window).
  static std::expected<std::unique_ptr<IslandWindow>, std::string> open(AppState& state);
  ~IslandWindow() override;

  /// Connects the controller that draws and receives input.
  void attach(IslandController* controller, Bus* bus);
  /// Maps the panel at its place.
  void show();
  /// Moves the panel to the screen and place the settings choose.
  void relocate();
  /// The monitors changed: relocates to the display choice's monitor now,
  /// unless the mascot is being dragged.
  void monitorsChanged();
  /// Relocates when the choice follows the pointer onto another monitor.
  void followMouseIfNeeded(std::pair<double, double> pointer) override;
  /// Draws one frame when something changed; true while it wants more frames soon.
  bool drawIfNeeded();
  /// Input is queued for frames still to come: those frames are due at once.
  bool inputWaiting() const { return controller_ != nullptr && dirty_ && input_.waiting(); }
  /// The island grows or shrinks: its frames come at the display's pace.
  bool resizing() const { return controller_ != nullptr && controller_->islandResizing(); }
  /// The panel's pixels as last drawn, top row first, RGBA (those outside
  /// the shaped region are left from earlier frames: they never show).
  std::vector<unsigned char> readPixels(int& width, int& height);

  /// Files dropped on the panel (their paths, in the order given).
  std::function<void(std::vector<std::string>)> onDrop;

  GLFWwindow* glfw() const { return window_; }
  unsigned long xid() const;
  const std::vector<Monitor>& monitors() const { return monitors_; }

  // IslandSurface
  std::optional<std::pair<double, double>> pointer() override;
  Rect panelFrame() const override { return frame_; }
  void setTakesPointer(bool takes) override;
  void needsDisplay() override { dirty_ = true; }
  void resignKey() override;
  std::optional<std::pair<Rect, Rect>> islandScreen() const override;
  std::optional<PromptContext> windowContextAt(std::pair<double, double> at) override;
  void showDragMarks(const DragMarks& marks) override;
  std::optional<Rect> windowBoundsAt(std::pair<double, double> at) override;

  /// Takes the keyboard (a click inside the island, a hot key), remembering
  /// the window that had it.
  void takeKey() override;

 private:
  IslandWindow() = default;
  void readMonitors();
  void applyBoundingShape(const Rect& island, double radius, bool topRounded);
  static void onMouseButton(GLFWwindow* w, int button, int action, int mods);
  static void onCursor(GLFWwindow* w, double x, double y);
  static void onScroll(GLFWwindow* w, double dx, double dy);
  static void onKey(GLFWwindow* w, int key, int scancode, int action, int mods);
  static void onChar(GLFWwindow* w, unsigned int codepoint);
  static void onFilesDropped(GLFWwindow* w, int count, const char** paths);

  AppState* state_ = nullptr;
  IslandController* controller_ = nullptr;
  Bus* bus_ = nullptr;
  GLFWwindow* window_ = nullptr;
  Rect frame_{0, 0, PANEL_WIDTH, PANEL_HEIGHT};
  double placedScale_ = 1;  ///< the pixels per point the window's size and place were set for
  std::vector<Monitor> monitors_;
  std::size_t monitorIndex_ = 0;
  bool dirty_ = true;
  /// Where each drawn frame's record goes, its texts, cards and ImGui
  /// windows ("PEMMA_TEST_DRAWN_TEXTS"; empty: nowhere).
  std::string textsPath_;
  std::string textsWritten_;
  void writeDrawnTexts();
  Rect shaped_{-1, -1, -1, -1};
  double shapedRadius_ = -1;
  std::vector<Rect> shapedBubbles_;
  /// The shaped region's bounding box in pixels, left, top, right and
  /// bottom: the only part of the panel that shows, and so the only part a
  /// frame clears and draws into.
  std::array<int, 4> shapedBox_{0, 0, 0, 0};
  void clipToShape(ImDrawData* data) const;
  unsigned long previousFocus_ = 0;
  bool hasKey_ = false;
  bool takesPointer_ = false;
  FrameInput input_;                 ///< button changes, keys and characters not yet shown to a frame
  double scroll_ = 0;                ///< the wheel's turn since the last frame
  bool rightToMascot_ = false;       ///< the right button went down on the mascot
  Rect inputRect_{-1, -1, -1, -1};
  std::unique_ptr<DragOverlays> overlays_;  ///< made at the first drag
};

}  // namespace pemma
