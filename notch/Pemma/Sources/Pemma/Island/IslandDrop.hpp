#pragma once
// Files dragged over the island and dropped on it. The window's drop
// receiver reports the drag in panel coordinates (top-left origin); the
// island opens on its upload screen while files hover, the mascot takes its
// file-catching shape, and a drop goes to the voice mail card when that is
// on show, to the session whose pill it landed on, or to the general drop
// flow.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Island/IslandPlacement.hpp>

namespace pemma {

class AppState;
class Bus;
class IslandController;

/// Where dropped files can go besides the general flow.
struct DropRoutes {
  /// The session whose pill lies under a point of the panel (top-left
  /// origin); none where there is no pill.
  std::function<std::optional<std::string>(double x, double y)> sessionAt;
  /// Hands files to one session.
  std::function<void(const std::string& sessionId, const std::vector<std::string>& paths)> sendToSession;
  /// The general drop flow (copy into the inbox, the upload sequence).
  std::function<void(const std::vector<std::string>& paths)> general;
  /// Takes a file for the mail a voice turn is drafting; false when none is.
  std::function<bool(const std::string& path)> voiceMail;
  /// A file was put on the drafted mail's card (its name): the voice side's part.
  std::function<void(const std::string& name)> voiceMailCard;
};

/// The drop fallback position in island coordinates, when no controller is there.
inline constexpr std::pair<double, double> DROP_FALLBACK_POINT{320, 88};

/// A point of the panel (top-left origin) in the island's coordinates: x from
/// the island's left edge (at the notch, from the left edge of a 640-wide
/// island centred in the panel), y down from its top edge.
std::pair<double, double> panelToIsland(const AppState& state, const Rect& island, double panelWidth, double x,
                                        double y);

class IslandDrop {
 public:
  IslandDrop(AppState& state, Bus& bus, IslandController& controller, DropRoutes routes);

  void entered(double x, double y);
  void moved(double x, double y);
  void exited();
  /// `paths` is never empty.
  void dropped(const std::vector<std::string>& paths);

  /// The last drag position in island coordinates (the upload screen's cursor).
  std::pair<double, double> cursor() const { return cursor_; }

 private:
  /// The voice assistant's mail draft is on show on the mail screen.
  bool mailCardShown() const;
  void attachToMailCard(const std::string& path);

  AppState& state_;
  Bus& bus_;
  IslandController& controller_;
  DropRoutes routes_;
  std::pair<double, double> cursor_ = DROP_FALLBACK_POINT;
};

}  // namespace pemma
