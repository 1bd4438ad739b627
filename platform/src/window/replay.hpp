#pragma once
// A piece of a window drawn in one frame and put back, vertex for vertex, in
// the frames after it. Meant for a part of the window that takes no input in
// those frames and seldom changes (what a modal dialog covers; a dialog in a
// frame that brings no input), so a frame can cost the copy of its vertices
// instead of the laying out of its widgets. The piece is still drawn anew
// often enough that nothing stands still: every frame while its drawing
// changes, otherwise once the kept drawing is a few frames or a tenth of a
// second old, and a window left idle draws it once more within a second.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <platform/window/stamp.hpp>

struct ImGuiContext;
struct ImGuiWindow;

namespace platform::window::replay {

/// What a piece of a window drew, the draw lists of the child windows it
/// opened included, in the order ImGui puts them on the screen.
struct Drawn {
  /// Indices drawn with one clip rectangle and texture; they count from the
  /// run's first vertex.
  struct Run {
    ImVec4 clip{};
    ImTextureID texture = nullptr;
    int vertices = 0;
    int indices = 0;
  };
  std::vector<Run> runs;
  std::vector<ImDrawVert> vertices;  ///< every run's, one after the other
  std::vector<ImDrawIdx> indices;    ///< every run's, one after the other

  /// The same drawing: the same runs, bit for bit the same vertices and indices.
  bool operator==(const Drawn& other) const;
};

/// Where the current window's draw list and its list of child windows stand.
struct Mark {
  int commands = 0, indices = 0, vertices = 0, children = 0;
  ImDrawCmd last{}, before_last{};  ///< the list's last two commands: drawing may still add to them
  unsigned next_vertex = 0;
  ImDrawCmdHeader header{};
};
Mark mark();

/// Takes what the current window drew since `since` out of it, with the
/// child windows it began since then (their lists are emptied), and returns
/// it; put back, it shows as it did. When some of it cannot be put back (a
/// draw callback) all is left as it was and nothing is returned.
std::optional<Drawn> take_since(const Mark& since);

/// Adds `drawn` to the current window's draw list.
void put(const Drawn& drawn);

/// True when a modal pop-up that was on screen in the last frame lies over
/// the current window: one not begun from inside the window, nor the window
/// itself or one inside it.
bool under_modal();

/// True when this frame brings ImGui no input: the pointer did not move (nor
/// come into the window or leave it), no button or key is down or was let
/// go, no wheel turned, no text typed. Asked in a frame that did not follow
/// one that asked, it is false: the pointer's last place is not known.
bool quiet();

/// How long a kept drawing may stand in for the piece.
struct Limits {
  int frames = 5;        ///< frames in a row put back
  double seconds = 0.1;  ///< of ImGui's clock since it was drawn
  double idle = 1.0;     ///< after the last drawing, a frame to draw it anew is asked for
};

/// One piece of a window: each frame `show` draws it, or puts back what it
/// drew last. What it drew, its child windows' lists included, is put into
/// the window's own list, so the piece is best the last thing its window
/// draws: what the window draws after it comes over it, where ImGui would
/// have put the piece's child windows over that.
class Replay {
 public:
  Replay() = default;
  explicit Replay(Limits limits) : limits_(limits) {}

  /// What `show` did in this frame.
  struct Shown {
    bool drawn = true;      ///< `body` ran
    double fresh_for = 0;   ///< when put back: seconds until a frame should draw the piece anew
  };

  /// Runs `body` at the cursor of the current window, or puts back what it
  /// drew last when `may_put_back` holds and the kept drawing is still good:
  /// the last two drawings came out the same, it was made in the same place
  /// of the same window for the same `layout` (whatever else the caller's
  /// drawing depends on that must show at once: a zoom, a theme), with the
  /// same fonts at the same size, and it is within the limits. A caller
  /// that puts back asks for a frame `fresh_for` seconds later, so a window
  /// that goes idle shows the piece drawn anew.
  ///
  /// Nor is it put back in a frame that follows one that did not show it,
  /// or in which `may_put_back` did not hold (that frame may have asked for
  /// something the next drawing takes up: a focus, a pop-up), while an item
  /// in the piece's windows is held or edited, a keyboard move or focus
  /// request waits or one of its child windows is to scroll, or when its
  /// drawing began windows other than its child windows (a tooltip, a
  /// pop-up).
  ///
  /// A frame that puts it back leaves the window's cursor and content size
  /// as the drawing left them (a window that fits its content keeps its
  /// size), and its child windows count as shown to ImGui's next frame, so
  /// the pointer finds them there.
  Shown show(bool may_put_back, std::uint64_t layout, const std::function<void()>& body);

  /// Drops the kept drawing: the next frame draws.
  void forget();

 private:
  struct Place {
    std::uint64_t layout = 0;
    ImVec2 cursor{}, window_pos{}, window_size{};
    float font_size = 0;
    bool operator==(const Place& other) const;
  };

  /// The window's layout as the drawing left it.
  struct After {
    ImVec2 cursor{}, prev_line{}, max{}, ideal{}, line_size{}, prev_line_size{};
    float line_base = 0, prev_line_base = 0;
  };

  bool busy(const ImGuiWindow& window) const;

  Limits limits_;
  std::optional<Drawn> kept_;
  After after_;
  std::vector<ImGuiWindow*> windows_;  ///< the child windows the kept drawing began
  const ImGuiContext* context_ = nullptr;
  int last_frame_ = -1;  ///< ImGui's frame count at the last `show`
  Place place_;
  bool steady_ = false;   ///< the last two drawings were the same
  double drawn_at_ = 0;   ///< ImGui's clock at the last drawing
  int put_frames_ = 0;    ///< frames put back since then
  stamp::Making making_;
};

}  // namespace platform::window::replay
