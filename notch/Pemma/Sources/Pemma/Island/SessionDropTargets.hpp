#pragma once
// Tarnwick's sessions as drop targets on the upload screen while Pemma runs
// beside it: a column of session pills at the island's trailing side, below
// the header. Files dropped on one are handed to that session: their paths,
// escaped as a shell reads them, typed into its terminal by Tarnwick (its
// send request, with Tarnwick's own checks), and the island closes.

#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Island/IslandPlacement.hpp>
#include <Pemma/Tarnwick/TarnwickBridge.hpp>

struct ImDrawList;

namespace pemma {

/// One session's pill, in island coordinates (top-left origin).
struct SessionDropTarget {
  std::string id;
  std::string name;
  Rect frame;
  bool operator==(const SessionDropTarget&) const = default;
};

/// The pills' size and the gap between them.
inline constexpr double DROP_PILL_WIDTH = 150;
inline constexpr double DROP_PILL_HEIGHT = 22;
inline constexpr double DROP_PILL_GAP = 6;

/// The pills of the sessions of `projects`, in order, on an island
/// `width` × `height`: a column 22 points in from the trailing edge, from 42
/// points down to 10 above the bottom; the sessions that do not fit have none.
std::vector<SessionDropTarget> sessionDropTargets(const std::vector<link::FeedProject>& projects, double width,
                                                  double height);

/// The session whose pill, grown by 4 points on each side, holds (x, y).
std::optional<std::string> sessionDropHit(const std::vector<SessionDropTarget>& targets, double x, double y);

/// The request that hands `paths` to the session `id`.
link::Send sessionDropRequest(const std::string& id, const std::vector<std::string>& paths);

/// Draws the pills with the island's top-left at (`left`, `top`); the pill
/// under the drag (`hovered`) lit.
void drawSessionDropTargets(ImDrawList* dl, float left, float top, const std::vector<SessionDropTarget>& targets,
                            const std::optional<std::string>& hovered);

}  // namespace pemma
