/*
 * Turns the sessions of the given projects into one column of rectangles in island coordinates.
 * Hit testing and drawing both work from that list, so a pill reacts where it is drawn. No state
 * is kept between calls: the caller carries the list and the hovered id.
 */
#include "SessionDropTargets.hpp"

#include <imgui.h>

#include <OlvaneKit/Agents/LaunchScript.hpp>

#include "../Screens/IslandControls.hpp"

namespace pemma {

std::vector<SessionDropTarget> sessionDropTargets(const std::vector<link::FeedProject>& projects, double width,
                                                  double height) {
  std::vector<SessionDropTarget> out;
  const double right = width - 22, bottom = height - 10;
  double y = 42;
  for (const auto& project : projects)
    for (const auto& session : project.sessions) {
      // Ends the whole list at the first pill that would cross the limit. At height 200 the limit
      // is 190: tops run 42 to 154, and the next, at 182, would end at 204.
      if (y + DROP_PILL_HEIGHT > bottom) return out;
      out.push_back({session.id, session.name, {right - DROP_PILL_WIDTH, y, DROP_PILL_WIDTH, DROP_PILL_HEIGHT}});
      y += DROP_PILL_HEIGHT + DROP_PILL_GAP;
    }
  return out;
}

std::optional<std::string> sessionDropHit(const std::vector<SessionDropTarget>& targets, double x, double y) {
  for (const SessionDropTarget& t : targets) {
    const Rect& f = t.frame;
    // The grown pills of two neighbours overlap by 2 points in the 6-point gap; there the upper
    // one wins, being first in the list.
    if (x >= f.x - 4 && x <= f.maxX() + 4 && y >= f.y - 4 && y <= f.maxY() + 4) return t.id;
  }
  return std::nullopt;
}

link::Send sessionDropRequest(const std::string& id, const std::vector<std::string>& paths) {
  return link::Send{id, LaunchScript::dropText(paths), std::nullopt};
}

void drawSessionDropTargets(ImDrawList* dl, float left, float top, const std::vector<SessionDropTarget>& targets,
                            const std::optional<std::string>& hovered) {
  for (const SessionDropTarget& t : targets) {
    const ImVec2 a{left + float(t.frame.x), top + float(t.frame.y)};
    const ImVec2 b{a.x + float(t.frame.w), a.y + float(t.frame.h)};
    const bool lit = hovered == t.id;
    const float r = float(t.frame.h) / 2;
    dl->AddRectFilled(a, b, lit ? hexColor("#60A5FA", 0.22f) : hexColor("#0E0F11"), r);
    dl->AddRect(a, b, hexColor("#60A5FA", lit ? 0.9f : 0.3f), r, 0, lit ? 1.5f : 1);
    const std::string name = fitText(t.name, 11, float(t.frame.w) - 20);
    drawText(dl, {a.x + 10, a.y + (float(t.frame.h) - 13) / 2}, 11, hexColor(lit ? "#F5F6F8" : "#C5C8CD"), name);
  }
}

}  // namespace pemma
