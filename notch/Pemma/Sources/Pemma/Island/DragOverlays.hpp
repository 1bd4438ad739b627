#pragma once
// The mascot drag's marks outside the island: the ghost that follows the
// pointer, the snap target where the island would go, and the outline of the
// window under the pointer. Each is an override-redirect X window of its own
// that lets every click through (an empty input shape); its bounding shape is
// what it draws (a disc, a frame), so it shows right without a compositor.

#include <optional>

#include <OlvaneKit/Island/IslandPlacement.hpp>

struct _XDisplay;

namespace pemma {

/// Marks `window` as one above all others on every desktop, off the task
/// bar and the pager, of the window type `type` (an atom name such as
/// "_NET_WM_WINDOW_TYPE_DOCK").
void setAboveAllHints(_XDisplay* display, unsigned long window, const char* type);

enum class OverlayKind { ghost, snapTarget, windowOutline };

/// One mark: created at its first showing, unmapped when hidden.
class OverlayWindow {
 public:
  OverlayWindow(_XDisplay* display, OverlayKind kind) : display_(display), kind_(kind) {}
  ~OverlayWindow();
  OverlayWindow(const OverlayWindow&) = delete;
  OverlayWindow& operator=(const OverlayWindow&) = delete;

  /// Shows the mark over `frame` (screen coordinates), or hides it (none).
  /// Only a new size reshapes it; a new place just moves it.
  void show(const std::optional<Rect>& frame);
  /// The X window; 0 before the first showing.
  unsigned long xid() const { return window_; }
  bool shown() const { return shown_; }

 private:
  void create(const Rect& frame);
  void reshape(int w, int h);

  _XDisplay* display_;
  OverlayKind kind_;
  unsigned long window_ = 0;
  bool shown_ = false;
  int width_ = 0, height_ = 0;
};

/// The three marks, stacked ghost over snap target over outline.
struct DragOverlays {
  explicit DragOverlays(_XDisplay* display)
      : outline(display, OverlayKind::windowOutline), snap(display, OverlayKind::snapTarget),
        ghost(display, OverlayKind::ghost), display_(display) {}
  OverlayWindow outline;
  OverlayWindow snap;
  OverlayWindow ghost;
  /// Puts the ghost back over a mark shown after it.
  void raiseGhost();

 private:
  _XDisplay* display_;
};

}  // namespace pemma
