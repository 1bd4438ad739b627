#pragma once
// The island's drawn width, height and corner radii, which follow the frame
// its mode and screen ask for: a move to a larger mode springs open, a move
// to a smaller one eases shut, a new screen, chat length or resize springs,
// and a move to another display applies at once. Only the drawing reads the
// drawn frame: hit tests, the hover region, clicks and keys all act on the
// frame asked for, so nothing the user does waits for the motion to end.

#include <OlvaneKit/Island/IslandModel.hpp>
#include <OlvaneKit/Island/IslandPlacement.hpp>

#include <array>
#include <optional>

#include <platform/window/motion.hpp>

namespace pemma {

/// The radius of the island's lower corners: 22 open; small, 14 under the
/// notch and 18 in a corner.
double islandCornerRadius(IslandMode mode, IslandPlacement placement);
/// The radius of its upper corners: none under the notch (it hangs from
/// the screen's edge), else the lower corners' radius.
double islandTopRadius(IslandMode mode, IslandPlacement placement);

/// The island's size and corner radii.
struct IslandFrame {
  double width = 0;
  double height = 0;
  double cornerRadius = 0;
  double topRadius = 0;
  bool operator==(const IslandFrame&) const = default;
};

/// How the drawn frame moves to a new one.
enum class IslandMotion { jump, openSpring, closeEase };

/// The opening spring and the closing ease (a timing curve through
/// (0.45, 0) and (0.2, 1)).
inline constexpr float OPEN_SPRING_RESPONSE = 0.5f;
inline constexpr float OPEN_SPRING_DAMPING = 0.72f;
inline constexpr double CLOSE_EASE_SECONDS = 0.34;

/// The motion of a change of mode: the closing ease when `to` comes before
/// `from` in the order hidden, compact, expanded; the spring otherwise.
IslandMotion modeMotion(IslandMode from, IslandMode to);

/// The drawn frame and its motion.
struct IslandContainer {
  std::optional<IslandFrame> target;  ///< the frame asked for; none before the first frame
  IslandMode mode = IslandMode::hidden;  ///< the mode `target` belongs to
  IslandMotion motion = IslandMotion::jump;
  IslandFrame from;   ///< where the closing ease began
  double since = 0;   ///< when it began
  std::array<platform::window::motion::Tracked, 4> springs{};  ///< width, height, radii
};

/// Follows the frame asked for at `now`. The first call, and any with
/// `jump`, applies it at once; a change of mode moves as `modeMotion`
/// says; any other change springs. A change midway starts from the frame
/// drawn then.
void followFrame(IslandContainer& container, const IslandFrame& target, IslandMode mode, bool jump, double now);

/// Moves the drawn frame to `target` with `motion` at `now`, from the frame
/// drawn then (a spring on its way keeps its speed).
void moveFrame(IslandContainer& container, const IslandFrame& target, IslandMode mode, IslandMotion motion, double now);

/// The drawn frame at `now` (advances the springs); the target itself
/// before any was followed.
IslandFrame drawnFrame(IslandContainer& container, double now);

/// True while the drawn frame is not yet the target (read it at `now` first).
bool frameMoving(const IslandContainer& container, double now);

}  // namespace pemma
